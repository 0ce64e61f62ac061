// The log window: start collapsed, collapse and expand with the anchors, the log file choice, the
// interval key filter, closing, and the memo's lines.
#include "checkbox.h"
#include "logwindow.h"
#include "memo.h"
#include "numconv.h"
#include "recordingdialogs.h"
#include "testmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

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
    void fileChoice_data();
    void fileChoice();
    void uncheckingLeavesTheName();
    void intervalKeys_data();
    void intervalKeys();
    void closingHides();
    void memoLines();
    void memoKeepsTheNewestLines();
    void operatorTypesIntoMemo();

private:
    RecordingDialogs *m_dialogs = nullptr;
    FixedClock *m_clock = nullptr;
};

void TestLogWindow::init()
{
    m_dialogs = new RecordingDialogs;
    m_clock = new FixedClock;
    setDecimalSeparator(QLatin1Char(','));
    Form1 = new TForm1;
    Form1->FormCreate();
}

void TestLogWindow::cleanup()
{
    delete Form1;
    Form1 = nullptr;
    delete m_clock;
    delete m_dialogs;
}

void TestLogWindow::startsCollapsedAndHidden()
{
    QVERIFY(Form1->isHidden());
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Протоколирование"));
    QCOMPARE(Form1->pos(), QPoint(522, 147));
    QCOMPARE(Form1->size(), QSize(392, 273));
    QCOMPARE(Form1->minimumSize(), QSize(392, 273));
    QVERIFY(!(Form1->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(Form1->Button1->text(), QStringLiteral("Развернуть"));
    QVERIFY(!Form1->isExpanded());
    QCOMPARE(Form1->Memo1->height(), 0);
    QCOMPARE(Form1->Button1->geometry(), QRect(0, 248, 389, 25));

    // Shown for the first time, it is still collapsed.
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QCOMPARE(Form1->size(), QSize(392, 273));
    QCOMPARE(Form1->Button1->geometry(), QRect(0, 248, 389, 25));
}

void TestLogWindow::defaultsAndTabOrder()
{
    QCOMPARE(Form1->Label1->text(), QStringLiteral(" Интервал, c"));
    QCOMPARE(Form1->Edit2->text(), QStringLiteral("5"));
    QCOMPARE(Form1->Edit1->text(), QStringLiteral("c:\\"));
    QCOMPARE(Form1->Edit3->text(), QStringLiteral("16"));
    QCOMPARE(Form1->Edit4->text(), QStringLiteral("Max"));
    QCOMPARE(Form1->Edit5->text(), QStringLiteral("-70"));
    QCOMPARE(Form1->Edit6->text(), QStringLiteral("Min"));
    QCOMPARE(Form1->Label4->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(Form1->Label5->text(), QStringLiteral("дБм  ->"));
    const QList<CheckBox *> boxes = {Form1->CheckBox1, Form1->CheckBox2, Form1->CheckBox3,
                                     Form1->CheckBox4, Form1->CheckBox5, Form1->CheckBox6,
                                     Form1->CheckBox7, Form1->CheckBox8, Form1->CheckBox9};
    for (const CheckBox *box : boxes)
        QCOMPARE(box->isChecked(), box == Form1->CheckBox2);
    QCOMPARE(Form1->CheckBox5->geometry(), QRect(8, 88, 201, 17));
    QCOMPARE(Form1->Edit1->geometry(), QRect(8, 56, 377, 21));

    const QList<QWidget *> expected = {
        Form1->Edit2,     Form1->CheckBox6, Form1->Edit1,     Form1->CheckBox5, Form1->CheckBox1,
        Form1->CheckBox2, Form1->CheckBox7, Form1->CheckBox3, Form1->CheckBox4, Form1->Edit3,
        Form1->Edit4,     Form1->Edit5,     Form1->Edit6,     Form1->Button1,   Form1->Memo1,
        Form1->CheckBox8, Form1->CheckBox9};
    QList<QWidget *> chain;
    QWidget *widget = Form1->Edit2;
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != Form1->Edit2 && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void TestLogWindow::expandAndCollapse()
{
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));

    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QCOMPARE(Form1->size(), QSize(392, 698));
    QCOMPARE(Form1->Memo1->geometry(), QRect(0, 232, 389, 433));
    QCOMPARE(Form1->Button1->geometry(), QRect(0, 673, 389, 25));
    QCOMPARE(Form1->Button1->text(), QStringLiteral("Свернуть"));
    QVERIFY(Form1->isExpanded());

    // Expanding keeps a width the operator chose; collapsing resets it.
    Form1->resize(500, 698);
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QCOMPARE(Form1->size(), QSize(392, 273));
    QCOMPARE(Form1->Memo1->height(), 0);
    QCOMPARE(Form1->Button1->geometry(), QRect(0, 248, 389, 25));
    QCOMPARE(Form1->Button1->text(), QStringLiteral("Развернуть"));

    Form1->resize(450, 273);
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QCOMPARE(Form1->size(), QSize(450, 698));
    QCOMPARE(Form1->Memo1->geometry(), QRect(0, 232, 447, 433));
}

void TestLogWindow::anchorsFollowTheWindow()
{
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form1->Button1Click();

    Form1->resize(420, 800);
    QTRY_COMPARE(Form1->Memo1->geometry(), QRect(0, 232, 417, 535));
    QCOMPARE(Form1->Button1->geometry(), QRect(0, 775, 417, 25));

    // Shrunk to its minimum, the memo keeps its top and shrinks; it comes back when the window
    // grows again.
    Form1->resize(392, 273);
    QTRY_COMPARE(Form1->Button1->geometry(), QRect(0, 248, 389, 25));
    QCOMPARE(Form1->Memo1->height(), 8);
    QVERIFY(Form1->isExpanded());
    Form1->resize(392, 698);
    QTRY_COMPARE(Form1->Memo1->geometry(), QRect(0, 232, 389, 433));
}

void TestLogWindow::fileChoice_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("name");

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

    m_clock->now = QDateTime(today, QTime(23, 59, 59));
    m_dialogs->saveAnswers = {answer};
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QTest::mouseClick(Form1->CheckBox6, Qt::LeftButton, {}, QPoint(100, 8));

    QVERIFY(Form1->CheckBox6->isChecked());
    QCOMPARE(Form1->Edit1->text(), name);
    QCOMPARE(m_dialogs->filters, QStringList{QStringLiteral("Table files (*.txt)")});
}

void TestLogWindow::uncheckingLeavesTheName()
{
    m_dialogs->saveAnswers = {QStringLiteral("/tmp/chosen.txt")};
    Form1->CheckBox6->setChecked(true);
    Form1->CheckBox6->setChecked(false);
    QCOMPARE(Form1->Edit1->text(), QStringLiteral("/tmp/chosen.txt"));
    QCOMPARE(m_dialogs->filters.size(), 1);
}

void TestLogWindow::intervalKeys_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("after"); // "|" marks the cursor

    const QChar comma = QLatin1Char(',');
    QTest::newRow("point becomes comma") << comma << Qt::Key_Period << "." << 1 << "5,|";
    QTest::newRow("comma") << comma << Qt::Key_Comma << "," << 1 << "5,|";
    QTest::newRow("comma becomes point") << QChar(u'.') << Qt::Key_Comma << "," << 1 << "5.|";
    QTest::newRow("digit") << comma << Qt::Key_7 << "7" << 1 << "57|";
    QTest::newRow("letter") << comma << Qt::Key_A << "a" << 1 << "5|";
    QTest::newRow("minus") << comma << Qt::Key_Minus << "-" << 1 << "5|";
    QTest::newRow("blank") << comma << Qt::Key_Space << " " << 1 << "5|";
    QTest::newRow("cyrillic letter") << comma << Qt::Key_unknown << "ж" << 1 << "5|";
    QTest::newRow("enter") << comma << Qt::Key_Return << "\r" << 1 << "5|";
    QTest::newRow("backspace") << comma << Qt::Key_Backspace << "\b" << 1 << "|";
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

    setDecimalSeparator(separator);
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form1->Edit2->setFocus();
    Form1->Edit2->setCursorPosition(cursor);
    QTest::sendKeyEvent(QTest::Click, Form1->Edit2, key, typed, Qt::NoModifier);

    QString shown = Form1->Edit2->text();
    shown.insert(Form1->Edit2->cursorPosition(), QLatin1Char('|'));
    QCOMPARE(shown, after);
}

