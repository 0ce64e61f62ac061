#pragma once

#include "protocol/commands.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One value of a list setting in both languages, as the window's list shows it.
struct SettingValueText
{
    QString russian;
    QString english;
};

// How a setting's value is typed besides its texts.
enum class ValueForm {
    Texts,      // only the value texts
    OnOff,      // a box: "on" or "1", "off" or "0"
    Gigahertz,  // a number in GHz with a point or a comma, "GHz" after it or not
    PowerOfTwo, // the count itself: 1, 2, 4, ...
    Decibels,   // a whole number of dB, "dB" after it or not
    Memory,     // "memory N" or N; 0 is the current input
};

// One setting of the instrument: the word the command line knows it by, its command letters,
// how a control's state becomes the argument byte, and a list's values by index. Adding a
// setting or a value is a row or a text of this table; the window's lists, the command line's
// set and its help read it.
struct InstrumentSetting
{
    Setting setting;
    const char *name; // "frequency", as `pmeter-cli set` takes it
    CommandLetters letters;
    ArgumentRule rule;
    ValueForm form;
    QList<SettingValueText> values; // by list index; none for a box
    const char *wanted;             // the values in a word, as a wrong value is told
    const char *help;               // the values as the command line's help explains them
};

// Every setting, in the order the command line lists them.
const QList<InstrumentSetting> &instrumentSettings();
const InstrumentSetting &instrumentSetting(Setting setting);
// The setting the command line's word names; nothing for a word no setting has.
const InstrumentSetting *instrumentSettingNamed(const QString &name);

// A list setting's value texts in one language, by index.
QStringList settingValueTexts(const InstrumentSetting &setting, bool russian);

// The control state a typed value names: a list index, or 1/0 for a box. A value's text in
// either language names it whatever its case, and so does the setting's own form (a number, a
// count, ...). Nothing for a value the setting does not have.
std::optional<int> parseSettingValue(const InstrumentSetting &setting, const QString &text);
