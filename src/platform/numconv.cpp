#include "platform/numconv.h"

#include "platform/exception.h"

#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>

namespace {

QChar g_separator;
bool g_separatorRead = false;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Reads a number's text left to right, copying what it takes into the C locale's form.
struct NumberScan
{
    const QString &text;
    qsizetype at = 0;
    qsizetype end = 0;
    QByteArray c;

    bool nextIs(QChar one, QChar other) const
    {
        return at < end && (text.at(at) == one || text.at(at) == other);
    }

    void copyNext() { c.append(text.at(at++).toLatin1()); }

    void copySign()
    {
        if (nextIs(QLatin1Char('+'), QLatin1Char('-')))
            copyNext();
    }

    // ASCII digits only: strtold knows no others.
    int copyDigits()
    {
        int digits = 0;
        for (; at < end && text.at(at).isDigit() && text.at(at).unicode() < 0x80; ++digits)
            copyNext();
        return digits;
    }
};

// The text in the C locale's form for strtold: checked here, so that strtold reads all of it.
// Nothing when the text has no number's shape.
std::optional<QByteArray> cLocaleNumber(const QString &text, QChar separator)
{
    NumberScan scan{text, 0, text.size(), {}};
    while (scan.at < scan.end && isBlank(text.at(scan.at)))
        ++scan.at;
    while (scan.end > scan.at && isBlank(text.at(scan.end - 1)))
        --scan.end;

    scan.copySign();
    int digits = scan.copyDigits();
    if (scan.nextIs(separator, separator)) {
        scan.c.append('.');
        ++scan.at;
        digits += scan.copyDigits();
    }
    if (digits == 0)
        return std::nullopt;
    if (scan.nextIs(QLatin1Char('e'), QLatin1Char('E'))) {
        scan.c.append('e');
        ++scan.at;
        scan.copySign();
        if (scan.copyDigits() == 0)
            return std::nullopt;
    }
    if (scan.at != scan.end)
        return std::nullopt;
    return scan.c;
}

std::optional<long double> cLocaleValue(const QByteArray &c)
{
    int error = 0;
    const long double value = cLocaleStrtold(c.constData(), &error);
    // Beyond extended precision's range is no number either; a value too small for it reads as
    // the nearest one, zero at the end.
    if (error == ERANGE && std::isinf(value))
        return std::nullopt;
    return value;
}

} // namespace

QChar decimalSeparator()
{
    if (!g_separatorRead) {
        const QString point = QLocale::system().decimalPoint();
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
    const std::optional<QByteArray> c = cLocaleNumber(text, decimalSeparator());
    if (!c)
        return std::nullopt;
    return cLocaleValue(*c);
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
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}
