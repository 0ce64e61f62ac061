/*
 * Converts between port names, port numbers and kernel device names, and looks up a port's
 * override in the settings. Parsing goes through parsePortName(), which decides the accepted form
 * and range; portNumber() and normalisePortName() build on it and fall back to port 1.
 */
#include "platform/portnames.h"

#include "platform/settings.h"

#include <algorithm>

namespace {

bool allDigits(QStringView text)
{
    // Only ASCII digits count. The empty check is needed because all_of() is true for an empty
    // range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

} // namespace

std::optional<int> parsePortName(QStringView text, PortNameForm form)
{
    if (text.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        text = text.sliced(3);
    else if (form == PortNameForm::Listed)
        return std::nullopt;
    // The sign is skipped for the digit check only; toInt() still sees it, so "COM+4" gives 4
    // while "COM-4" gives -4 and fails the range test.
    QStringView digits = text;
    if (form == PortNameForm::Loose &&
        (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))))
        digits = digits.sliced(1);
    if (!allDigits(digits) || (form == PortNameForm::Listed && digits.size() > 2))
        return std::nullopt;
    // A long digit string that overflows int clears ok.
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < 1 || number > 96)
        return std::nullopt;
    return number;
}

int portNumber(const QString &name)
{
    return parsePortName(name, PortNameForm::Loose).value_or(1);
}

QString normalisePortName(const QString &name)
{
    return portName(portNumber(name));
}

QString portName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

QString defaultPortName()
{
    return QStringLiteral("COM4");
}

std::optional<int> portNumberForDevice(const QString &deviceName)
{
    struct Family
    {
        QLatin1String prefix;
        int firstPort;
    };
    static constexpr Family families[] = {
        {QLatin1String("ttyS"), 1},
        {QLatin1String("ttyUSB"), 33},
        {QLatin1String("ttyACM"), 65},
    };
    for (const Family &family : families) {
        if (!deviceName.startsWith(family.prefix))
            continue;
        const QStringView index = QStringView(deviceName).sliced(family.prefix.size());
        // The kernel writes no leading zeros: "ttyUSB05" is no name of /dev/ttyUSB5.
        if (!allDigits(index) || index.size() > 2 ||
            (index.size() == 2 && index.front() == QLatin1Char('0')))
            return std::nullopt;
        const int number = index.toInt();
        // Each family has 32 ports: "ttyUSB31" gives 64, and an index of 32 would run into the
        // next family's 65.
        if (number > 31)
            return std::nullopt;
        return family.firstPort + number;
    }
    return std::nullopt;
}

QString portOverride(int portNumber)
{
    // The file is read afresh on each call. The key is looked up as "COM4", so a line spelt "com4"
    // or "COM04" does not match.
    return readSettingsFile(settingsFilePath())
        .value(QStringLiteral("ports"))
        .value(portName(portNumber))
        .trimmed();
}
