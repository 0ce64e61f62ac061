// Number conversion with the locale's decimal separator, a comma or a point.

#include "fuzzcheck.h"
#include "platform/exception.h"
#include "platform/numconv.h"

#include <cmath>

namespace {

struct Converted
{
    std::optional<long double> value;
    QString error;
};

Converted convert(const QString &text, QChar separator)
{
    setDecimalSeparator(separator);
    try {
        return {parseDecimal(text), QString()};
    } catch (const ConversionError &error) {
        return {std::nullopt, error.message()};
    }
}

bool same(const Converted &a, const Converted &b)
{
    if (a.value.has_value() != b.value.has_value())
        return false;
    return !a.value || *a.value == *b.value;
}

QString swapMarks(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char(','))
            c = QLatin1Char('.');
        else if (c == QLatin1Char('.'))
            c = QLatin1Char(',');
    }
    return text;
}

} // namespace

// First byte: bit 0 the separator, bits 1.. how the rest becomes text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    const QChar separator = mode & 1 ? QLatin1Char(',') : QLatin1Char('.');
    const QChar other = mode & 1 ? QLatin1Char('.') : QLatin1Char(',');
    const QString text = fuzzText(input.rest(), mode >> 1);
    const QString detail = shown(text) + QStringLiteral(" with separator ") + separator;

    const Converted result = convert(text, separator);
    if (!result.value) {
        FUZZ_CHECK(result.error == QLatin1Char('\'') + text +
                                       QLatin1String("' is not a valid floating point value"),
                   detail + QStringLiteral(": ") + result.error);
    } else {
        // A number of extended precision: no infinity, no NaN.
        FUZZ_CHECK(std::isfinite(*result.value), detail);
        // The locale's separator only, and some digit.
        FUZZ_CHECK(!text.contains(other), detail);
        bool digit = false;
        for (const QChar c : text)
            digit = digit || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        FUZZ_CHECK(digit, detail);
    }

    // The other locale reads the same text with its own mark in the same way.
    FUZZ_CHECK(same(result, convert(swapMarks(text), other)), detail);
    // Blanks around the number do not count.
    FUZZ_CHECK(
        same(result, convert(QStringLiteral(" \t") + text + QStringLiteral("\t "), separator)),
        detail);

    // What the program writes with the separator reads back as the same double.
    if (result.value && std::isfinite(double(*result.value))) {
        const double written = double(*result.value);
        QString back = QString::number(written, 'g', 17);
        back.replace(QLatin1Char('.'), separator);
        const Converted reread = convert(back, separator);
        FUZZ_CHECK(reread.value && double(*reread.value) == written,
                   detail + QStringLiteral(" written as ") + back);
    }
    return 0;
}
