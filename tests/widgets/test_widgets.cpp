// The widgets' behaviour that the handlers rely on: editable lists, check boxes, the timer; and
// the program's style and layout fonts.
#include "platform/timer.h"
#include "testmain.h"
#include "typing.h"
#include "widgets/captionfit.h"
#include "widgets/checkbox.h"
#include "widgets/combobox.h"
#include "widgets/pathlabel.h"
#include "widgets/programstyle.h"
#include "widgets/windowlayout.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void typingCompletesAndSelects_data();
    void typingCompletesAndSelects();
    void typingOnOverCompletion();
    void deletingDoesNotComplete();
    void returnRunsNothing();
    void codeChangesRunNothing();
    void pickRunsChangeOnce();
    void outOfRangeSelectionEmptiesText();
    void clearItemsKeepsText();
    void openListIsQtsOwnEditableList();
    void pickFromOpenListRunsChangeOnce();
    void checkBoxWholeRectangleToggles_data();
    void checkBoxWholeRectangleToggles();
    void timerIntervalZeroNeverTicks();
    void timerSwitchedOnStartsAFullInterval();
    void overflowArrowIsTheStylesOwn_data();
    void overflowArrowIsTheStylesOwn();
    void layoutFontsLeadWithTheFaceTheyDraw_data();
    void layoutFontsLeadWithTheFaceTheyDraw();
    void captionFitClosesLettersThenShrinks_data();
    void captionFitClosesLettersThenShrinks();
    void pathLinesBreakBetweenFolders_data();
    void pathLinesBreakBetweenFolders();
};

namespace {

ComboBox *portList(QWidget *parent)
{
    auto *list = new ComboBox(parent);
    list->addItems({"COM1", "COM2", "COM12", "Текущего"});
    list->selectIndex(0);
    list->resize(120, 21);
    return list;
}

} // namespace

void TestWidgets::typingCompletesAndSelects_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::newRow("first item it begins") << "C"
                                          << "COM1" << 0;
    QTest::newRow("case ignored") << "com12"
                                  << "com12" << 2;
    QTest::newRow("Cyrillic, case ignored") << "тек"
                                            << "текущего" << 3;
    QTest::newRow("begins no item") << "X"
                                    << "X" << -1;
    QTest::newRow("longer than every item") << "COM123"
                                            << "COM123" << -1;
}

void TestWidgets::typingCompletesAndSelects()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(int, index);
    QWidget window;
    ComboBox *list = portList(&window);
    list->lineEdit()->clear();
    QSignalSpy changes(list, &ComboBox::changedByOperator);

    typeText(list->lineEdit(), typed);

    QCOMPARE(list->currentText(), text);
    QCOMPARE(list->currentIndex(), index);
    QCOMPARE(changes.count(), typed.size()); // once for every edit
    if (text.size() > typed.size())
        QCOMPARE(list->lineEdit()->selectedText(), text.mid(typed.size()));
}

void TestWidgets::typingOnOverCompletion()
{
    QWidget window;
    ComboBox *list = portList(&window);
    list->lineEdit()->clear();
    QTest::keyClicks(list->lineEdit(), "COM");
    QCOMPARE(list->currentText(), QStringLiteral("COM1"));
    // The completed tail is selected, so the next character replaces it.
    QTest::keyClicks(list->lineEdit(), "12");
    QCOMPARE(list->currentText(), QStringLiteral("COM12"));
    QCOMPARE(list->currentIndex(), 2);
}

