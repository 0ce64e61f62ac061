/*
 * Resolves the window's labels, buttons, lists, menus, actions and timers into typed pointers
 * while the object is being constructed, so a finished object holds no null pointer. Each public
 * field's initializer calls the private lookup, which searches the window held by reference. The
 * pointers are borrowed: the window must outlive this object, and a control that is deleted and
 * rebuilt later is not looked up again.
 */
#pragma once

#include "platform/timer.h"
#include "ui/mainwindow.h"
#include "widgets/checkbox.h"
#include "widgets/combobox.h"
#include "widgets/performancegraph.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtGlobal>

// The main window's controls as the tests reach them: found once by the object names the window
// gives them, as the operator's view of the window, never through its members. A control that is
// missing or of another type stops the test program with its name.
class MainWindowControls
{
public:
    // The body is empty because the default member initializers below do the searching; the window
    // must therefore already have created and named its controls when it is passed in.
    explicit MainWindowControls(MainWindow &window)
        : m_window(window)
    {}

    MainWindow &window() const { return m_window; }

private:
    // Runs before the constructor has finished, so it may use only m_window, the one member sure
    // to be initialized by then.
    template<typename T>
    T *find(const char *name) const
    {
        // The search covers nested children, and both name and type must match: a QLabel named
        // "powerButton" gives null when a QPushButton is asked for.
        T *control = m_window.findChild<T *>(QLatin1String(name));
        if (!control)
            qFatal("The main window has no control \"%s\" of the expected type", name);
        return control;
    }

    // Must stay declared above the control fields: members are initialized in declaration order,
    // and each lookup below reads this reference.
    MainWindow &m_window;

public:
    // The pointers are const but the controls are not, so a test holding a const
    // MainWindowControls can still operate them, as ProgramFixture::connect() does with
    // connectBox.
    QLabel *const frequencyLabel = find<QLabel>("frequencyLabel");
    QLabel *const unitsLabel = find<QLabel>("unitsLabel");
    QLabel *const averagingLabel = find<QLabel>("averagingLabel");
    QLabel *const offsetLabel = find<QLabel>("offsetLabel");
    QLabel *const referenceLabel = find<QLabel>("referenceLabel");
    QLabel *const blankLabel = find<QLabel>("blankLabel");
    PerformanceGraph *const trendGraph = find<PerformanceGraph>("trendGraph");
    QPushButton *const statusButton = find<QPushButton>("statusButton");
    QPushButton *const powerButton = find<QPushButton>("powerButton");
    QPushButton *const resetButton = find<QPushButton>("resetButton");
    QLineEdit *const readingDisplay = find<QLineEdit>("readingDisplay");
    CheckBox *const continuousBox = find<CheckBox>("continuousBox");
    CheckBox *const connectBox = find<CheckBox>("connectBox");
    CheckBox *const lightBox = find<CheckBox>("lightBox");
    CheckBox *const preaveragingBox = find<CheckBox>("preaveragingBox");
    CheckBox *const peakHoldBox = find<CheckBox>("peakHoldBox");
    ComboBox *const frequencyList = find<ComboBox>("frequencyList");
    ComboBox *const unitsList = find<ComboBox>("unitsList");
    ComboBox *const averagingList = find<ComboBox>("averagingList");
    ComboBox *const offsetList = find<ComboBox>("offsetList");
    ComboBox *const portList = find<ComboBox>("portList");
    ComboBox *const deviceList = find<ComboBox>("deviceList");
    ComboBox *const referenceList = find<ComboBox>("referenceList");
    // Timers and actions are found the same way as widgets, provided they sit in the window's
    // QObject tree.
    Timer *const measurementTimer = find<Timer>("measurementTimer");
    QAction *const autoDetectAction = find<QAction>("autoDetectAction");
    QAction *const languageAction = find<QAction>("languageAction");
    QAction *const logWindowAction = find<QAction>("logWindowAction");
    QMenu *const memoryMenu = find<QMenu>("memoryMenu");
    QMenu *const storeMenu = find<QMenu>("storeMenu");
    QAction *const storeSlot1Action = find<QAction>("storeSlot1Action");
    QAction *const storeSlot2Action = find<QAction>("storeSlot2Action");
    QAction *const storeSlot3Action = find<QAction>("storeSlot3Action");
    QMenu *const linkMenu = find<QMenu>("linkMenu");
    QAction *const keepGoingAction = find<QAction>("keepGoingAction");
    QAction *const linkStatisticsAction = find<QAction>("linkStatisticsAction");
    QAction *const publishingAction = find<QAction>("publishingAction");
    QLabel *const linkStateLabel = find<QLabel>("linkStateLabel");
    QLabel *const linkCountsLabel = find<QLabel>("linkCountsLabel");
    QLabel *const publishingStateLabel = find<QLabel>("publishingStateLabel");
    Timer *const converterLookTimer = find<Timer>("converterLookTimer");
};
