#include "chaos.h"

#include <QStringList>

#include <array>

namespace sim {

std::optional<ChaosSetting> parseChaos(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() > 2)
        return std::nullopt;
    ChaosSetting setting;
    bool ok = false;
    setting.seed = parts.at(0).toUInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    if (parts.size() == 2) {
        setting.ratePercent = parts.at(1).toInt(&ok, 10);
        if (!ok || setting.ratePercent < 0 || setting.ratePercent > 100)
            return std::nullopt;
    }
    return setting;
}

Chaos::Chaos(ChaosSetting setting)
    : m_setting(setting)
    , m_random(setting.seed)
{}

unsigned Chaos::draw(unsigned range)
{
    // mt19937's output is fixed by the standard, the library's distributions are not.
    return range == 0 ? 0 : unsigned(m_random() % range);
}

FaultSetting Chaos::next(bool isReading, int replySize)
{
    constexpr std::array<Fault, 7> readingFaults = {
        Fault::Silent, Fault::ShortReply, Fault::Garbage,  Fault::Trickle,
        Fault::HangUp, Fault::BadUnit,    Fault::BadValue,
    };
    // The other replies have no value or unit to spoil.
    constexpr std::size_t otherFaultCount = 5;

    // Every draw is made whatever it decides, so each exchange's decision depends only on how
    // many exchanges came before it.
    const bool faulty = draw(100) < unsigned(m_setting.ratePercent);
    const Fault fault =
        readingFaults[draw(isReading ? unsigned(readingFaults.size()) : otherFaultCount)];
    const unsigned parameter = draw(0x10000);
    if (!faulty)
        return {};

    const unsigned size = unsigned(std::max(replySize, 1));
    switch (fault) {
    case Fault::ShortReply: // one byte at least, one short at least
        return {fault, size > 1 ? int(1 + parameter % (size - 1)) : 0};
    case Fault::HangUp: // dead before the last byte, possibly before the first
        return {fault, int(parameter % size)};
    case Fault::Trickle:
        return {fault, int(1 + parameter % kMaxTrickleMs)};
    case Fault::BadUnit: // one of badUnitField()'s texts
        return {fault, int(parameter % 4)};
    case Fault::BadValue: // one of badValueField()'s texts
        return {fault, int(parameter % 2)};
    case Fault::None:
    case Fault::Silent:
    case Fault::Garbage:
        break;
    }
    return {fault, 0};
}

} // namespace sim
