// The instrument's settings table: each setting's word and command letters, its values' texts in
// both languages read back by the parser, and the typed forms the command line takes.
#include "platform/numconv.h"
#include "protocol/instrumentsettings.h"
#include "testmain.h"

#include <QSet>
#include <QTest>

// Lets QTest carry a Setting in a data column: rows_data() stores one with addColumn<Setting> and
// rows() takes it back with QFETCH.
Q_DECLARE_METATYPE(Setting)

namespace {

// Joins the two letters in sending order, so that they compare with a literal such as "FR" and can
// be an element of a QSet. Swapped letters would give "RF" and fail the comparison.
QByteArray lettersOf(CommandLetters letters)
{
    QByteArray bytes;
    bytes.append(char(letters.first));
    bytes.append(char(letters.second));
    return bytes;
}

} // namespace

// Two of the tests are table-driven: rows() checks each setting's entry against rows_data(),
// typedValues() checks what the parser makes of typed text. everySettingHasOneRow() guards the
// table as a whole, so a ninth setting needs its counts changed and a new row in rows_data().
class TestSettingsTable : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void everySettingHasOneRow();
    void typedValues_data();
    void typedValues();
};

void TestSettingsTable::rows_data()
{
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<QByteArray>("letters");
    QTest::addColumn<int>("values");
    QTest::addColumn<QString>("lastRussian");
    QTest::addColumn<QString>("lastEnglish");

    // Each tag is the setting's command-line name, which rows() looks up, so a tag can't be
    // reworded freely. The count and the last value's texts together pin both ends of the list: 37
    // frequencies with index 36 at 18,0, or 7 averagings with index 6 at 64.
    QTest::newRow("frequency") << Setting::FrequencyCorrection << QByteArray("FR") << 37
                               << QStringLiteral("18,0ГГц") << QStringLiteral("18,0GHz");
    QTest::newRow("averaging") << Setting::Averaging << QByteArray("AV") << 7
                               << QStringLiteral("64") << QStringLiteral("64");
    QTest::newRow("units") << Setting::Units << QByteArray("MG") << 3 << QStringLiteral("Вт")
                           << QStringLiteral("W");
    QTest::newRow("offset") << Setting::AttenuationOffset << QByteArray("AT") << 61
                            << QStringLiteral("60") << QStringLiteral("60");
    QTest::newRow("reference") << Setting::Reference << QByteArray("RM") << 4
                               << QStringLiteral("Память 3") << QStringLiteral("Memory 3");
    // The on/off settings keep no value texts, so their count is 0 and the two empty strings are
    // never compared.
    QTest::newRow("light") << Setting::Light << QByteArray("LI") << 0 << QString() << QString();
    QTest::newRow("peak-hold") << Setting::PeakHold << QByteArray("PH") << 0 << QString()
                               << QString();
    QTest::newRow("preaveraging") << Setting::PreAveraging << QByteArray("OD") << 0 << QString()
                                  << QString();
}

