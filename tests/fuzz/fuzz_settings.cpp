// The settings reader: any bytes in, never more than QSettings would make of them.

#include "fuzzcheck.h"
#include "settings.h"

namespace {

QString describe(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

void checkShape(const SettingsGroups &groups, const QByteArray &bytes)
{
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        const QString &name = group.key();
        FUZZ_CHECK(!name.startsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('/')) &&
                       !name.contains(QStringLiteral("//")),
                   describe(bytes) + QStringLiteral(" group ") + name);
        for (auto key = group->cbegin(); key != group->cend(); ++key) {
            FUZZ_CHECK(!key.key().isEmpty() && !key.key().contains(QLatin1Char('/')),
                       describe(bytes) + QStringLiteral(" key ") + key.key());
        }
    }
}

} // namespace

// The input is the file. A [ports] entry written after it, on lines of its own, is read back
// whatever came before, unless a quote or a backslash in the input could carry over a line end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const SettingsGroups groups = parseSettings(bytes);
    checkShape(groups, bytes);
    FUZZ_CHECK(parseSettings(bytes) == groups, describe(bytes) + QStringLiteral(" twice"));

    const QByteArray withEntry = bytes + "\n[ports]\nCOM4=/dev/pmeter-fuzz\n";
    const SettingsGroups extended = parseSettings(withEntry);
    checkShape(extended, withEntry);
    if (!bytes.contains('"') && !bytes.contains('\\')) {
        FUZZ_CHECK(extended.value(QStringLiteral("ports")).value(QStringLiteral("COM4")) ==
                       QStringLiteral("/dev/pmeter-fuzz"),
                   describe(bytes) + QStringLiteral(" hides the entry after it"));
    }
    return 0;
}
