/*
 * Fills the window's device list from a discovery pass and carries port names over to the port
 * list, with signals blocked while texts are set from code.
 */
#include "discovery/autodetect.h"

#include "discovery/converters.h"
#include "widgets/combobox.h"
#include "widgets/dialogs.h"

#include <QSignalBlocker>

namespace {

void appendAndSelect(ComboBox *list, const QString &text)
{
    {
        const QSignalBlocker blocker(list);
        list->addItem(text);
    }
    // The new item is the last one, so its index is count() - 1.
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

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the window's two lists, named at each call
void runDiscoveryPass(DeviceSource &source, ComboBox *deviceList, ComboBox *portList)
{
    deviceList->clearItems();
    const ConverterListing found = listConverters(source);
    // A failed device set with a system text shows this box and then the general one below.
    if (found.status == DeviceEnumeration::Status::SetFailed && !found.errorText.isEmpty())
        showErrorBox(found.errorText, QStringLiteral("GetLastError"));

    for (const ListedConverter &converter : found.converters) {
        appendAndSelect(deviceList, converter.name);
        // Each port name overwrites the one before: after COM3 and COM5 the text is COM5. A
        // converter without one leaves the text alone.
        if (converter.portName)
            setTextFromCode(portList, *converter.portName);
    }

    if (found.status != DeviceEnumeration::Status::Ok)
        showErrorBox(QStringLiteral("Normal"), QStringLiteral("Error"));
    // Also reached after an error, so the list does not stay empty.
    if (deviceList->count() == 0)
        appendAndSelect(deviceList, noDeviceText());
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the window's two lists, named at each call
void takePickedPort(ComboBox *deviceList, ComboBox *portList)
{
    // An entry without "COM", such as the placeholder, leaves the port text as it was.
    if (const std::optional<QString> port = portNameFromPick(deviceList->currentText()))
        setTextFromCode(portList, *port);
}