void TestWidgets::deletingDoesNotComplete()
{
    QWidget window;
    ComboBox *list = portList(&window);
    list->lineEdit()->setText(QStringLiteral("COM12"));
    list->lineEdit()->end(false);
    QTest::keyClick(list->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(list->currentText(), QStringLiteral("COM1"));
    QCOMPARE(list->currentIndex(), 0);
    QTest::keyClick(list->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(list->currentText(), QStringLiteral("COM")); // not completed back to COM1
    QCOMPARE(list->currentIndex(), 0);
}

void TestWidgets::returnRunsNothing()
{
    QWidget window;
    ComboBox *list = portList(&window);
    list->lineEdit()->clear();
    QTest::keyClicks(list->lineEdit(), "COM2");
    QSignalSpy changes(list, &ComboBox::changedByOperator);
    QSignalSpy activations(list, &QComboBox::activated);
    QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    QTest::keyClick(list->lineEdit(), Qt::Key_Enter);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(activations.count(), 0);
    QCOMPARE(list->count(), 4); // typed text never becomes an item
}

void TestWidgets::codeChangesRunNothing()
{
    QWidget window;
    ComboBox *list = portList(&window);
    QSignalSpy changes(list, &ComboBox::changedByOperator);
    list->selectIndex(2);
    list->setCurrentIndex(1);
    list->setEditText(QStringLiteral("COM9"));
    list->clearItems();
    QCOMPARE(changes.count(), 0);
}

void TestWidgets::pickRunsChangeOnce()
{
    QWidget window;
    ComboBox *list = portList(&window);
    QSignalSpy changes(list, &ComboBox::changedByOperator);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down); // a pick with the keyboard
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(changes.count(), 1);
}

void TestWidgets::outOfRangeSelectionEmptiesText()
{
    QWidget window;
    ComboBox *list = portList(&window);
    list->selectIndex(37);
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(list->currentText(), QString());
    list->selectIndex(3);
    QCOMPARE(list->currentText(), QStringLiteral("Текущего"));
}

void TestWidgets::clearItemsKeepsText()
{
    QWidget window;
    ComboBox *list = portList(&window);
    list->selectIndex(2);
    list->clearItems();
    QCOMPARE(list->count(), 0);
    QCOMPARE(list->currentText(), QStringLiteral("COM12"));
}

// A list builds its popup only when it first opens; what opens must be what Qt's own editable
// list (setEditable) shows, drawn alike, and without Qt's completer.
void TestWidgets::openListIsQtsOwnEditableList()
{
    QWidget window;
    window.resize(300, 100);
    ComboBox *ours = portList(&window);
    auto *qts = new QComboBox(&window);
    qts->setEditable(true);
    qts->setCompleter(nullptr);
    qts->addItems({"COM1", "COM2", "COM12", "Текущего"});
    // Neither list has the focus, or the pointer over it, which would tell them apart.
    ours->move(20, 40);
    qts->setGeometry(ours->geometry().translated(150, 0));
    auto *elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(0, 0, 50, 21);
    elsewhere->setFocus();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(ours->isEditable());
    QCOMPARE(ours->completer(), nullptr);
    QCOMPARE(ours->lineEdit()->palette(), qts->lineEdit()->palette());
    QCOMPARE(ours->lineEdit()->geometry(), qts->lineEdit()->geometry());
    QCOMPARE(ours->grab().toImage(), qts->grab().toImage());

    QImage popups[2];
    QComboBox *lists[2] = {ours, qts};
    for (int i = 0; i < 2; ++i) {
        lists[i]->showPopup();
        QWidget *popup = lists[i]->view()->window();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        popups[i] = popup->grab().toImage();
    }
    QAbstractItemView *ourView = ours->view();
    QAbstractItemView *qtsView = qts->view();
    QCOMPARE(ourView->itemDelegate()->metaObject()->className(),
             qtsView->itemDelegate()->metaObject()->className());
    QCOMPARE(ourView->verticalScrollBarPolicy(), qtsView->verticalScrollBarPolicy());
    QCOMPARE(ourView->hasMouseTracking(), qtsView->hasMouseTracking());
    QCOMPARE(ourView->window()->size(), qtsView->window()->size());
    QCOMPARE(popups[0], popups[1]);
    ours->hidePopup();
    qts->hidePopup();
}

void TestWidgets::pickFromOpenListRunsChangeOnce()
{
    QWidget window;
    ComboBox *list = portList(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy changes(list, &ComboBox::changedByOperator);
    list->showPopup();
    QAbstractItemView *view = list->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    const QPoint item = view->visualRect(view->model()->index(2, 0)).center();
    QTest::mouseMove(view->viewport(), item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item);
    QCOMPARE(list->currentIndex(), 2);
    QCOMPARE(list->currentText(), QStringLiteral("COM12"));
    QCOMPARE(changes.count(), 1);
}

void TestWidgets::checkBoxWholeRectangleToggles_data()
{
    QTest::addColumn<QPoint>("where");
    QTest::newRow("on the box") << QPoint(6, 8);
    QTest::newRow("far right, past the caption") << QPoint(115, 8);
    QTest::newRow("bottom edge") << QPoint(60, 16);
}

void TestWidgets::checkBoxWholeRectangleToggles()
{
    QFETCH(QPoint, where);
    QWidget window;
    auto *box = new CheckBox(QStringLiteral("Свет"), &window);
    box->setGeometry(0, 0, 121, 17);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy toggles(box, &QCheckBox::toggled);
    QTest::mouseClick(box, Qt::LeftButton, {}, where);
    QCOMPARE(toggles.count(), 1);
    QVERIFY(box->isChecked());
    // From code, to the state it has: nothing runs.
    box->setChecked(true);
    QCOMPARE(toggles.count(), 1);
}

void TestWidgets::timerIntervalZeroNeverTicks()
{
    Timer timer;
    QSignalSpy ticks(&timer, &Timer::ticked);
    timer.setInterval(0);
    timer.setActive(true);
    QVERIFY(timer.isActive());
    timer.fire();
    QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 0);
}

void TestWidgets::timerSwitchedOnStartsAFullInterval()
{
    Timer timer;
    QSignalSpy ticks(&timer, &Timer::ticked);
    timer.setInterval(20);
    timer.setActive(true);
    QVERIFY(ticks.wait(5000));
    // Off then on again, the way a timer reading pauses it: still ticking afterwards.
    timer.setActive(false);
    timer.setActive(true);
    QVERIFY(ticks.wait(5000));
    timer.setActive(false);
    const int seen = ticks.count();
    timer.fire(); // a switched-off timer does not tick
    QCOMPARE(ticks.count(), seen);
}

void TestWidgets::overflowArrowIsTheStylesOwn_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("horizontal") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
    QTest::newRow("vertical") << int(QStyle::SP_ToolBarVerticalExtensionButton);
}

