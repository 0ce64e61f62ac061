/*
 * Picks the FTDI converters out of a device enumeration and derives port names from their friendly
 * names. Two extraction rules exist, one for a pass and one for a picked entry, and they differ
 * when a bracket closes before the "COM".
 */
#include "discovery/converters.h"

#include <QFileInfo>

namespace {

constexpr QLatin1String comText("COM");
constexpr QLatin1Char closingBracket(')');

} // namespace

std::optional<QString> portNameFromPass(const QString &friendlyName)
{
    const qsizetype start = friendlyName.indexOf(comText);
    if (start < 0)
        return std::nullopt;
    // Searched from the start of the name: "USB (A) COM3)" finds the bracket after A, which lies
    // before "COM", so the result is "COM3)".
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
    // Searched from "COM" on, so the same "USB (A) COM3)" gives "COM3".
    const qsizetype end = text.indexOf(closingBracket, start);
    if (end >= 0)
        return text.mid(start, end - start);
    return text.mid(start);
}

bool isFtdiConverter(const PortDevice &device)
{
    // Any one of the three marks is enough.
    return device.maker == "FTDI" || device.driver == "ftdi_sio" ||
           device.vendorId.compare("0403", Qt::CaseInsensitive) == 0;
}

ConverterListing listConverters(DeviceSource &source)
{
    const DeviceEnumeration found = source.enumerate();
    ConverterListing listing;
    listing.status = found.status;
    listing.errorText = found.errorText;
    // Without a device set only the status and error text are handed on; other errors fall through
    // and keep the devices found.
    if (found.status == DeviceEnumeration::Status::SetFailed)
        return listing;
    for (const PortDevice &device : found.devices) {
        if (!isFtdiConverter(device))
            continue;
        // An unreadable name leaves the maker text in the buffer the name was read into, and for
        // a converter that is the driver's "FTDI".
        const QString name =
            QString::fromUtf8(device.friendlyName.value_or(QByteArrayLiteral("FTDI")));
        // The fallback name "FTDI" holds no "COM", so such a converter is listed without a port
        // name.
        listing.converters.append(
            {name, portNameFromPass(name), device.devicePath, QString::fromUtf8(device.product)});
    }
    return listing;
}

QByteArray serialNumberOf(DeviceSource &source, const QString &devicePath)
{
    // Both paths are resolved through their links before comparing, so an alias matches its
    // device. A path that does not exist resolves to an empty string and ends the search here.
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    if (canonical.isEmpty())
        return QByteArray();
    for (const PortDevice &device : source.enumerate().devices) {
        if (!device.devicePath.isEmpty() &&
            QFileInfo(device.devicePath).canonicalFilePath() == canonical)
            return device.serialNumber;
    }
    return QByteArray();
}
