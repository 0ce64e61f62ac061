// The memo's held lines: they end up exactly as lines added one by one would, they wait for a
// flush, and everything that shows or reads the memo flushes them first.
#include "log/memo.h"
#include "testmain.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Reads the document itself, because toPlainText() on a Memo flushes the held lines and would
// change what the test looks at.
QString documentText(const QPlainTextEdit &memo)
{
    return memo.document()->toPlainText();
}

// The memo's rule for one line, straight on a text edit that trims itself: the line after the
// last line that holds text (an empty last line is taken over), ended once more.
void addLineDirectly(QPlainTextEdit &edit, const QString &line)
{
    QString text = line;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    // A block's length includes its separator, so an empty line has length 1 and anything longer
    // holds text.
    if (cursor.block().length() > 1)
        text.prepend(QLatin1Char('\n'));
    else
        text.append(QLatin1Char('\n'));
    cursor.insertText(text);
    edit.setTextCursor(cursor);
}

} // namespace

class TestMemo : public QObject
{
    Q_OBJECT

private slots:
    void heldLinesEndAsAddedOnes_data();
    void heldLinesEndAsAddedOnes();
    void linesWaitForTheFlush();
    void timerFlushes();
    void showingOrReadingFlushes_data();
    void showingOrReadingFlushes();
    void manyHeldLinesFlushAtOnce();
};

// The rows vary what precedes the batch and how its lines end, since both decide whether a line
// takes over the empty last line or begins a new one.
void TestMemo::heldLinesEndAsAddedOnes_data()
{
    QTest::addColumn<QString>("typed");       // the operator's text at the end, first
    QTest::addColumn<QStringList>("earlier"); // lines both memos have already
    QTest::addColumn<QStringList>("lines");   // held in one memo, added one by one in the other
    QTest::addColumn<int>("maximumLines");

    const QStringList none;
    const QStringList records{"1\t-12,5\tдБм\t\r\n", "2\t-12,6\tдБм\t\r\n", "3\t-12,7\tдБм\t\r\n"};
    QStringList many;
    for (int i = 1; i <= 40; ++i)
        many.append(QStringLiteral("%1\t\r\n").arg(i));
    const int unlimited = Memo::kMaximumLines;

    QTest::newRow("records") << QString() << none << records << unlimited;
    QTest::newRow("empty records")
        << QString() << none << QStringList{"", "", "1\t\r\n", ""} << unlimited;
    QTest::newRow("lines without an end")
        << QString() << none << QStringList{"a", "b", "", "c\r\n", "d"} << unlimited;
    QTest::newRow("identification and header")
        << QString() << none << QStringList{"ID\r\n\r\nНомер\t\r\n", "1\t\r\n"} << unlimited;
    QTest::newRow("after typed text") << QStringLiteral("note") << none << records << unlimited;
    QTest::newRow("after typed text, lines without an end")
        << QStringLiteral("note") << none << QStringList{"", "a", "b\r\n", "c", ""} << unlimited;
    // One batch alone exceeds the limit here. In the following rows the memo is already full, so
    // even three lines push old ones out.
    QTest::newRow("more held than the limit") << QString() << none << many << 10;
    QTest::newRow("full memo, a few held") << QString() << many << records << 10;
    QTest::newRow("full memo ending in typed text, a few held")
        << QString() << many + QStringList{"note"} << records << 10;
}

// Feeds the same lines to a plain text edit one by one and to a Memo in one batch, then compares
// text, line count and caret.
void TestMemo::heldLinesEndAsAddedOnes()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, lines);
    QFETCH(int, maximumLines);

    QPlainTextEdit oneByOne;
    // Gives the plain edit the same starting text that a new Memo has.
    oneByOne.setPlainText(QStringLiteral("\n"));
    oneByOne.setMaximumBlockCount(maximumLines);
    Memo batched(nullptr, maximumLines);
    oneByOne.moveCursor(QTextCursor::End);
    oneByOne.insertPlainText(typed);
    batched.moveCursor(QTextCursor::End);
    batched.insertPlainText(typed);
    for (const QString &line : earlier) {
        addLineDirectly(oneByOne, line);
        batched.addLine(line);
    }
    // Makes sure both are equal before anything is held, so a later difference can only come from
    // the batch.
    QCOMPARE(documentText(batched), documentText(oneByOne));
    for (const QString &line : lines) {
        addLineDirectly(oneByOne, line);
        batched.queueLine(line);
    }
    // This holds only while a row has fewer lines than Memo::kMaximumHeldLines, because reaching
    // that number flushes by itself.
    QCOMPARE(batched.heldLines(), lines.size());
    batched.flush();

    QCOMPARE(batched.heldLines(), 0);
    QCOMPARE(documentText(batched), documentText(oneByOne));
    QCOMPARE(batched.document()->blockCount(), oneByOne.document()->blockCount());
    QVERIFY(batched.document()->blockCount() <= maximumLines);
    // The character count includes the final paragraph separator, so the last caret position is
    // one less.
    QCOMPARE(batched.textCursor().position(), batched.document()->characterCount() - 1);
}

