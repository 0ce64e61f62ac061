// The application shell: the one guard in notify(), window creation at start-up, and the end of
// the program when the main window closes.
#include "app/programwindows.h"
#include "discovery/devicesource.h"
#include "log/logwindow.h"
#include "platform/exception.h"
#include "recordingdialogs.h"
#include "scratchconfig.h"
#include "testmain.h"
#include "ui/mainwindow.h"
#include "widgets/checkbox.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

namespace {

// Stands in as the device source for as long as it lives, and fails every enumeration. It has to
// exist before the windows whose creation asks for devices.
class ThrowingDeviceSource final : public DeviceSource
{
public:
    ThrowingDeviceSource() { setDeviceSource(this); }
    ~ThrowingDeviceSource() override { setDeviceSource(nullptr); }
    DeviceEnumeration enumerate() override { throw Exception(QStringLiteral("no devices here")); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, so a new test belongs above the
// last one.
class TestShell : public QObject
{
    Q_OBJECT

private slots:
    void nestedErrorEndsTheOuterHandler();
    void errorOfAnotherKindShowsAnEmptyBox();
    void timerHandlerErrorReachesTheGuard();
    void creationHandlerErrorIsShownAndStartUpGoesOn();
    void boxesShowTheirTextAsItStands_data();
    void boxesShowTheirTextAsItStands();
    void closingTheMainWindowEndsTheProgram(); // last: it ends the event loop
};

// An exception from a handler that runs inside another must unwind through both up to the guard,
// and be shown once. A guard around the inner handler alone would let the outer one go on and set
// outerFinished.
void TestShell::nestedErrorEndsTheOuterHandler()
{
    RecordingDialogs dialogs;
    QWidget window;
    auto *outer = new CheckBox(QStringLiteral("outer"), &window);
    auto *inner = new CheckBox(QStringLiteral("inner"), &window);
    outer->setGeometry(0, 0, 100, 17);
    inner->setGeometry(0, 20, 100, 17);
    bool outerFinished = false;
    connect(inner, &QCheckBox::toggled, &window,
            [] { throw Exception(QStringLiteral("Не удалось записать в файл")); });
    connect(outer, &QCheckBox::toggled, &window, [&] {
        inner->setChecked(true); // runs the inner handler at once, nested
        outerFinished = true;
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(outer, Qt::LeftButton);

    QVERIFY(!outerFinished);
    QCOMPARE(dialogs.entries.size(), 1);
    QCOMPARE(dialogs.entries[0].kind, Dialogs::Kind::ErrorDisplay);
    // The error display closes the text with a full stop that the exception did not have.
    QCOMPARE(dialogs.entries[0].text, QStringLiteral("Не удалось записать в файл."));
    QCOMPARE(dialogs.entries[0].caption, QStringLiteral("Измеритель мощности СВЧ"));
    // A check box changes its state before it emits toggled(), so both stay checked although their
    // handlers failed.
    QVERIFY(inner->isChecked());
    QVERIFY(outer->isChecked());
}

// An exception that is not the program's own Exception is still caught and shown, but its what()
// text must not reach the operator.
void TestShell::errorOfAnotherKindShowsAnEmptyBox()
{
    RecordingDialogs dialogs;
    QPushButton button(QStringLiteral("go"));
    connect(&button, &QPushButton::clicked, &button, [] { throw std::runtime_error("hidden"); });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(dialogs.entries.size(), 1);
    QCOMPARE(dialogs.entries[0].kind, Dialogs::Kind::ErrorDisplay);
    QCOMPARE(dialogs.entries[0].text, QString());
    QCOMPARE(dialogs.entries[0].caption, QStringLiteral("Измеритель мощности СВЧ"));
}

void TestShell::timerHandlerErrorReachesTheGuard()
{
    RecordingDialogs dialogs;
    QTimer::singleShot(0, this, [] { throw Exception(QStringLiteral("tick failed")); });
    // The timer fires only from the event loop, which this macro keeps running until the entry
    // arrives.
    QTRY_COMPARE(dialogs.entries.size(), 1);
    QCOMPARE(dialogs.entries[0].text, QStringLiteral("tick failed."));
}

void TestShell::creationHandlerErrorIsShownAndStartUpGoesOn()
{
    ScratchConfig config;
    RecordingDialogs dialogs;
    ThrowingDeviceSource devices;
    {
        // The constructor has to return normally although the device enumeration throws inside it;
        // the one recorded text shows that the error was reported on the way.
        ProgramWindows windows;
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("no devices here.")});
        // The log window's own creation handler still ran: collapsed, its button offers to
        // expand.
        QCOMPARE(windows.log().collapseButton->text(), QStringLiteral("Развернуть"));
        QVERIFY(!windows.log().isVisible());
    }
}

// The sample holds tags and an ampersand, which a label drawing rich text would interpret. Only
// the error display is expected to add a full stop.
void TestShell::boxesShowTheirTextAsItStands_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("error display") << int(Dialogs::Kind::ErrorDisplay) << "<i>1</i> & <b>2.";
    QTest::newRow("protocol box") << int(Dialogs::Kind::ErrorBox) << "<i>1</i> & <b>2";
    QTest::newRow("plain message") << int(Dialogs::Kind::PlainMessage) << "<i>1</i> & <b>2";
}

void TestShell::boxesShowTheirTextAsItStands()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    // Without the recorder the calls below open real message boxes.
    setDialogs(nullptr);
    const QString text = QStringLiteral("<i>1</i> & <b>2");

    QString seen;
    // Queued before the box opens, because the call that opens it does not return until it is
    // closed. The box's own event loop then runs this handler.
    QTimer::singleShot(0, this, [&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            // What the operator reads: the label's text in the format it is drawn in.
            const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            // A label in any other format yields a placeholder that matches no expected text, so
            // the test fails even if the characters themselves are right.
            seen = label && label->textFormat() == Qt::PlainText ? label->text()
                                                                 : QStringLiteral("<markup>");
            // Closes the box, without which the call under test would keep waiting.
            box->button(QMessageBox::Ok)->click();
        }
    });
    switch (Dialogs::Kind(kind)) {
    case Dialogs::Kind::ErrorDisplay:
        showError(Exception(text));
        break;
    case Dialogs::Kind::ErrorBox:
        showErrorBox(text, QStringLiteral("ERROR!"));
        break;
    case Dialogs::Kind::PlainMessage:
        showMessage(text);
        break;
    }
    // If no visible box was found, `seen` is still empty and the comparison fails.
    QCOMPARE(seen, shown);
}

// The first timer opens a box, which waits in an event loop nested in exec(); 50 ms later the main
// window closes beneath it. The log window is shown as well, so the end of the program cannot
// depend on the main window being the only one.
void TestShell::closingTheMainWindowEndsTheProgram()
{
    ScratchConfig config;
    setDialogs(nullptr); // real boxes: one of them is open when the window closes
    ProgramWindows windows;
    MainWindow *mainWindow = &windows.main();
    mainWindow->show();
    windows.log().show();

    bool boxReturned = false;
    QTimer::singleShot(0, mainWindow, [&] {
        showErrorBox(QStringLiteral("Проверьте питание"), QStringLiteral("ERROR!"));
        boxReturned = true;
    });
    QTimer::singleShot(50, mainWindow, [mainWindow] { mainWindow->close(); });
    const int code = QApplication::exec();

    QCOMPARE(code, 0);
    // exec() must not return before the nested box has closed and its handler has run to the end.
    QVERIFY(boxReturned);
}

PMETER_TEST_MAIN(TestShell)
#include "test_shell.moc"
