/*
 * Holds the table of the instrument's settings and turns typed text into the control state it
 * names. The table is built once, on the first call of instrumentSettings(), and is not changed
 * afterwards, so the rows that the two lookups hand out stay valid while the program runs.
 * parseSettingValue() compares the text with the row's value texts first and then tries the row's
 * form through the small parsers at the top. For counts, decibels and memories the number of value
 * texts is also the limit of what is accepted, so the two cannot drift apart.
 */
#include "protocol/instrumentsettings.h"

#include "platform/numconv.h"

#include <cmath>

namespace {

// 0,1 GHz, then 0,5 to 18,0 GHz in steps of 0,5, as the window's list has always shown them.
QList<SettingValueText> frequencyTexts()
{
    QList<SettingValueText> texts;
    for (int index = 0; index < SettingRange::FrequencyCount; ++index) {
        // The loop stays inside the list, so there is a value to dereference. Index 5 gives 25
        // tenths, split into 2 and 5 for "2,5GHz".
        const int tenths = *frequencyTenthsOfGHz(index);
        const QString number = QStringLiteral("%1,%2").arg(tenths / 10).arg(tenths % 10);
        texts.append({number + QStringLiteral("ГГц"), number + QStringLiteral("GHz")});
    }
    return texts;
}

// With powersOfTwo the loop counter is the exponent, so a count of 7 gives 1 to 64; otherwise the
// numbers run from 0 to count - 1.
QList<SettingValueText> numberTexts(int count, bool powersOfTwo)
{
    QList<SettingValueText> texts;
    for (int i = 0; i < count; ++i) {
        const QString number = QString::number(powersOfTwo ? 1 << i : i);
        texts.append({number, number});
    }
    return texts;
}

// Takes off the first suffix that matches, whatever its case, with the spaces before it: "2.5 ghz"
// leaves "2.5". A text without one is only trimmed.
QString withoutSuffix(const QString &value, const QStringList &suffixes)
{
    for (const QString &suffix : suffixes) {
        if (value.endsWith(suffix, Qt::CaseInsensitive))
            return value.left(value.size() - suffix.size()).trimmed();
    }
    return value.trimmed();
}

// A word that is neither gives nothing rather than 0, so that a typing mistake is not taken for
// "off".
std::optional<int> onOff(const QString &text)
{
    const QString v = text.toLower();
    if (v == QLatin1String("on") || v == QLatin1String("1"))
        return 1;
    if (v == QLatin1String("off") || v == QLatin1String("0"))
        return 0;
    return std::nullopt;
}

std::optional<int> frequencyOf(const QString &text)
{
    const std::optional<long double> ghz =
        typedDecimalValue(withoutSuffix(text, {QStringLiteral("GHz"), QStringLiteral("ГГц")}));
    if (!ghz)
        return std::nullopt;
    // Tenths make the list's values whole numbers: 2.5 becomes 25 and index 5, while 2.55 becomes
    // 25.5 and is refused. The tolerance absorbs the rounding error of a decimal fraction, and the
    // upper limit keeps very large numbers away from the conversion to int.
    const long double tenths = *ghz * 10;
    if (std::fabs(tenths - std::round(tenths)) >= 1e-6L || tenths >= 1000)
        return std::nullopt;
    return frequencyIndex(static_cast<int>(std::lround(tenths)));
}

std::optional<int> powerOfTwoOf(const QString &text, int count)
{
    const std::optional<int> value = wholeNumberValue(text);
    // Tries each power the list holds: with seven entries 16 gives index 4, while 3 and 128 match
    // none. A text that is no number ends the loop before its first pass.
    for (int index = 0; value && index < count; ++index) {
        if (*value == 1 << index)
            return index;
    }
    return std::nullopt;
}

// Checks the upper end only, and passes a missing value on as missing. The count itself is already
// outside: of 61 offsets, 60 is accepted and 61 refused.
std::optional<int> below(std::optional<int> value, int count)
{
    return value && *value < count ? value : std::nullopt;
}

// The word "memory" is optional and its six letters are cut off, so "memory2", "memory 2" and "2"
// all give 2. With four references a 4 is refused.
std::optional<int> memoryOf(const QString &text, int count)
{
    const QString v = text.toLower();
    return below(wholeNumberValue(v.startsWith(QLatin1String("memory")) ? v.mid(6).trimmed() : v),
                 count);
}

} // namespace

