#include "converters.h"

namespace {

constexpr QLatin1String comText("COM");
constexpr QLatin1Char closingBracket(')');

} // namespace

std::optional<QString> portNameFromPass(const QString &friendlyName)
{
    const qsizetype start = friendlyName.indexOf(comText);
    if (start < 0)
        return std::nullopt;
    const qsizetype end = friendlyName.indexOf(closingBracket);
    if (end > start)
        return friendlyName.mid(start, end - start);
    return friendlyName.mid(start);
}

std::optional<QString> portNameFromPick(const QString &text)
{
    const qsizetype start = text.indexOf(comText);
    if (start < 0)
        return std::nullopt;
    const qsizetype end = text.indexOf(closingBracket, start);
    if (end >= 0)
        return text.mid(start, end - start);
    return text.mid(start);
}

ConverterListing listConverters(DeviceSource &source)
{
    const DeviceEnumeration found = source.enumerate();
    ConverterListing listing;
    listing.status = found.status;
    listing.errorText = found.errorText;
    if (found.status == DeviceEnumeration::Status::SetFailed)
        return listing;
    for (const PortDevice &device : found.devices) {
        if (device.maker != "FTDI")
            continue;
        // An unreadable name leaves the maker text in the buffer the name was read into.
        const QString name = QString::fromUtf8(device.friendlyName.value_or(device.maker));
        listing.converters.append(
            {name, portNameFromPass(name), device.devicePath, QString::fromUtf8(device.product)});
    }
    return listing;
}
