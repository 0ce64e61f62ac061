// The log window: start collapsed, collapse and expand with the anchors, the log file choice, the
// interval key filter, closing, and the memo's lines.
#include "log/logwindow.h"
#include "log/memo.h"
#include "platform/numconv.h"
#include "recordingdialogs.h"
#include "testmain.h"
#include "widgets/checkbox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

// Fixture that gives every test, and each row of a data-driven test, a fresh window: QtTest calls
// init() before and cleanup() after each run. The private slots are the tests, run in the order
// declared here, and none depends on what another left behind.
class TestLogWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsCollapsedAndHidden();
    void defaultsAndTabOrder();
    void expandAndCollapse();
    void anchorsFollowTheWindow();
    // QtTest pairs a slot with its table by name: fileChoice_data() fills the rows and
    // fileChoice() runs once per row. Renaming one without the other breaks the pair.
    void fileChoice_data();
    void fileChoice();
    void uncheckingLeavesTheName();
    void intervalKeys_data();
    void intervalKeys();
    void closingHides();
    void memoLines();
    void memoKeepsTheNewestLines();
    void operatorTypesIntoMemo();
    void controlsBuiltLater();

private:
    // Valid only between init() and cleanup(), since it dereferences the pointer unchecked.
    LogWindow &logWindow() { return *m_window; }

    LogWindow *m_window = nullptr;
    RecordingDialogs *m_dialogs = nullptr;
    FixedClock *m_clock = nullptr;
};

// The dialogs and the clock exist before the window is built, and the window is not handed either
// of them. The separator is shared state that intervalKeys() changes, so setting it here restores
// the comma for the next run.
void TestLogWindow::init()
{
    m_dialogs = new RecordingDialogs;
    m_clock = new FixedClock;
    setDecimalSeparator(QLatin1Char(','));
    m_window = new LogWindow;
    m_window->onCreate();
}

// The reverse of init(): the window goes first, so the dialogs and the clock outlive it. QtTest
// calls this after a failed check too, so tests need no clean-up of their own.
void TestLogWindow::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_clock;
    delete m_dialogs;
}

