/*
 * Turns text into numbers by a strict grammar: blanks around it, a sign, digits with at most one
 * separator, an exponent. decimalValue() checks and converts; parseDecimal() throws where it
 * returns nothing, and typedDecimalValue() first maps points and commas to the separator. That
 * separator is shared by the whole file and read from the system locale on first use, unless
 * setDecimalSeparator() came first.
 */
#include "platform/numconv.h"

#include "platform/exception.h"

#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

QChar g_separator;
bool g_separatorRead = false;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QChar decimalSeparator()
{
    if (!g_separatorRead) {
        const QString point = QLocale::system().decimalPoint();
        // The parser compares single characters, so a locale with a longer or empty decimal point
        // falls back to '.'.
        g_separator = point.size() == 1 ? point.front() : QLatin1Char('.');
        g_separatorRead = true;
    }
    return g_separator;
}

void setDecimalSeparator(QChar separator)
{
    g_separator = separator;
    g_separatorRead = true;
}

std::optional<long double> decimalValue(const QString &text)
{
    const QChar separator = decimalSeparator();

    int begin = 0;
    int end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;

    // Check the shape ourselves and hand strtold a C-locale text with a point.
    QByteArray c;
    int i = begin;
    if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        c.append(text.at(i++).toLatin1());
    int digits = 0;
    // isDigit() also accepts digits of other scripts; the bound keeps to ASCII, which strtold
    // reads.
    while (i < end && text.at(i).isDigit() && text.at(i).unicode() < 0x80) {
        c.append(text.at(i++).toLatin1());
        ++digits;
    }
    if (i < end && text.at(i) == separator) {
        c.append('.');
        ++i;
        while (i < end && text.at(i).isDigit() && text.at(i).unicode() < 0x80) {
            c.append(text.at(i++).toLatin1());
            ++digits;
        }
    }
    // Digits on one side are enough: with a comma as separator ",5" becomes ".5", but "," alone is
    // refused.
    if (digits == 0)
        return std::nullopt;
    if (i < end && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        c.append('e');
        ++i;
        if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
            c.append(text.at(i++).toLatin1());
        int expDigits = 0;
        while (i < end && text.at(i).isDigit() && text.at(i).unicode() < 0x80) {
            c.append(text.at(i++).toLatin1());
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != end)
        return std::nullopt;

    // strtold takes its decimal point from the current locale. uselocale() switches the calling
    // thread only, and errno is saved before the switch back can change it.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const locale_t previous = uselocale(cLocale);
    errno = 0;
    const long double value = std::strtold(c.constData(), nullptr);
    const int error = errno;
    uselocale(previous);
    // Beyond extended precision's range is no number either; a value too small for it reads as
    // the nearest one, zero at the end.
    if (error == ERANGE && std::isinf(value))
        return std::nullopt;
    return value;
}

long double parseDecimal(const QString &text)
{
    if (const std::optional<long double> value = decimalValue(text))
        return *value;
    throw ConversionError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

QString withLocaleSeparator(QString text)
{
    const QChar separator = decimalSeparator();
    for (QChar &c : text) {
        // No digit grouping: with a comma as separator "1.5" becomes "1,5", but "1,234.5" becomes
        // "1,234,5", which decimalValue() refuses for its second separator.
        if (c == QLatin1Char('.') || c == QLatin1Char(','))
            c = separator;
    }
    return text;
}

std::optional<long double> typedDecimalValue(const QString &text)
{
    return decimalValue(withLocaleSeparator(text));
}

std::optional<int> wholeNumberValue(const QString &text)
{
    // Nine digits at most, so the largest value, 999999999, fits a 32-bit int.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}
