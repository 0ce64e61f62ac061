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

bool isFtdiConverter(const PortDevice &device)
{
    return device.maker == "FTDI" || device.driver == "ftdi_sio" ||
           device.vendorId.compare("0403", Qt::CaseInsensitive) == 0;
}

void AutoDetectPass(DeviceSource &source, ComboBox *ComboBox6, ComboBox *ComboBox5)
{
    ComboBox6->clearItems();
    const DeviceEnumeration found = source.enumerate();
    if (found.status == DeviceEnumeration::Status::SetFailed && !found.errorText.isEmpty())
        ErrorBox(found.errorText, QStringLiteral("GetLastError"));

    if (found.status != DeviceEnumeration::Status::SetFailed) {
        for (const PortDevice &device : found.devices) {
            if (!isFtdiConverter(device))
                continue;
            // An unreadable name leaves the maker text in the buffer the name was read into, and
            // for a converter that is the driver's "FTDI".
            const QString name =
                QString::fromUtf8(device.friendlyName.value_or(QByteArrayLiteral("FTDI")));
            appendAndSelect(ComboBox6, name);
            if (const std::optional<QString> port = portNameFromPass(name))
                setTextFromCode(ComboBox5, *port);
        }
    }

    if (found.status != DeviceEnumeration::Status::Ok)
        ErrorBox(QStringLiteral("Normal"), QStringLiteral("Error"));
    if (ComboBox6->count() == 0)
        appendAndSelect(ComboBox6, noDeviceText());
}

void PickedEntryPort(ComboBox *ComboBox6, ComboBox *ComboBox5)
{
    if (const std::optional<QString> port = portNameFromPick(ComboBox6->currentText()))
        setTextFromCode(ComboBox5, *port);
}
