/*
 * Takes one reading from the port and turns its nine raw bytes into texts, a unit and a number.
 * readingExchange() fills the buffer, checkReply() splits and judges it, and readingOf() makes the
 * record that is handed on. A bad reply is described in `problem` rather than raised; graphValue()
 * is the one function here that throws by itself, for a value the graph cannot hold.
 */
#include "protocol/reading.h"

#include "platform/comport.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/messagetext.h"
#include "platform/numconv.h"
#include "protocol/commands.h"
#include "protocol/instrumentsettings.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kReadingReplySize = 9;

// Both ends are inclusive, and a zero byte ends the text early, so a field that begins with one
// comes out empty.
QByteArray textAt(const ReplyBuffer &buffer, int first, int last)
{
    QByteArray text;
    for (int i = first; i <= last && buffer[i] != 0; ++i)
        text.append(static_cast<char>(buffer[i]));
    return text;
}

} // namespace

ReplyTexts splitReply(const ReplyBuffer &buffer)
{
    // The fields are cut by position, not by content: "-12.5dBm" and a zero byte give the value
    // "-12.5" and the unit "dBm". A zero inside the value shortens the value and the display text
    // but not the unit.
    return {textAt(buffer, 0, 8), textAt(buffer, 0, 4), textAt(buffer, 5, 8)};
}

QString recordFieldText(const QByteArray &field)
{
    return fromCp1251(withControlBytesMarked(field));
}

QString normaliseValueText(const QString &value, QChar separator)
{
    QString text = value;
    // With a point as separator, " 3,25" becomes " 3.25"; the search for a point then finds the
    // one just placed and rewrites it unchanged, and removing the space leaves "3.25".
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text[comma] = separator;
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text[point] = separator;
    text.remove(QLatin1Char(' '));
    return text;
}

namespace {

// The instrument's units. The first ones are the units setting's list, in its order; a watt
// reading always comes with a prefix, so "W" has no graph scale of its own.
struct UnitRow
{
    const char *latin;
    const char *cyrillic; // Windows-1251 bytes
    std::optional<GraphUnit> graph;
};

constexpr UnitRow kUnits[] = {
    {"dB", "\xE4\xC1", GraphUnit::Decibel},
    {"dBm", "\xE4\xC1\xEC", GraphUnit::Decibel},
    {"W", "\xC2\xF2", std::nullopt},
    {"nW", "\xED\xC2\xF2", GraphUnit::NanoWatt},
    {"uW", "\xEC\xEA\xC2\xF2", GraphUnit::MicroWatt},
    {"mW", "\xEC\xC2\xF2", GraphUnit::MilliWatt},
};
const UnitRow *unitRowOf(const QByteArray &unit)
{
    for (const UnitRow &row : kUnits) {
        if (unit == row.latin || unit == row.cyrillic)
            return &row;
    }
    return nullptr;
}

} // namespace

std::optional<GraphUnit> graphUnitOf(const QByteArray &unit)
{
    const UnitRow *row = unitRowOf(unit);
    // An unknown unit and a plain "W" both give nothing here, so checkReply() refuses a reply in
    // "W" although unitWord() knows it.
    return row ? row->graph : std::nullopt;
}

QString unitWord(const QByteArray &unit)
{
    const UnitRow *row = unitRowOf(unit);
    return row ? QLatin1String(row->latin) : fromCp1251(unit);
}

QString unitsSettingWord(int index)
{
    const QList<SettingValueText> &units = instrumentSetting(Setting::Units).values;
    return index >= 0 && index < units.size() ? units.at(index).english : QString();
}

int graphValue(GraphUnit unit, long double v)
{
    long double scaled = 0;
    // The three watt scales agree: 750000 nW, 750 uW and 0.75 mW all scale to 1.5 and are cut to
    // 1. In decibels, -20.7 becomes 49.3 and is cut to 49.
    switch (unit) {
    case GraphUnit::Decibel:
        scaled = v + 70;
        break;
    case GraphUnit::NanoWatt:
        scaled = v * 0.000002L;
        break;
    case GraphUnit::MicroWatt:
        scaled = v * 0.002L;
        break;
    case GraphUnit::MilliWatt:
        scaled = v * 2;
        break;
    }
    const long double cut = std::trunc(scaled);
    // The test is written as a negated "within range" so that a NaN, for which both comparisons
    // are false, is raised too. It has to come before the cast, which is undefined for a value
    // that does not fit an int.
    if (!(cut >= std::numeric_limits<std::int32_t>::min() &&
          cut <= std::numeric_limits<std::int32_t>::max()))
        throw Exception(QStringLiteral("Invalid floating point operation"));
    return static_cast<int>(cut);
}

CheckedReply checkReply(const ReplyBuffer &buffer, int count)
{
    CheckedReply reply;
    reply.texts = splitReply(buffer);
    reply.value = normaliseValueText(recordFieldText(reply.texts.value), decimalSeparator());
    reply.unit = recordFieldText(reply.texts.unit);
    reply.unitKind = graphUnitOf(reply.texts.unit);
    // Only the first problem found is reported, and the length comes first: a reply cut short is
    // named as such, not as the unknown unit its missing bytes would suggest. The texts above are
    // filled in either way, so a caller can still show what came.
    if (count != kReadingReplySize) {
        reply.problem = QStringLiteral("%1 bytes where 9 belong").arg(count);
    } else if (!reply.unitKind) {
        reply.problem =
            QStringLiteral("the unit %1 is none of dB, dBm, nW, uW, mW").arg(quoted(reply.unit));
    } else if (const std::optional<long double> number = decimalValue(reply.value)) {
        // Set only for a sound reply; otherwise `number` stays 0, which is no measured value.
        reply.number = *number;
    } else {
        reply.problem = QStringLiteral("the value %1 is no number").arg(quoted(reply.value));
    }
    return reply;
}

int readingExchange(ComPort &port, ReplyBuffer &buffer)
{
    // The zeros end the texts of a short reply where its bytes end, and position 9 stays zero.
    buffer.fill(0);
    port.clear(ComPort::Direction::Both);
    const std::uint8_t request = 0x00;
    port.write(&request, 1);
    return port.read(buffer.data(), kReadingReplySize);
}

Reading readingOf(const CheckedReply &reply, const QDateTime &time)
{
    Reading reading;
    reading.time = time;
    reading.texts = reply.texts;
    reading.value = reply.value;
    reading.unit = reply.unit;
    reading.unitKind = reply.unitKind;
    // An unsound reply has no number of its own, so its value text is converted again here: a
    // reading with an unknown unit can still carry a number.
    reading.number =
        reply.isSound() ? std::optional<long double>(reply.number) : decimalValue(reply.value);
    return reading;
}
