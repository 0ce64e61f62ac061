#include "widgets/pathlabel.h"

#include <QPainter>
#include <QStyle>

namespace {

// The text up to and with each break: "a b/c" gives "a ", "b/", "c".
QStringList pieces(const QString &text)
{
    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('/')) {
            result.append(text.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size())
        result.append(text.mid(start));
    return result;
}

QString withoutTrailingSpaces(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

QStringList
pathLines(const QString &text, int width, const std::function<int(const QString &)> &advance)
{
    QStringList lines;
    QString line;
    const auto fits = [&](const QString &candidate) {
        return advance(withoutTrailingSpaces(candidate)) <= width;
    };
    for (QString piece : pieces(text)) {
        if (fits(line + piece)) {
            line += piece;
            continue;
        }
        if (!line.isEmpty()) {
            lines.append(withoutTrailingSpaces(line));
            line.clear();
        }
        // A word wider than the line: as much of it as fits on each line, one character at least.
        while (!fits(piece)) {
            qsizetype taken = 1;
            while (taken < piece.size() && fits(piece.left(taken + 1)))
                ++taken;
            lines.append(piece.left(taken));
            piece.remove(0, taken);
        }
        line = piece;
    }
    if (!withoutTrailingSpaces(line).isEmpty())
        lines.append(withoutTrailingSpaces(line));
    return lines;
}

PathLabel::PathLabel(QWidget *parent)
    : QLabel(parent)
{
    // QLabel's own wrapping gives the size hints; the lines drawn are ours.
    setWordWrap(true);
}

void PathLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    const QStringList lines = pathLines(text(), room.width(), [&metrics](const QString &line) {
        return metrics.horizontalAdvance(line);
    });
    int top = room.top();
    for (const QString &line : lines) {
        style()->drawItemText(&painter, QRect(room.left(), top, room.width(), metrics.height()),
                              int(alignment()), palette(), isEnabled(), line, foregroundRole());
        top += metrics.lineSpacing();
    }
}