// Held lines change neither the text nor the scroll position until the flush, which then moves the
// caret and the view to the end.
void TestMemo::linesWaitForTheFlush()
{
    Memo memo;
    memo.resize(389, 433);
    // The memo has to be visible and laid out for the caret and scroll checks. Showing it also
    // flushes, so it is done before any line is queued.
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (int i = 1; i <= 100; ++i)
        memo.addLine(QStringLiteral("%1\t\r\n").arg(i));
    const QString shown = documentText(memo);
    // The view follows the caret to the end: its line is in sight.
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect()));
    const int scrolled = memo.verticalScrollBar()->value();

    memo.queueLine(QStringLiteral("101\t\r\n"));
    memo.queueLine(QStringLiteral("102\t\r\n"));
    QVERIFY(memo.isFlushScheduled());
    QCOMPARE(documentText(memo), shown);
    QCOMPARE(memo.verticalScrollBar()->value(), scrolled);

    memo.flush();
    QVERIFY(!memo.isFlushScheduled());
    QCOMPARE(documentText(memo), shown + QStringLiteral("101\t\n\n102\t\n\n"));
    // The caret went to the end and the view followed it.
    QCOMPARE(memo.textCursor().position(), memo.document()->characterCount() - 1);
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect()));
    // The scroll bar of a plain text edit counts lines, not pixels. Each of the two records adds
    // its own line and an empty one, which makes four.
    QCOMPARE(memo.verticalScrollBar()->value(), scrolled + 4);
}

void TestMemo::timerFlushes()
{
    Memo memo;
    QCOMPARE(Memo::kFlushIntervalMs, 100);
    // With an interval of 0 the flush is due as soon as events are processed, so the test need not
    // wait the usual 100 ms. Queueing alone must still leave the document unchanged.
    memo.setFlushInterval(0);
    memo.queueLine(QStringLiteral("1\t\r\n"));
    QCOMPARE(documentText(memo), QStringLiteral("\n"));
    QCoreApplication::processEvents();
    QCOMPARE(documentText(memo), QStringLiteral("\n1\t\n\n"));
    QCOMPARE(memo.heldLines(), 0);
}

void TestMemo::showingOrReadingFlushes_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("read") << "read";
    QTest::newRow("line added at once") << "add";
    QTest::newRow("shown") << "show";
    QTest::newRow("hidden") << "hide";
    QTest::newRow("collapsed") << "resize";
    QTest::newRow("key") << "key";
    QTest::newRow("click") << "click";
}

// Queues two lines, performs one action and expects them in the document with nothing left held.
void TestMemo::showingOrReadingFlushes()
{
    QFETCH(QString, what);
    QWidget window;
    window.resize(400, 500);
    auto *memo = new Memo(&window);
    memo->setGeometry(0, 0, 389, 433);
    // For "show" the window stays hidden until the action itself; the other rows need it on screen
    // beforehand, so that showing it cannot be what flushes.
    if (what != QLatin1String("show")) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    memo->setFocus();
    memo->queueLine(QStringLiteral("1\t\r\n"));
    memo->queueLine(QStringLiteral("2\t\r\n"));

    QString expected = QStringLiteral("\n1\t\n\n2\t\n\n");
    if (what == QLatin1String("read")) {
        QCOMPARE(memo->toPlainText(), expected);
    } else if (what == QLatin1String("add")) {
        memo->addLine(QStringLiteral("3\t\r\n"));
        expected += QStringLiteral("3\t\n\n");
    } else if (what == QLatin1String("show")) {
        window.show();
    } else if (what == QLatin1String("hide")) {
        window.hide();
    } else if (what == QLatin1String("resize")) {
        // Height zero is how the memo looks when its window is collapsed.
        memo->resize(389, 0);
    } else if (what == QLatin1String("key")) {
        // The typed key lands after the lines taken before it.
        QTest::keyClick(memo, Qt::Key_X);
        expected += QLatin1Char('x');
    } else if (what == QLatin1String("click")) {
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    }
    // Compared through the document, so the check cannot cause the flush that it is looking for.
    QCOMPARE(documentText(*memo), expected);
    QCOMPARE(memo->heldLines(), 0);
}

// The queue is bounded: the loop stops one line short of the limit, and the next line brings the
// count to the limit and flushes all of them without waiting for the timer.
void TestMemo::manyHeldLinesFlushAtOnce()
{
    Memo memo;
    for (int i = 1; i < Memo::kMaximumHeldLines; ++i)
        memo.queueLine(QStringLiteral("%1\t\r\n").arg(i));
    QCOMPARE(memo.heldLines(), Memo::kMaximumHeldLines - 1);
    memo.queueLine(QStringLiteral("last\t\r\n"));
    QCOMPARE(memo.heldLines(), 0);
    QVERIFY(documentText(memo).endsWith(QStringLiteral("\nlast\t\n\n")));
    // The early flush also cancels the scheduled one.
    QVERIFY(!memo.isFlushScheduled());
}

PMETER_TEST_MAIN(TestMemo)
#include "test_memo.moc"
