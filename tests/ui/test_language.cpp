// The interface language switch end to end: captions of both windows, the three lists with
// their selections, and the language command as the virtual instrument receives it.
#include "programfixture.h"
#include "testmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>

namespace {

const QByteArray kStatusRequest("ST\0", 3);
const QString kNoConverter = QStringLiteral("Устройство не обнаружено");
// The log window's interval label ends in a Latin "c" in both of its Russian forms.
const QString kInterval = QStringLiteral("Интервал, ") + QLatin1Char('c');

QByteArray languageFrame(int argument)
{
    return QByteArray("LG", 2) + char(argument);
}

QStringList itemsOf(const ComboBox *list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items.append(list->itemText(i));
    return items;
}

// One caption as the operator sees it, with the three texts it goes through: at start, after
// the switch to English and after the switch back.
struct Caption
{
    const char *name;
    std::function<QString()> read;
    QString design;
    QString english;
    QString russian;
};

QList<Caption> captions()
{
    const auto same = [](const char *name, std::function<QString()> read, const QString &text) {
        return Caption{name, std::move(read), text, text, text};
    };
    const auto both = [](const char *name, std::function<QString()> read, const QString &russian,
                         const QString &english) {
        return Caption{name, std::move(read), russian, english, russian};
    };
    return {
        both(
            "fVarnel CheckBox1", [] { return fVarnel->CheckBox1->text(); }, "Непрерывно",
            "AutoPower"),
        both(
            "fVarnel CheckBox2", [] { return fVarnel->CheckBox2->text(); }, "Установить связь",
            "Connect"),
        both(
            "fVarnel CheckBox4", [] { return fVarnel->CheckBox4->text(); }, "ССПУ", "Preaveraging"),
        both(
            "fVarnel Label2", [] { return fVarnel->Label2->text(); }, "Единицы изм-я",
            "dB/mW Setup"),
        both(
            "fVarnel Label5", [] { return fVarnel->Label5->text(); },
            "Относительно:", "Relative to"),
        both(
            "fVarnel Button2", [] { return fVarnel->Button2->text(); }, "Мощность", "Power"),
        both(
            "fVarnel AutoDetect1", [] { return fVarnel->AutoDetect1->text(); }, "АвтоПоиск",
            "AutoDetect"),
        both(
            "fVarnel English1", [] { return fVarnel->English1->text(); }, "English", "Русский"),
        both(
            "fVarnel N1", [] { return fVarnel->N1->text(); }, "Протокол", "Log file"),
        both(
            "fVarnel N2", [] { return fVarnel->N2->title(); }, "Память", "Memory"),
        both(
            "fVarnel N3", [] { return fVarnel->N3->title(); }, "Сохранить в:", "Save to"),
        both(
            "fVarnel N31", [] { return fVarnel->N31->text(); }, "Память 3", "Memory 3"),
        both(
            "Form1 CheckBox5", [] { return Form1->CheckBox5->text(); },
            "Добавить информацию о приборе", "Add instruments ID"),
        both(
            "Form1 CheckBox6", [] { return Form1->CheckBox6->text(); },
            "Сохранять в файл:", "Save As:"),
        both(
            "Form1 CheckBox9", [] { return Form1->CheckBox9->text(); }, "Тревога", "Alarm"),
        both(
            "Form1 Label3", [] { return Form1->Label3->text(); }, "Если <", "If <"),
        Caption{"Form1 Label1", [] { return Form1->Label1->text(); }, QLatin1Char(' ') + kInterval,
                "Period, s", kInterval},
        same(
            "fVarnel title", [] { return fVarnel->windowTitle(); }, "Измеритель мощности СВЧ"),
        same(
            "Form1 title", [] { return Form1->windowTitle(); }, "Протоколирование"),
        same(
            "fVarnel Edit1", [] { return fVarnel->Edit1->text(); }, "989,9мкВт"),
        same(
            "fVarnel CheckBox4 tooltip", [] { return fVarnel->CheckBox4->toolTip(); },
            "Считывание С Предварительным Усреднением"),
        same(
            "Form1 CheckBox7", [] { return Form1->CheckBox7->text(); }, "Min/Max"),
    };
}

enum class Phase { Design, English, Russian };

// "name: text" lines, so that a mismatch names its control.
QStringList captionLines(Phase phase, bool expected)
{
    QStringList lines;
    for (const Caption &caption : captions()) {
        const QString text = !expected                 ? caption.read()
                             : phase == Phase::Design  ? caption.design
                             : phase == Phase::English ? caption.english
                                                       : caption.russian;
        lines.append(QLatin1String(caption.name) + QStringLiteral(": ") + text);
    }
    return lines;
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_program = std::make_unique<ProgramFixture>(); }
    void cleanup() { m_program.reset(); }