void TestLogWindow::startsCollapsedAndHidden()
{
    QVERIFY(logWindow().isHidden());
    QCOMPARE(logWindow().windowTitle(), QStringLiteral("Протоколирование"));
    QCOMPARE(logWindow().pos(), QPoint(522, 147));
    QCOMPARE(logWindow().size(), QSize(392, 273));
    // The minimum equals the collapsed size, so the window cannot be dragged smaller than its
    // collapsed form.
    QCOMPARE(logWindow().minimumSize(), QSize(392, 273));
    QVERIFY(!(logWindow().windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(logWindow().windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(logWindow().collapseButton->text(), QStringLiteral("Развернуть"));
    QVERIFY(!logWindow().isExpanded());
    QCOMPARE(logWindow().memo->height(), 0);
    // The button sits on the bottom edge and stops 3 pixels short of the right one: 248 + 25 = 273
    // and 392 - 3 = 389.
    QCOMPARE(logWindow().collapseButton->geometry(), QRect(0, 248, 389, 25));

    // Shown for the first time, it is still collapsed.
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QCOMPARE(logWindow().size(), QSize(392, 273));
    QCOMPARE(logWindow().collapseButton->geometry(), QRect(0, 248, 389, 25));
}

void TestLogWindow::defaultsAndTabOrder()
{
    QCOMPARE(logWindow().intervalLabel->text(), QStringLiteral(" Интервал, c"));
    QCOMPARE(logWindow().intervalField->text(), QStringLiteral("5"));
    QCOMPARE(logWindow().fileNameField->text(), QStringLiteral("c:\\"));
    QCOMPARE(logWindow().upperThresholdField->text(), QStringLiteral("16"));
    QCOMPARE(logWindow().upperMarkerField->text(), QStringLiteral("Max"));
    QCOMPARE(logWindow().lowerThresholdField->text(), QStringLiteral("-70"));
    QCOMPARE(logWindow().lowerMarkerField->text(), QStringLiteral("Min"));
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), QStringLiteral("дБм  ->"));
    const QList<CheckBox *> boxes = {
        logWindow().numberingBox, logWindow().powerBox,          logWindow().timeBox,
        logWindow().dateBox,      logWindow().identificationBox, logWindow().saveToFileBox,
        logWindow().minMaxBox,    logWindow().upperAlarmBox,     logWindow().lowerAlarmBox};
    // Only the power box starts checked; the comparison yields the expected state for every box,
    // true for that one and false for the rest.
    for (const CheckBox *box : boxes)
        QCOMPARE(box->isChecked(), box == logWindow().powerBox);
    QCOMPARE(logWindow().identificationBox->geometry(), QRect(8, 88, 201, 17));
    QCOMPARE(logWindow().fileNameField->geometry(), QRect(8, 56, 377, 21));

    // The order Tab must follow. It is not simply top to bottom: the two alarm boxes come last,
    // after the memo, although their threshold fields come earlier. The memo has its place even
    // while collapsed to zero height.
    const QList<QWidget *> expected = {logWindow().intervalField,
                                       logWindow().saveToFileBox,
                                       logWindow().fileNameField,
                                       logWindow().identificationBox,
                                       logWindow().numberingBox,
                                       logWindow().powerBox,
                                       logWindow().minMaxBox,
                                       logWindow().timeBox,
                                       logWindow().dateBox,
                                       logWindow().upperThresholdField,
                                       logWindow().upperMarkerField,
                                       logWindow().lowerThresholdField,
                                       logWindow().lowerMarkerField,
                                       logWindow().collapseButton,
                                       logWindow().memo,
                                       logWindow().upperAlarmBox,
                                       logWindow().lowerAlarmBox};
    QList<QWidget *> chain;
    QWidget *widget = logWindow().intervalField;
    // Walks Qt's focus ring once, starting and ending at the interval field. The ring also holds
    // widgets that Tab skips, such as labels, so the focus policy filters them out. The size limit
    // ends the walk once 18 widgets are collected against the 17 expected, so a ring that never
    // returns to the start fails the comparison instead of looping.
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != logWindow().intervalField && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void TestLogWindow::expandAndCollapse()
{
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    QTest::mouseClick(logWindow().collapseButton, Qt::LeftButton);
    // Expanding adds 425 pixels of height, 273 to 698. The memo ends at 232 + 433 = 665, which
    // leaves 8 pixels above the button at 673.
    QCOMPARE(logWindow().size(), QSize(392, 698));
    QCOMPARE(logWindow().memo->geometry(), QRect(0, 232, 389, 433));
    QCOMPARE(logWindow().collapseButton->geometry(), QRect(0, 673, 389, 25));
    QCOMPARE(logWindow().collapseButton->text(), QStringLiteral("Свернуть"));
    QVERIFY(logWindow().isExpanded());

    // Expanding keeps a width the operator chose; collapsing resets it.
    logWindow().resize(500, 698);
    QTest::mouseClick(logWindow().collapseButton, Qt::LeftButton);
    QCOMPARE(logWindow().size(), QSize(392, 273));
    QCOMPARE(logWindow().memo->height(), 0);
    QCOMPARE(logWindow().collapseButton->geometry(), QRect(0, 248, 389, 25));
    QCOMPARE(logWindow().collapseButton->text(), QStringLiteral("Развернуть"));

    // Widening while collapsed is the case where the width survives: 450 stays, and the memo
    // becomes 450 - 3 = 447 wide.
    logWindow().resize(450, 273);
    QTest::mouseClick(logWindow().collapseButton, Qt::LeftButton);
    QCOMPARE(logWindow().size(), QSize(450, 698));
    QCOMPARE(logWindow().memo->geometry(), QRect(0, 232, 447, 433));
}

void TestLogWindow::anchorsFollowTheWindow()
{
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    logWindow().toggleCollapsed();

    // Both anchored controls follow the right edge at a 3 pixel gap. The memo's height is the
    // window's minus 265, so 800 gives 535, while the button keeps its height and moves to 800 -
    // 25 = 775.
    logWindow().resize(420, 800);
    // QTRY_COMPARE keeps processing events until the geometry matches or a timeout passes, because
    // a resize of a shown window may take effect only later.
    QTRY_COMPARE(logWindow().memo->geometry(), QRect(0, 232, 417, 535));
    QCOMPARE(logWindow().collapseButton->geometry(), QRect(0, 775, 417, 25));

    // Shrunk to its minimum, the memo keeps its top and shrinks; it comes back when the window
    // grows again.
    logWindow().resize(392, 273);
    QTRY_COMPARE(logWindow().collapseButton->geometry(), QRect(0, 248, 389, 25));
    // The same rule at the minimum: 273 - 265 = 8. The window still counts as expanded, so that
    // state does not follow from the height; only the toggle changes it.
    QCOMPARE(logWindow().memo->height(), 8);
    QVERIFY(logWindow().isExpanded());
    logWindow().resize(392, 698);
    QTRY_COMPARE(logWindow().memo->geometry(), QRect(0, 232, 389, 433));
}

void TestLogWindow::fileChoice_data()
{
    QTest::addColumn<QDate>("today");
    // An empty optional stands for a cancelled dialog, which differs from an accepted empty name.
    // The type must match the one in QFETCH exactly.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("name");

    // After a cancel the name is built from the clock's date as two-digit year, month and day: 5
    // March 2024 gives 240305, with zeros kept.
    QTest::newRow("cancel on 5 March 2024")
        << QDate(2024, 3, 5) << std::optional<QString>() << "Data_From_Powermeter_240305.txt";
    QTest::newRow("cancel on 15 December 2025")
        << QDate(2025, 12, 15) << std::optional<QString>() << "Data_From_Powermeter_251215.txt";
    QTest::newRow("accepted, no extension added")
        << QDate(2024, 3, 5) << std::optional<QString>(QStringLiteral("/data/run 7/log"))
        << "/data/run 7/log";
}

void TestLogWindow::fileChoice()
{
    QFETCH(QDate, today);
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, name);

    // One second before midnight, so a name that rounded the time or shifted it to a later day
    // would fail.
    m_clock->now = QDateTime(today, QTime(23, 59, 59));
    m_dialogs->saveAnswers = {answer};
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTest::mouseClick(logWindow().saveToFileBox, Qt::LeftButton, {}, QPoint(100, 8));

    // The box stays checked even after a cancel, since the dated name then serves as the file. The
    // filter list holds one entry, so one click asks exactly once.
    QVERIFY(logWindow().saveToFileBox->isChecked());
    QCOMPARE(logWindow().fileNameField->text(), name);
    QCOMPARE(m_dialogs->filters, QStringList{QStringLiteral("Table files (*.txt)")});
}

void TestLogWindow::uncheckingLeavesTheName()
{
    m_dialogs->saveAnswers = {QStringLiteral("/tmp/chosen.txt")};
    // Setting the box from code opens the dialog just as a click does. Unchecking asks nothing,
    // hence the single recorded filter below.
    logWindow().saveToFileBox->setChecked(true);
    logWindow().saveToFileBox->setChecked(false);
    QCOMPARE(logWindow().fileNameField->text(), QStringLiteral("/tmp/chosen.txt"));
    QCOMPARE(m_dialogs->filters.size(), 1);
}

void TestLogWindow::intervalKeys_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("cursor");
    // Each row starts from the default text "5". With the cursor at 1, a typed point is turned
    // into the comma and gives "5,|"; with the cursor at 0, Delete removes the digit and leaves
    // "|".
    QTest::addColumn<QString>("after"); // "|" marks the cursor

    const QChar comma = QLatin1Char(',');
    QTest::newRow("point becomes comma") << comma << Qt::Key_Period << "." << 1 << "5,|";
    QTest::newRow("comma") << comma << Qt::Key_Comma << "," << 1 << "5,|";
    QTest::newRow("comma becomes point") << QChar(u'.') << Qt::Key_Comma << "," << 1 << "5.|";
    QTest::newRow("digit") << comma << Qt::Key_7 << "7" << 1 << "57|";
    QTest::newRow("letter") << comma << Qt::Key_A << "a" << 1 << "5|";
    QTest::newRow("minus") << comma << Qt::Key_Minus << "-" << 1 << "5|";
    QTest::newRow("blank") << comma << Qt::Key_Space << " " << 1 << "5|";
    // No usable key code here, so the filter has to judge by the typed text.
    QTest::newRow("cyrillic letter") << comma << Qt::Key_unknown << "ж" << 1 << "5|";
    QTest::newRow("enter") << comma << Qt::Key_Return << "\r" << 1 << "5|";
    QTest::newRow("backspace") << comma << Qt::Key_Backspace << "\b" << 1 << "|";
    // Editing and navigation keys must pass the filter, or the operator could not correct the
    // value.
    QTest::newRow("arrow left") << comma << Qt::Key_Left << "" << 1 << "|5";
    QTest::newRow("delete at the start") << comma << Qt::Key_Delete << "\x7f" << 0 << "|";
}