void TestSettingsTable::rows()
{
    QFETCH(Setting, setting);
    QFETCH(QByteArray, letters);
    QFETCH(int, values);

    const InstrumentSetting *row =
        instrumentSettingNamed(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(row);
    QVERIFY(row->setting == setting);
    // The addresses are compared, not the contents: looking up by name and by enumerator must lead
    // to the same table entry.
    QCOMPARE(&instrumentSetting(setting), row);
    QCOMPARE(lettersOf(row->letters), letters);
    QCOMPARE(row->values.size(), values);
    // constLast() must not be called on an empty list, which is what the on/off settings have.
    if (values > 0) {
        QTEST(row->values.constLast().russian, "lastRussian");
        QTEST(row->values.constLast().english, "lastEnglish");
    }

    // Every value's text, in either language and in any case, names its own index.
    for (int index = 0; index < row->values.size(); ++index) {
        const SettingValueText &value = row->values.at(index);
        // Upper-casing the English and lower-casing the Russian text tries case folding in both
        // alphabets. The loop also rules out two values with the same text, since the later one
        // would be read back as the earlier index.
        for (const QString &text :
             {value.russian, value.english, value.english.toUpper(), value.russian.toLower()}) {
            QVERIFY2(parseSettingValue(*row, text) == index,
                     qPrintable(QStringLiteral("%1 is not index %2").arg(text).arg(index)));
        }
    }
    QCOMPARE(settingValueTexts(*row, true).size(), values);
    QCOMPARE(settingValueTexts(*row, false).size(), values);
    QCOMPARE(parseSettingValue(*row, QStringLiteral("nothing")), std::nullopt);
}

void TestSettingsTable::everySettingHasOneRow()
{
    // Sets drop duplicates, so eight rows that leave eight elements in each set prove that no
    // setting and no pair of command letters occurs twice.
    QSet<int> settings;
    QSet<QByteArray> letters;
    for (const InstrumentSetting &row : instrumentSettings()) {
        settings.insert(int(row.setting));
        letters.insert(lettersOf(row.letters));
    }
    QCOMPARE(instrumentSettings().size(), 8);
    QCOMPARE(settings.size(), 8);
    QCOMPARE(letters.size(), 8);
    // An unknown name gives a null pointer. Names, unlike value texts, are matched with their
    // case: "frequency" is found, "Frequency" is not.
    QCOMPARE(instrumentSettingNamed(QStringLiteral("auto-power")), nullptr);
    QCOMPARE(instrumentSettingNamed(QStringLiteral("Frequency")), nullptr);
}

void TestSettingsTable::typedValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state"); // -1: not taken

    // The expected state is the value's index, not the number typed: 2.5 GHz is index 5, 18 GHz is
    // index 36 and an averaging of 8 is index 3. A number between two steps, such as 0.3 or
    // 2.5001, is refused and not rounded.
    const struct
    {
        const char *name;
        const char *text;
        int state;
    } rows[] = {
        {"frequency", "2.5", 5},
        {"frequency", "2,5", 5},
        {"frequency", "2.5GHz", 5},
        {"frequency", " 18 ггц", 36},
        {"frequency", "0.1", 0},
        {"frequency", "0.3", -1},
        {"frequency", "18.5", -1},
        {"frequency", "2.5001", -1},
        {"averaging", "8", 3},
        {"averaging", "08", 3},
        {"averaging", "3", -1},
        {"averaging", "128", -1},
        {"averaging", "+8", -1},
        {"units", "dbm", 1},
        {"units", "ДБМ", 1},
        {"units", " dB", -1},
        {"offset", "60dB", 60},
        {"offset", "12 дБ", 12},
        {"offset", "61", -1},
        {"offset", "-1", -1},
        {"reference", "current", 0},
        {"reference", "memory2", 2},
        {"reference", "Memory 3", 3},
        {"reference", "1", 1},
        {"reference", "0", 0},
        {"reference", "memory 4", -1},
        {"reference", "текущего", 0},
        {"light", "ON", 1},
        {"light", "0", 0},
        {"light", "yes", -1},
        {"preaveraging", "off", 0},
        {"peak-hold", "1", 1},
    };
    for (const auto &row : rows)
        QTest::addRow("%s %s", row.name, row.text)
            << QString::fromLatin1(row.name) << QString::fromUtf8(row.text) << row.state;
}

void TestSettingsTable::typedValues()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, state);
    // The separator is set to a comma, yet the rows expect "2.5" and "2,5" to give the same index:
    // typed values take either sign.
    setDecimalSeparator(QLatin1Char(','));
    const InstrumentSetting *row = instrumentSettingNamed(name);
    QVERIFY(row);
    const std::optional<int> parsed = parseSettingValue(*row, text);
    // An index is never negative, so -1 can stand for "no value" in the comparison.
    QCOMPARE(parsed.value_or(-1), state);
}

PMETER_TEST_MAIN(TestSettingsTable)
#include "test_settingstable.moc"