    void captionsSwitchThereAndBack();
    void listsSwitchBeforeAnyConnectAndNothingIsSent();
    void selectionsKeptByPositionAndLanguageSent();
    void listWithNoSelectionShowsAnEmptyText_data();
    void listWithNoSelectionShowsAnEmptyText();
    void portThatCannotBeOpenedDoesNotStopTheSwitch();

private:
    VirtualInstrument &sim() { return m_program->sim; }

    std::unique_ptr<ProgramFixture> m_program;
};

void TestLanguage::captionsSwitchThereAndBack()
{
    QCOMPARE(captionLines(Phase::Design, false), captionLines(Phase::Design, true));
    fVarnel->English1->trigger();
    QCOMPARE(captionLines(Phase::English, false), captionLines(Phase::English, true));
    fVarnel->English1->trigger();
    QCOMPARE(captionLines(Phase::Russian, false), captionLines(Phase::Russian, true));
}

void TestLanguage::listsSwitchBeforeAnyConnectAndNothingIsSent()
{
    const QStringList averaging = itemsOf(fVarnel->ComboBox3);
    const QStringList offsets = itemsOf(fVarnel->ComboBox4);
    const QStringList ports = itemsOf(fVarnel->ComboBox5);

    fVarnel->English1->trigger();

    QCOMPARE(itemsOf(fVarnel->ComboBox7),
             QStringList({"Current", "Memory 1", "Memory 2", "Memory 3"}));
    QCOMPARE(itemsOf(fVarnel->ComboBox2), QStringList({"dB", "dBm", "W"}));
    const QStringList frequencies = itemsOf(fVarnel->ComboBox1);
    QCOMPARE(frequencies.size(), 37);
    QCOMPARE(frequencies.mid(0, 4), QStringList({"0,1GHz", "0,5GHz", "1,0GHz", "1,5GHz"}));
    QCOMPARE(frequencies.constLast(), QStringLiteral("18,0GHz"));
    QCOMPARE(fVarnel->ComboBox7->currentText(), QStringLiteral("Current"));
    QCOMPARE(fVarnel->ComboBox2->currentText(), QStringLiteral("dB"));
    QCOMPARE(fVarnel->ComboBox1->currentText(), QStringLiteral("0,1GHz"));
    QCOMPARE(Form1->Label4->text(), QStringLiteral("dB  ->"));
    QCOMPARE(Form1->Label5->text(), QStringLiteral("dB  ->"));

    // Not switched.
    QCOMPARE(itemsOf(fVarnel->ComboBox3), averaging);
    QCOMPARE(fVarnel->ComboBox3->currentText(), QStringLiteral("1"));
    QCOMPARE(itemsOf(fVarnel->ComboBox4), offsets);
    QCOMPARE(itemsOf(fVarnel->ComboBox5), ports);
    QCOMPARE(fVarnel->ComboBox6->currentText(), kNoConverter);

    fVarnel->English1->trigger();
    QCOMPARE(itemsOf(fVarnel->ComboBox2), QStringList({"дБ", "дБм", "Вт"}));
    QCOMPARE(itemsOf(fVarnel->ComboBox1).constLast(), QStringLiteral("18,0ГГц"));
    QCOMPARE(fVarnel->ComboBox7->currentText(), QStringLiteral("Текущего"));

    QVERIFY(m_program->dialogs.entries.isEmpty());
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{});
}

