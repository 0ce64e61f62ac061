// The reading reply rules: splitting the 9-byte reply, normalising the value text, the unit
// table and the graph value.

#include "fuzzcheck.h"
#include "platform/exception.h"
#include "platform/numconv.h"
#include "protocol/reading.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

void checkSplit(const ReplyBuffer &buffer, const ReplyTexts &texts)
{
    const QByteArray whole(reinterpret_cast<const char *>(buffer.data()), 9);
    const QString detail = hexOf(whole);
    FUZZ_CHECK(texts.display.size() <= 9 && texts.value.size() <= 5 && texts.unit.size() <= 4,
               detail);
    FUZZ_CHECK(!texts.display.contains('\0') && !texts.value.contains('\0') &&
                   !texts.unit.contains('\0'),
               detail);
    // Each text is its field's bytes up to the first zero byte or the field's end.
    FUZZ_CHECK(whole.startsWith(texts.display), detail);
    FUZZ_CHECK(texts.display.size() == 9 || buffer[std::size_t(texts.display.size())] == 0, detail);
    FUZZ_CHECK(whole.mid(5).startsWith(texts.unit), detail);
    FUZZ_CHECK(texts.unit.size() == 4 || buffer[std::size_t(5 + texts.unit.size())] == 0, detail);
    if (texts.display.size() >= 5)
        FUZZ_CHECK(texts.display == texts.value + texts.unit, detail);
    else
        FUZZ_CHECK(texts.value == texts.display, detail);
}

void checkNormalised(const QString &value, QChar separator, const QString &normalised)
{
    const QString detail = shown(value) + QStringLiteral(" -> ") + shown(normalised);
    FUZZ_CHECK(!normalised.contains(QLatin1Char(' ')), detail);
    FUZZ_CHECK(normalised.size() == value.size() - value.count(QLatin1Char(' ')), detail);
    // Nothing but the marks and the spaces changes, and nothing moves.
    const auto withoutMarks = [](QString text) {
        text.remove(QLatin1Char(' '));
        text.remove(QLatin1Char(','));
        text.remove(QLatin1Char('.'));
        return text;
    };
    FUZZ_CHECK(withoutMarks(normalised) == withoutMarks(value), detail);
    // Only the first comma and the first point become the separator.
    const QChar other = separator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    const qsizetype others = value.count(other);
    FUZZ_CHECK(normalised.count(other) == std::max<qsizetype>(0, others - 1), detail);
    FUZZ_CHECK(normalised.count(separator) == value.count(separator) + (others > 0 ? 1 : 0),
               detail);
}

void checkUnitLookup(const QByteArray &unit)
{
    const std::optional<GraphUnit> kind = graphUnitOf(unit);
    const QString detail = hexOf(unit);
    // Compared whole and byte for byte: letter case and blanks count.
    FUZZ_CHECK(!graphUnitOf(unit + ' ') && !graphUnitOf(' ' + unit), detail);
    if (unit.toUpper() != unit)
        FUZZ_CHECK(!graphUnitOf(unit.toUpper()) || !kind, detail);
    if (unit.toLower() != unit)
        FUZZ_CHECK(!graphUnitOf(unit.toLower()) || !kind, detail);
    if (kind)
        FUZZ_CHECK(unit.size() >= 2 && unit.size() <= 4, detail);
}

// What the graph value cuts: the decibel reading raised by 70, or 2 units per milliwatt.
long double scaled(GraphUnit unit, long double v)
{
    switch (unit) {
    case GraphUnit::Decibel:
        return v + 70;
    case GraphUnit::NanoWatt:
        return v * 0.000002L;
    case GraphUnit::MicroWatt:
        return v * 0.002L;
    case GraphUnit::MilliWatt:
        return v * 2;
    }
    return 0;
}

void checkGraphValue(GraphUnit unit, long double v)
{
    const long double exact = scaled(unit, v);
    const QString detail =
        QStringLiteral("unit %1 value %2").arg(int(unit)).arg(double(v), 0, 'g', 21);
    const bool fits = exact > -2147483649.0L && exact < 2147483648.0L;
    try {
        const int graph = graphValue(unit, v);
        FUZZ_CHECK(fits, detail);
        // Cut towards zero: never past the value, and less than one unit short of it.
        FUZZ_CHECK(std::fabs(exact - graph) < 1, detail);
        FUZZ_CHECK(graph == 0 || (graph > 0) == (exact > 0), detail);
        FUZZ_CHECK(std::fabs((long double)graph) <= std::fabs(exact), detail);
    } catch (const ConversionError &) {
        FUZZ_CHECK(false, detail + QStringLiteral(": a conversion error from the graph value"));
    } catch (const Exception &error) {
        FUZZ_CHECK(error.message() == QLatin1String("Invalid floating point operation"), detail);
        FUZZ_CHECK(!fits, detail);
    }
}

void checkReply(const ReplyBuffer &buffer, QChar separator)
{
    const ReplyTexts texts = splitReply(buffer);
    checkSplit(buffer, texts);

    const QString value = fromCp1251(texts.value);
    const QString normalised = normaliseValueText(value, separator);
    checkNormalised(value, separator, normalised);

    checkUnitLookup(texts.unit);
    const std::optional<GraphUnit> unit = graphUnitOf(texts.unit);
    if (!unit)
        return;
    setDecimalSeparator(separator);
    long double v = 0;
    try {
        v = parseDecimal(normalised);
    } catch (const ConversionError &error) {
        FUZZ_CHECK(error.message() == QLatin1Char('\'') + normalised +
                                          QLatin1String("' is not a valid floating point value"),
                   error.message());
        return;
    }
    checkGraphValue(*unit, v);
}

} // namespace

// First byte: bit 0 the locale's separator (',' or '.'), bit 1 whether the rest is a reply (up
// to 9 bytes) or a unit number and the 10 bytes of an extended-precision value for the graph.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    const QChar separator = mode & 1 ? QLatin1Char(',') : QLatin1Char('.');
    if (mode & 2) {
        const GraphUnit unit = GraphUnit(input.byte() % 4);
        const QByteArray bits = input.bytes(10);
        long double v = 0;
        std::memcpy(&v, bits.constData(), std::min<std::size_t>(bits.size(), sizeof v));
        checkGraphValue(unit, v);
        return 0;
    }
    ReplyBuffer buffer{};
    const QByteArray reply = input.bytes(9);
    std::memcpy(buffer.data(), reply.constData(), std::size_t(reply.size()));
    checkReply(buffer, separator);
    return 0;
}
