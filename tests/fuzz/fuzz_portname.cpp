// Port names: "COM" + 1..96, and the tty names that discovery maps to them.

#include "fuzzcheck.h"
#include "platform/portnames.h"

#include <QRegularExpression>

namespace {

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

void checkPortName(const QString &text)
{
    static const QRegularExpression normalForm(QStringLiteral("^COM([1-9]|[1-8][0-9]|9[0-6])$"));
    const int number = portNumber(text);
    const QString name = normalisePortName(text);
    const QString detail = shown(text) + QStringLiteral(" -> ") + name;
    FUZZ_CHECK(number >= 1 && number <= 96, detail);
    FUZZ_CHECK(normalForm.match(name).hasMatch(), detail);
    FUZZ_CHECK(name == QStringLiteral("COM%1").arg(number), detail);
    FUZZ_CHECK(normalisePortName(name) == name, detail);
    // The letter case of "COM" does not count.
    if (isAscii(text))
        FUZZ_CHECK(portNumber(text.toLower()) == number && portNumber(text.toUpper()) == number,
                   detail);
}

void checkDevice(const QString &device)
{
    const std::optional<int> number = portNumberForDevice(device);
    if (!number)
        return;
    const QString detail = shown(device) + QStringLiteral(" -> COM%1").arg(*number);
    FUZZ_CHECK(*number >= 1 && *number <= 96, detail);
    // The port the name stands for opens that very device.
    FUZZ_CHECK(defaultDevicePath(*number) == QStringLiteral("/dev/") + device,
               detail + QStringLiteral(" opens ") + defaultDevicePath(*number));
}

} // namespace

// First byte: how the rest becomes text (see fuzzText); second byte: a port number whose name
// and device are checked both ways.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    const int port = 1 + input.byte() % 96;
    const QString text = fuzzText(input.rest(), mode);

    checkPortName(text);
    checkPortName(QStringLiteral("COM") + text);
    checkDevice(text);

    const QString device = defaultDevicePath(port);
    FUZZ_CHECK(portNumberForDevice(device.mid(5)) == port, device);
    FUZZ_CHECK(portNumber(QStringLiteral("com%1").arg(port)) == port, QString::number(port));
    return 0;
}