void TestLanguage::selectionsKeptByPositionAndLanguageSent()
{
    m_program->connect();
    ProgramFixture::pick(fVarnel->ComboBox7, 2); // sets the units list back to its first item
    ProgramFixture::pick(fVarnel->ComboBox2, 1);
    ProgramFixture::pick(fVarnel->ComboBox1, 7);
    QCOMPARE(fVarnel->ComboBox1->currentText(), QStringLiteral("3,5ГГц"));
    m_program->takeFrames();

    fVarnel->English1->trigger();

    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{languageFrame(1)});
    QCOMPARE(int(sim().state().language), 1);
    QCOMPARE(fVarnel->ComboBox7->currentText(), QStringLiteral("Memory 2"));
    QCOMPARE(fVarnel->ComboBox7->currentIndex(), 2);
    QCOMPARE(fVarnel->ComboBox2->currentText(), QStringLiteral("dBm"));
    QCOMPARE(fVarnel->ComboBox2->currentIndex(), 1);
    QCOMPARE(fVarnel->ComboBox1->currentText(), QStringLiteral("3,5GHz"));
    QCOMPARE(fVarnel->ComboBox1->currentIndex(), 7);
    QCOMPARE(Form1->Label4->text(), QStringLiteral("dBm  ->"));
    QCOMPARE(Form1->Label5->text(), QStringLiteral("dBm  ->"));

    fVarnel->English1->trigger();

    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{languageFrame(0)});
    QCOMPARE(fVarnel->ComboBox7->currentText(), QStringLiteral("Память 2"));
    QCOMPARE(fVarnel->ComboBox2->currentText(), QStringLiteral("дБм"));
    QCOMPARE(fVarnel->ComboBox1->currentText(), QStringLiteral("3,5ГГц"));
    QCOMPARE(Form1->Label4->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(fVarnel->English1->text(), QStringLiteral("English"));
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

void TestLanguage::listWithNoSelectionShowsAnEmptyText_data()
{
    QTest::addColumn<int>("list"); // the number in the list's name
    QTest::newRow("reference") << 7;
    QTest::newRow("units") << 2;
    QTest::newRow("frequency") << 1;
}

void TestLanguage::listWithNoSelectionShowsAnEmptyText()
{
    QFETCH(int, list);
    ComboBox *const typed = list == 7   ? fVarnel->ComboBox7
                            : list == 2 ? fVarnel->ComboBox2
                                        : fVarnel->ComboBox1;
    m_program->connect();
    ProgramFixture::typeInto(typed, QStringLiteral("xyz"));
    QCOMPARE(typed->currentIndex(), -1);
    QCOMPARE(typed->currentText(), QStringLiteral("xyz"));

    fVarnel->English1->trigger();

    QCOMPARE(typed->currentIndex(), -1);
    QCOMPARE(typed->currentText(), QString());
    QCOMPARE(Form1->Label4->text(), fVarnel->ComboBox2->currentText() + QStringLiteral("  ->"));
}

void TestLanguage::portThatCannotBeOpenedDoesNotStopTheSwitch()
{
    m_program->connect();
    ProgramFixture::pick(fVarnel->ComboBox2, 1);
    m_program->config.set(QStringLiteral("ports/COM4"), QStringLiteral("/dev/pmeter-no-such-port"));

    fVarnel->English1->trigger();

    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Устройство не подключено")});
    QVERIFY(!fVarnel->CheckBox2->isChecked());
    QCOMPARE(fVarnel->English1->text(), QStringLiteral("Русский"));
    QCOMPARE(fVarnel->ComboBox2->currentText(), QStringLiteral("dBm"));
    QCOMPARE(Form1->Label4->text(), QStringLiteral("dBm  ->"));
}

PMETER_TEST_MAIN(TestLanguage)
#include "test_language.moc"