void TestLogWindow::closingHides()
{
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form1->close();
    QVERIFY(Form1->isHidden());
    // Still there, with its contents, to be shown again.
    Form1->show();
    QVERIFY(Form1->isVisible());
}

void TestLogWindow::memoLines()
{
    Memo *memo = Form1->Memo1;
    QVERIFY(memo->document()->defaultTextOption().alignment() & Qt::AlignHCenter);
    QCOMPARE(memo->toPlainText(), QStringLiteral("\n"));

    memo->addLine(QStringLiteral("1\t-12,5\tдБм\t\r\n"));
    memo->addLine(QStringLiteral("2\t-12,6\tдБм\t\r\n"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("\n1\t-12,5\tдБм\t\n\n2\t-12,6\tдБм\t\n\n"));

    // An empty record is one empty line; line breaks inside a text start new lines.
    memo->addLine(QString());
    memo->addLine(QStringLiteral("ID\r\n\r\nНомер\t\r\n"));
    QCOMPARE(memo->toPlainText().split(QLatin1Char('\n')),
             QStringList({"", "1\t-12,5\tдБм\t", "", "2\t-12,6\tдБм\t", "", "", "ID", "", "Номер\t",
                          "", ""}));
    QCOMPARE(memo->textCursor().position(), memo->document()->characterCount() - 1);
}

void TestLogWindow::memoKeepsTheNewestLines()
{
    QVERIFY(Memo::kMaximumLines >= 100000);
    Memo memo(nullptr, 10);
    for (int i = 1; i <= 20; ++i)
        memo.addLine(QStringLiteral("%1\t\r\n").arg(i));
    // Bounded: the oldest lines go, the newest record and its empty line stay.
    QCOMPARE(memo.document()->blockCount(), 10);
    const QStringList lines = memo.toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("20\t"));
    QVERIFY(!memo.toPlainText().contains(QStringLiteral("\n1\t")));
}

void TestLogWindow::operatorTypesIntoMemo()
{
    Form1->Button1Click();
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Memo *memo = Form1->Memo1;
    QVERIFY(!memo->isReadOnly());
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, QStringLiteral("note"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("\nnote"));

    // A record after typed text starts on a line of its own.
    memo->addLine(QStringLiteral("1\t\r\n"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("\nnote\n1\t\n"));
}

PMETER_TEST_MAIN(TestLogWindow)
#include "test_logwindow.moc"
