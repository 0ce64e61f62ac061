/*
 * Turns a fault description into a setting and applies that setting to the bytes of a reply.
 * Parsing looks the name up in one table, which also supplies the parameter when the text has
 * none. Distorting returns a cut, replaced or partly overwritten copy of a finished reply. Nothing
 * is kept between calls: the random generator belongs to the caller, and only garbage draws from
 * it.
 */
#include "fault.h"

#include "instrumentrules.h"
#include "platform/cp1251.h"

#include <QStringList>

#include <array>

namespace sim {

namespace {

struct FaultName
{
    const char *name;
    Fault fault;
    int defaultParameter;
};

constexpr std::array<FaultName, 8> kFaultNames = {{
    {"none", Fault::None, 0},
    {"silent", Fault::Silent, 0},
    {"short", Fault::ShortReply, 5},
    {"garbage", Fault::Garbage, 0},
    {"bad-unit", Fault::BadUnit, 0},
    {"bad-value", Fault::BadValue, 0},
    {"trickle", Fault::Trickle, 20},
    {"hang-up", Fault::HangUp, 4},
}};

} // namespace

// An empty text still splits into one part, which matches no name and so gives nullopt.
std::optional<FaultSetting> parseFault(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() > 2)
        return std::nullopt;
    for (const FaultName &entry : kFaultNames) {
        if (parts.first().compare(QLatin1String(entry.name), Qt::CaseInsensitive) != 0)
            continue;
        FaultSetting setting{entry.fault, entry.defaultParameter};
        if (parts.size() == 2) {
            bool ok = false;
            setting.parameter = parts.at(1).toInt(&ok);
            if (!ok || setting.parameter < 0)
                return std::nullopt;
        }
        return setting;
    }
    return std::nullopt;
}

QByteArray badUnitField(int parameter)
{
    // Each text fills the four bytes of the unit field, so a spoiled reading keeps its length. The
    // explicit sizes keep the zero bytes, which a plain C string would lose.
    static const std::array<QByteArray, 4> fields = {
        QByteArray("dBm "),                                   // a trailing space
        toCp1251(QStringLiteral("Вт")) + QByteArray(2, '\0'), // watts without a prefix
        QByteArray("xyz\0", 4), QByteArray("DBM\0", 4),       // another letter case
    };
    // Parameter 5 gives 5 % 4 = 1, the watts text.
    return fields[static_cast<std::size_t>(parameter) % fields.size()];
}

QByteArray badValueField(int parameter)
{
    static const std::array<QByteArray, 2> fields = {QByteArray("--,--"), QByteArray(" ab,c")};
    return fields[static_cast<std::size_t>(parameter) % fields.size()];
}

QByteArray distortReply(const QByteArray &reply,
                        bool isReading,
                        const FaultSetting &setting,
                        std::mt19937 &random)
{
    switch (setting.fault) {
    case Fault::Silent:
        return {};
    case Fault::ShortReply:
        return reply.left(setting.parameter);
    case Fault::Garbage: {
        QByteArray garbage(reply.size(), '\0');
        for (char &byte : garbage)
            byte = static_cast<char>(1 + random() % 255);
        // The top bit takes the first byte out of ASCII, so it cannot be a digit, sign or space:
        // 0x41 becomes 0xC1. An empty reply has no first byte to change.
        if (!garbage.isEmpty())
            garbage[0] = static_cast<char>(garbage.at(0) | 0x80);
        return garbage;
    }
    case Fault::BadUnit:
        if (isReading && reply.size() == kReadingReplySize)
            return reply.left(kValueFieldSize) + badUnitField(setting.parameter);
        return reply;
    case Fault::BadValue:
        if (isReading && reply.size() == kReadingReplySize)
            return badValueField(setting.parameter) + reply.mid(kValueFieldSize);
        return reply;
    case Fault::None:
    case Fault::Trickle:
    case Fault::HangUp:
        break;
    }
    return reply;
}

} // namespace sim
