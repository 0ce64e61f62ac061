#include "autodetect.h"

#include "combobox.h"
#include "devicesource.h"
#include "dialogs.h"

#include <QSignalBlocker>

namespace {

constexpr QLatin1String comText("COM");
constexpr QLatin1Char closingBracket(')');

void appendAndSelect(ComboBox *list, const QString &text)
{
    {
        const QSignalBlocker blocker(list);
        list->addItem(text);
    }
    list->selectIndex(list->count() - 1);
}

void setTextFromCode(ComboBox *list, const QString &text)
{
    const QSignalBlocker blocker(list);
    list->setEditText(text);
}

} // namespace

QString noDeviceText()
{
    return QStringLiteral("Устройство не обнаружено");
}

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

void runDiscoveryPass(DeviceSource &source, ComboBox *deviceList, ComboBox *portList)
{
    deviceList->clearItems();
    const DeviceEnumeration found = source.enumerate();
    if (found.status == DeviceEnumeration::Status::SetFailed && !found.errorText.isEmpty())
        ErrorBox(found.errorText, QStringLiteral("GetLastError"));

    if (found.status != DeviceEnumeration::Status::SetFailed) {
        for (const PortDevice &device : found.devices) {
            if (device.maker != "FTDI")
                continue;
            // An unreadable name leaves the maker text in the buffer the name was read into.
            const QString name = QString::fromUtf8(device.friendlyName.value_or(device.maker));
            appendAndSelect(deviceList, name);
            if (const std::optional<QString> port = portNameFromPass(name))
                setTextFromCode(portList, *port);
        }
    }

    if (found.status != DeviceEnumeration::Status::Ok)
        ErrorBox(QStringLiteral("Normal"), QStringLiteral("Error"));
    if (deviceList->count() == 0)
        appendAndSelect(deviceList, noDeviceText());
}

void takePickedPort(ComboBox *deviceList, ComboBox *portList)
{
    if (const std::optional<QString> port = portNameFromPick(deviceList->currentText()))
        setTextFromCode(portList, *port);
}