void TestLogWindow::intervalKeys()
{
    QFETCH(QChar, separator);
    QFETCH(Qt::Key, key);
    QFETCH(QString, typed);
    QFETCH(int, cursor);
    QFETCH(QString, after);

    // Overrides the comma from init() before the key is sent, so the row's separator is the one in
    // force.
    setDecimalSeparator(separator);
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    logWindow().intervalField->setFocus();
    logWindow().intervalField->setCursorPosition(cursor);
    QTest::sendKeyEvent(QTest::Click, logWindow().intervalField, key, typed, Qt::NoModifier);

    QString shown = logWindow().intervalField->text();
    shown.insert(logWindow().intervalField->cursorPosition(), QLatin1Char('|'));
    QCOMPARE(shown, after);
}

void TestLogWindow::closingHides()
{
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Closing must hide and not delete: the fixture still owns the window and deletes it in
    // cleanup().
    logWindow().close();
    QVERIFY(logWindow().isHidden());
    // Still there, with its contents, to be shown again.
    logWindow().show();
    QVERIFY(logWindow().isVisible());
}

void TestLogWindow::memoLines()
{
    Memo *memo = logWindow().memo;
    QVERIFY(memo->document()->defaultTextOption().alignment() & Qt::AlignHCenter);
    // Two empty lines from the start; the first record goes into the second of them.
    QCOMPARE(memo->toPlainText(), QStringLiteral("\n"));

    memo->addLine(QStringLiteral("1\t-12,5\tдБм\t\r\n"));
    memo->addLine(QStringLiteral("2\t-12,6\tдБм\t\r\n"));
    // Each record takes two lines, its text and an empty one: its own line break ends the text,
    // and addLine() adds another. The last empty line is where the next record starts.
    QCOMPARE(memo->toPlainText(), QStringLiteral("\n1\t-12,5\tдБм\t\n\n2\t-12,6\tдБм\t\n\n"));

    // An empty record is one empty line; line breaks inside a text start new lines.
    memo->addLine(QString());
    memo->addLine(QStringLiteral("ID\r\n\r\nНомер\t\r\n"));
    QCOMPARE(memo->toPlainText().split(QLatin1Char('\n')),
             QStringList({"", "1\t-12,5\tдБм\t", "", "2\t-12,6\tдБм\t", "", "", "ID", "", "Номер\t",
                          "", ""}));
    // Qt counts the final paragraph mark as a character, so count minus one is the end of the
    // text. The cursor stays there after each record.
    QCOMPARE(memo->textCursor().position(), memo->document()->characterCount() - 1);
}