// Loaded when drawn, the arrow is the one Qt's style has, at every size and in every mode.
void TestWidgets::overflowArrowIsTheStylesOwn()
{
    QFETCH(int, which);
    const auto pixmap = QStyle::StandardPixmap(which);
    ProgramStyle style;
    const QIcon deferred = style.standardIcon(pixmap);
    const QIcon own = style.baseStyle()->standardIcon(pixmap);
    QVERIFY(!own.isNull());
    QVERIFY(!deferred.isNull());
    QCOMPARE(deferred.availableSizes(), own.availableSizes());
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
        for (const int size : {12, 16, 24}) {
            QCOMPARE(deferred.actualSize(QSize(size, size), mode),
                     own.actualSize(QSize(size, size), mode));
            QCOMPARE(deferred.pixmap(size, mode).toImage(), own.pixmap(size, mode).toImage());
        }
    }
}

void TestWidgets::layoutFontsLeadWithTheFaceTheyDraw_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QStringList>("preference");
    const QStringList sans{"MS Sans Serif", "Microsoft Sans Serif",  "Liberation Sans",
                           "Arial",         "DejaVu Sans Condensed", "DejaVu Sans"};
    QTest::newRow("sans") << sansFont(11) << sans;
    QTest::newRow("sans, bold") << sansFont(16, true) << sans;
    QTest::newRow("narrow") << narrowFont(11)
                            << QStringList{"Liberation Sans Narrow", "Arial Narrow",
                                           "DejaVu Sans Condensed", "Liberation Sans"};
    QTest::newRow("mono") << monoFont(11)
                          << QStringList{"Courier New", "Liberation Mono", "DejaVu Sans Mono"};
}

// A font names first the face of its preference list that this system has, and draws the face
// the list in its own order would have drawn.
void TestWidgets::layoutFontsLeadWithTheFaceTheyDraw()
{
    QFETCH(QFont, font);
    QFETCH(QStringList, preference);
    const QStringList installed = QFontDatabase::families();
    const auto firstInstalled =
        std::find_if(preference.cbegin(), preference.cend(), [&](const QString &family) {
            return installed.contains(family, Qt::CaseInsensitive);
        });
    if (firstInstalled == preference.cend())
        QSKIP("none of the preferred faces is installed here");
    QCOMPARE(font.families().constFirst(), *firstInstalled);
    QCOMPARE(QSet<QString>(font.families().cbegin(), font.families().cend()),
             QSet<QString>(preference.cbegin(), preference.cend()));

    QFont inPreferenceOrder = font;
    inPreferenceOrder.setFamilies(preference);
    QCOMPARE(QFontInfo(font).family(), QFontInfo(inPreferenceOrder).family());
    QCOMPARE(QFontInfo(font).family(), *firstInstalled);
}