const QList<InstrumentSetting> &instrumentSettings()
{
    static const QList<InstrumentSetting> table{
        {Setting::FrequencyCorrection,
         "frequency",
         {'F', 'R'},
         ArgumentRule::Index,
         ValueForm::Gigahertz,
         frequencyTexts(),
         "0.1 or 0.5 to 18 GHz in steps of 0.5",
         "0.1, or 0.5 to 18 in steps of 0.5 (GHz; \"2.5\", \"2,5\" or \"2.5GHz\")"},
        {Setting::Averaging,
         "averaging",
         {'A', 'V'},
         ArgumentRule::CountOfIndex,
         ValueForm::PowerOfTwo,
         numberTexts(SettingRange::AveragingCount, true),
         "1, 2, 4, 8, 16, 32 or 64",
         "1, 2, 4, 8, 16, 32 or 64"},
        {Setting::Units,
         "units",
         {'M', 'G'},
         ArgumentRule::Index,
         ValueForm::Texts,
         {{QStringLiteral("дБ"), QStringLiteral("dB")},
          {QStringLiteral("дБм"), QStringLiteral("dBm")},
          {QStringLiteral("Вт"), QStringLiteral("W")}},
         "dB, dBm or W",
         "dB, dBm or W"},
        {Setting::AttenuationOffset,
         "offset",
         {'A', 'T'},
         ArgumentRule::Index,
         ValueForm::Decibels,
         numberTexts(SettingRange::OffsetCount, false),
         "0 to 60 (dB)",
         "attenuation offset, 0 to 60 (dB)"},
        {Setting::Reference,
         "reference",
         Command::Reference,
         ArgumentRule::Index,
         ValueForm::Memory,
         {{QStringLiteral("Текущего"), QStringLiteral("Current")},
          {QStringLiteral("Память 1"), QStringLiteral("Memory 1")},
          {QStringLiteral("Память 2"), QStringLiteral("Memory 2")},
          {QStringLiteral("Память 3"), QStringLiteral("Memory 3")}},
         "current or memory 1 to 3",
         "current, or memory 1, 2 or 3 (\"1\", \"memory2\")"},
        {Setting::Light,
         "light",
         {'L', 'I'},
         ArgumentRule::OnOff,
         ValueForm::OnOff,
         {},
         "on or off",
         "backlight"},
        {Setting::PeakHold,
         "peak-hold",
         {'P', 'H'},
         ArgumentRule::OnOff,
         ValueForm::OnOff,
         {},
         "on or off",
         "peak hold"},
        {Setting::PreAveraging,
         "preaveraging",
         {'O', 'D'},
         ArgumentRule::PreAveragingFlag,
         ValueForm::OnOff,
         {},
         "on or off",
         "pre-averaging"},
    };
    return table;
}

const InstrumentSetting &instrumentSetting(Setting setting)
{
    // Bound by reference, so that the returned row belongs to the static table and outlives this
    // call.
    const QList<InstrumentSetting> &table = instrumentSettings();
    for (const InstrumentSetting &row : table) {
        if (row.setting == setting)
            return row;
    }
    // Every setting has its row; the table test holds it so.
    return table.front();
}

// The name must match in case too, unlike a typed value: "Units" finds no row. The pointer is into
// the static table and is not the caller's to delete.
const InstrumentSetting *instrumentSettingNamed(const QString &name)
{
    for (const InstrumentSetting &row : instrumentSettings()) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

QStringList settingValueTexts(const InstrumentSetting &setting, bool russian)
{
    QStringList texts;
    for (const SettingValueText &value : setting.values)
        texts.append(russian ? value.russian : value.english);
    return texts;
}

std::optional<int> parseSettingValue(const InstrumentSetting &setting, const QString &text)
{
    // The position of a matching text is the control state itself: "dbm" gives 1 for the units.
    // The forms below add spellings that the texts lack, such as "12 dB" for an offset. A box has
    // no texts and goes straight to its form.
    for (int index = 0; index < setting.values.size(); ++index) {
        const SettingValueText &value = setting.values.at(index);
        if (text.compare(value.russian, Qt::CaseInsensitive) == 0 ||
            text.compare(value.english, Qt::CaseInsensitive) == 0)
            return index;
    }
    const int count = int(setting.values.size());
    switch (setting.form) {
    case ValueForm::Texts:
        return std::nullopt;
    case ValueForm::OnOff:
        return onOff(text);
    case ValueForm::Gigahertz:
        return frequencyOf(text);
    case ValueForm::PowerOfTwo:
        return powerOfTwoOf(text, count);
    case ValueForm::Decibels:
        return below(
            wholeNumberValue(withoutSuffix(text, {QStringLiteral("dB"), QStringLiteral("дБ")})),
            count);
    case ValueForm::Memory:
        return memoryOf(text, count);
    }
    return std::nullopt;
}