void TestLogWindow::memoKeepsTheNewestLines()
{
    QVERIFY(Memo::kMaximumLines >= 100000);
    // A small limit makes the trimming visible: 20 records of two lines each far exceed 10.
    Memo memo(nullptr, 10);
    for (int i = 1; i <= 20; ++i)
        memo.addLine(QStringLiteral("%1\t\r\n").arg(i));
    // Bounded: the oldest lines go, the newest record and its empty line stay.
    QCOMPARE(memo.document()->blockCount(), 10);
    const QStringList lines = memo.toPlainText().split(QLatin1Char('\n'));
    // The text ends with "20", its empty line and the open last line, so the newest record is
    // third from the end.
    QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("20\t"));
    // The tab keeps records 10 to 19 from matching a search for record 1.
    QVERIFY(!memo.toPlainText().contains(QStringLiteral("\n1\t")));
}

void TestLogWindow::operatorTypesIntoMemo()
{
    logWindow().toggleCollapsed();
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    Memo *memo = logWindow().memo;
    QVERIFY(!memo->isReadOnly());
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, QStringLiteral("note"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("\nnote"));

    // A record after typed text starts on a line of its own.
    memo->addLine(QStringLiteral("1\t\r\n"));
    // When the last line holds text, the extra break goes before the record and not after it, so
    // one empty line follows here instead of two.
    QCOMPARE(memo->toPlainText(), QStringLiteral("\nnote\n1\t\n"));
}

void TestLogWindow::controlsBuiltLater()
{
    // With deferred controls the constructor sets only the window's own properties, such as title
    // and position. The control pointers stay null until buildControls() runs, so nothing may
    // touch them before that.
    LogWindow later(nullptr, LogWindow::Controls::Later);
    QVERIFY(!later.collapseButton);
    QVERIFY(later.findChildren<QWidget *>().isEmpty());
    QCOMPARE(later.windowTitle(), QStringLiteral("Протоколирование"));
    QCOMPARE(later.pos(), QPoint(522, 147));

    later.buildControls();
    QPushButton *const button = later.collapseButton;
    QVERIFY(button);
    // A second call must change nothing: the pointer stays the same, so no control is built twice.
    later.buildControls();
    QCOMPARE(later.collapseButton, button);
    // The same window as one built at once.
    LogWindow now;
    QCOMPARE(later.findChildren<QWidget *>().size(), now.findChildren<QWidget *>().size());
    QCOMPARE(later.memo->geometry(), now.memo->geometry());
    // Comes after buildControls(), matching the order of the fixture's window, whose controls
    // exist before onCreate(). The results can then be compared with it.
    later.onCreate();
    QCOMPARE(later.size(), logWindow().size());
    QCOMPARE(later.collapseButton->text(), QStringLiteral("Развернуть"));
}

// A Q_OBJECT class defined in a .cpp needs its moc output included in the same file, after the
// class, as the next line does.
PMETER_TEST_MAIN(TestLogWindow)
#include "test_logwindow.moc"