void TestWidgets::captionFitClosesLettersThenShrinks_data()
{
    QTest::addColumn<double>("room"); // of the ink the caption needs in its layout font
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits") << 1.0 << "as laid out";
    QTest::newRow("a little short") << 0.97 << "closer";
    QTest::newRow("far too short") << 0.8 << "closer and smaller";
    QTest::newRow("hopeless") << 0.3 << "floor";
}

// A caption that would be cut gets its letters closer, down to 90 %, in its own size and face;
// only then smaller, down to 9 px. A later caption that fits gets the layout font back.
void TestWidgets::captionFitClosesLettersThenShrinks()
{
    QFETCH(double, room);
    QFETCH(QString, expected);
    const QString caption = QStringLiteral("Компенс. ослабления");
    const auto ink = [&caption](const QFont &font) {
        const QRect letters = QFontMetrics(font).tightBoundingRect(caption);
        return letters.x() + letters.width();
    };
    QLabel label;
    label.setFont(sansFont(11));
    const QFont layout = label.font();
    const int needed = ink(layout);
    const int pixels = int(needed * room);

    fitText(&label, caption, pixels);

    const QFont fitted = label.font();
    const double spacing = fitted.letterSpacing() == 0 ? 100 : fitted.letterSpacing();
    QCOMPARE(fitted.family(), layout.family());
    QCOMPARE(fitted.stretch(), layout.stretch());
    if (expected == QLatin1String("as laid out")) {
        QCOMPARE(fitted, layout);
    } else if (expected == QLatin1String("closer")) {
        QCOMPARE(fitted.pixelSize(), 11);
        QCOMPARE(fitted.letterSpacingType(), QFont::PercentageSpacing);
        QVERIFY2(spacing < 100 && spacing >= 90, qPrintable(QString::number(spacing)));
        QVERIFY(ink(fitted) <= pixels);
    } else if (expected == QLatin1String("closer and smaller")) {
        QCOMPARE(spacing, 90.0);
        QVERIFY(fitted.pixelSize() < 11 && fitted.pixelSize() >= 9);
        QVERIFY(ink(fitted) <= pixels);
    } else {
        QCOMPARE(spacing, 90.0);
        QCOMPARE(fitted.pixelSize(), 9);
    }

    fitText(&label, QStringLiteral("Кол-во"), needed);
    QCOMPARE(label.font(), layout);
}

void TestWidgets::pathLinesBreakBetweenFolders_data()
{
    // Each character one unit wide.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("fits") << "no such device /dev/x" << 40 << QStringList{"no such device /dev/x"};
    QTest::newRow("between words") << "no such device" << 10 << QStringList{"no such", "device"};
    QTest::newRow("after the last slash that fits")
        << "no /dev/serial/by-id/usb-FTDI_A5-if00" << 22
        << QStringList{"no /dev/serial/by-id/", "usb-FTDI_A5-if00"};
    QTest::newRow("never at a hyphen") << "ab-cd-ef/gh" << 6 << QStringList{"ab-cd-", "ef/gh"};
    QTest::newRow("a name wider than the line")
        << "/dev/abcdefghij" << 4 << QStringList{"/", "dev/", "abcd", "efgh", "ij"};
    QTest::newRow("spaces at a break dropped") << "ab   cd" << 3 << QStringList{"ab", "cd"};
    QTest::newRow("empty") << "" << 10 << QStringList{};
}

void TestWidgets::pathLinesBreakBetweenFolders()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, lines);
    QCOMPARE(pathLines(text, width, [](const QString &line) { return int(line.size()); }), lines);
}

PMETER_TEST_MAIN(TestWidgets)
#include "test_widgets.moc"
