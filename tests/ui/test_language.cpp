// The interface language switch end to end: captions of both windows, the three lists with
// their selections, and the language command as the virtual instrument receives it.
#include "programtest.h"
#include "testmain.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdint>
#include <functional>
#include <memory>

namespace {

const QByteArray kStatusRequest("ST\0", 3);
// The device list's text when no converter is found. It is in Russian and must stay so after the
// switch to English.
const QString kNoConverter = QStringLiteral("Устройство не обнаружено");
// The log window's interval label ends in a Latin "c" in both of its Russian forms.
const QString kInterval = QStringLiteral("Интервал, ") + QLatin1Char('c');

// The argument is sent as a raw byte, not as a digit: 1 for English gives 4C 47 01, and 0 for
// Russian gives 4C 47 00. The zero byte is part of the frame, so its length is three in both
// cases.
QByteArray languageFrame(int argument)
{
    return QByteArray("LG", 2) + char(argument);
}

// The item texts from top to bottom, so comparing two results checks order and number as well as
// wording.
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
    // A function rather than a stored text, because the caption has to be read after each switch.
    std::function<QString()> read;
    // Kept apart from the Russian text because the two may differ: the interval label starts with
    // a space at first and has none once the program has been switched back.
    QString design;
    QString english;
    QString russian;
};

// Builds the table of captions for both windows. The readers hold references to the controls and
// the log window, so the table must not outlive them; captionLines() builds a new one for each
// call.
QList<Caption> captions(const MainWindowControls &main, LogWindow &log)
{
    // For texts that the switch must leave alone, so one text stands for all three phases.
    const auto same = [](const char *name, std::function<QString()> read, const QString &text) {
        return Caption{name, std::move(read), text, text, text};
    };
    // For captions that come back to their first text. The arguments are Russian, then English,
    // while Caption takes design, English, Russian; hence the Russian text is passed twice.
    const auto both = [](const char *name, std::function<QString()> read, const QString &russian,
                         const QString &english) {
        return Caption{name, std::move(read), russian, english, russian};
    };
    // The language item names the language it switches to, so it reads "English" while the
    // interface is Russian. The interval label is written out in full because neither helper can
    // express its three different texts. The entries at the end, from the main window's title on,
    // must not change at all.
    return {
        both(
            "main window continuousBox", [&main] { return main.continuousBox->text(); },
            "Непрерывно", "AutoPower"),
        both(
            "main window connectBox", [&main] { return main.connectBox->text(); },
            "Установить связь", "Connect"),
        both(
            "main window preaveragingBox", [&main] { return main.preaveragingBox->text(); }, "ССПУ",
            "Preaveraging"),
        both(
            "main window unitsLabel", [&main] { return main.unitsLabel->text(); }, "Единицы изм-я",
            "dB/mW Setup"),
        both(
            "main window referenceLabel", [&main] { return main.referenceLabel->text(); },
            "Относительно:", "Relative to"),
        both(
            "main window powerButton", [&main] { return main.powerButton->text(); }, "Мощность",
            "Power"),
        both(
            "main window autoDetectAction", [&main] { return main.autoDetectAction->text(); },
            "АвтоПоиск", "AutoDetect"),
        both(
            "main window languageAction", [&main] { return main.languageAction->text(); },
            "English", "Русский"),
        both(
            "main window logWindowAction", [&main] { return main.logWindowAction->text(); },
            "Протокол", "Log file"),
        both(
            "main window memoryMenu", [&main] { return main.memoryMenu->title(); }, "Память",
            "Memory"),
        both(
            "main window storeMenu", [&main] { return main.storeMenu->title(); },
            "Сохранить в:", "Save to"),
        both(
            "main window storeSlot3Action", [&main] { return main.storeSlot3Action->text(); },
            "Память 3", "Memory 3"),
        both(
            "log window identificationBox", [&log] { return log.identificationBox->text(); },
            "Добавить информацию о приборе", "Add instruments ID"),
        both(
            "log window saveToFileBox", [&log] { return log.saveToFileBox->text(); },
            "Сохранять в файл:", "Save As:"),
        both(
            "log window lowerAlarmBox", [&log] { return log.lowerAlarmBox->text(); }, "Тревога",
            "Alarm"),
        both(
            "log window lowerLabel", [&log] { return log.lowerLabel->text(); }, "Если <", "If <"),
        Caption{"log window intervalLabel", [&log] { return log.intervalLabel->text(); },
                QLatin1Char(' ') + kInterval, "Period, s", kInterval},
        same(
            "main window title", [&main] { return main.window().windowTitle(); },
            "Измеритель мощности СВЧ"),
        same(
            "log window title", [&log] { return log.windowTitle(); }, "Протоколирование"),
        same(
            "main window readingDisplay", [&main] { return main.readingDisplay->text(); },
            "989,9мкВт"),
        same(
            "main window preaveragingBox tooltip",
            [&main] { return main.preaveragingBox->toolTip(); },
            "Считывание С Предварительным Усреднением"),
        same(
            "log window minMaxBox", [&log] { return log.minMaxBox->text(); }, "Min/Max"),
    };
}

// Design is the state before any switch, Russian the state after switching there and back.
enum class Phase { Design, English, Russian };

// "name: text" lines, so that a mismatch names its control.
QStringList captionLines(const MainWindowControls &main, LogWindow &log, Phase phase, bool expected)
{
    // With `expected` false the lines are read from the live controls and the phase plays no part;
    // with it true they come from the table. Both go through the table in the same order, so the
    // two lists match line by line.
    QStringList lines;
    for (const Caption &caption : captions(main, log)) {
        const QString text = !expected                 ? caption.read()
                             : phase == Phase::Design  ? caption.design
                             : phase == Phase::English ? caption.english
                                                       : caption.russian;
        lines.append(QLatin1String(caption.name) + QStringLiteral(": ") + text);
    }
    return lines;
}

// The captions of `window` that its controls cut, as "name: text (needs n px, has m)". What counts
// is the ink: the blank after the last letter may be cut.
QStringList cutCaptions(const QWidget &window)
{
    // Goes through check boxes, push buttons and labels at any depth, works out for each the width
    // left for its text, and collects those whose caption is wider. An empty result means that
    // everything fits.
    QStringList cut;
    const auto check = [&cut](const QWidget *control, const QString &text, int room) {
        const QRect ink = control->fontMetrics().tightBoundingRect(text);
        // The right edge of the ink, measured from where the text starts. Ink that begins at 2 and
        // is 50 wide needs 52 px; its width alone would be 2 px short.
        const int needed = ink.x() + ink.width();
        // A caption that needs exactly the room it has still fits.
        if (needed > room) {
            cut.append(QStringLiteral("%1: %2 (needs %3 px, has %4)")
                           .arg(control->objectName(), text)
                           .arg(needed)
                           .arg(room));
        }
    };
    for (const QCheckBox *box : window.findChildren<QCheckBox *>()) {
        QStyleOptionButton option;
        option.initFrom(box);
        // initFrom() copies only what widgets have in common, such as state and rectangle, so the
        // text is set separately.
        option.text = box->text();
        check(box, box->text(),
              box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width());
    }
    for (const QPushButton *button : window.findChildren<QPushButton *>()) {
        // The style's margin is taken off on both sides of the button, so with a margin of 4 a
        // button 80 px wide leaves 72 px for its caption.
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        check(button, button->text(), button->width() - 2 * margin);
    }
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        // Labels without text are skipped, as they have nothing to cut. For the others
        // contentsRect() already leaves out frame and margins.
        if (!label->text().isEmpty())
            check(label, label->text(), label->contentsRect().width());
    }
    return cut;
}

} // namespace

// Each test gets a new program that starts in Russian and is not connected. Tests that need the
// link call connect() themselves, and frames sent to the instrument are checked through
// takeFrames(), which also empties the record.
class TestLanguage : public ProgramTest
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
    void captionsFitTheirControls_data();
    void captionsFitTheirControls();
};

void TestLanguage::captionsSwitchThereAndBack()
{
    // The live texts come first and the table's second. Each comparison covers the whole set of
    // captions, and the mismatch it reports names the control.
    QCOMPARE(captionLines(controls(), logWindow(), Phase::Design, false),
             captionLines(controls(), logWindow(), Phase::Design, true));
    controls().languageAction->trigger();
    QCOMPARE(captionLines(controls(), logWindow(), Phase::English, false),
             captionLines(controls(), logWindow(), Phase::English, true));
    controls().languageAction->trigger();
    QCOMPARE(captionLines(controls(), logWindow(), Phase::Russian, false),
             captionLines(controls(), logWindow(), Phase::Russian, true));
}

void TestLanguage::listsSwitchBeforeAnyConnectAndNothingIsSent()
{
    // Copies taken before the switch, to show afterwards that these three lists were left as they
    // were.
    const QStringList averaging = itemsOf(controls().averagingList);
    const QStringList offsets = itemsOf(controls().offsetList);
    const QStringList ports = itemsOf(controls().portList);

    controls().languageAction->trigger();

    QCOMPARE(itemsOf(controls().referenceList),
             QStringList({"Current", "Memory 1", "Memory 2", "Memory 3"}));
    QCOMPARE(itemsOf(controls().unitsList), QStringList({"dB", "dBm", "W"}));
    const QStringList frequencies = itemsOf(controls().frequencyList);
    // One item for 0.1 GHz, then 0.5 to 18.0 GHz in steps of 0.5, which makes 1 + 36 = 37.
    QCOMPARE(frequencies.size(), 37);
    // The unit changes with the language but the decimal comma stays, in English too.
    QCOMPARE(frequencies.mid(0, 4), QStringList({"0,1GHz", "0,5GHz", "1,0GHz", "1,5GHz"}));
    QCOMPARE(frequencies.constLast(), QStringLiteral("18,0GHz"));
    QCOMPARE(controls().referenceList->currentText(), QStringLiteral("Current"));
    QCOMPARE(controls().unitsList->currentText(), QStringLiteral("dB"));
    QCOMPARE(controls().frequencyList->currentText(), QStringLiteral("0,1GHz"));
    // The log window's threshold labels repeat the selected unit, so they have to follow when the
    // units list is translated.
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("dB  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), QStringLiteral("dB  ->"));

    // Not switched.
    QCOMPARE(itemsOf(controls().averagingList), averaging);
    QCOMPARE(controls().averagingList->currentText(), QStringLiteral("1"));
    QCOMPARE(itemsOf(controls().offsetList), offsets);
    QCOMPARE(itemsOf(controls().portList), ports);
    QCOMPARE(controls().deviceList->currentText(), kNoConverter);

    controls().languageAction->trigger();
    QCOMPARE(itemsOf(controls().unitsList), QStringList({"дБ", "дБм", "Вт"}));
    QCOMPARE(itemsOf(controls().frequencyList).constLast(), QStringLiteral("18,0ГГц"));
    QCOMPARE(controls().referenceList->currentText(), QStringLiteral("Текущего"));

    QVERIFY(m_program->dialogs.entries.isEmpty());
    // Without a connection the switches must stay local: no frame is sent and, as checked above,
    // no message appears.
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{});
}

void TestLanguage::selectionsKeptByPositionAndLanguageSent()
{
    m_program->connect();
    ProgramFixture::pick(controls().referenceList,
                         2); // sets the units list back to its first item
    // Must come after the reference pick, which would otherwise undo it.
    ProgramFixture::pick(controls().unitsList, 1);
    // Item 0 is 0.1 GHz and item n above it is n * 0.5 GHz, so item 7 is 3.5 GHz.
    ProgramFixture::pick(controls().frequencyList, 7);
    QCOMPARE(controls().frequencyList->currentText(), QStringLiteral("3,5ГГц"));
    // Discards the frames of connecting and of the three picks, so the next call returns just what
    // the language switch sends.
    m_program->takeFrames();

    controls().languageAction->trigger();

    // Exactly one frame: translating the lists must not count as new selections and send those
    // settings again.
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{languageFrame(1)});
    // Shows that the instrument took the command, not merely that bytes were sent.
    QCOMPARE(int(sim().state().language), 1);
    QCOMPARE(controls().referenceList->currentText(), QStringLiteral("Memory 2"));
    QCOMPARE(controls().referenceList->currentIndex(), 2);
    QCOMPARE(controls().unitsList->currentText(), QStringLiteral("dBm"));
    QCOMPARE(controls().unitsList->currentIndex(), 1);
    QCOMPARE(controls().frequencyList->currentText(), QStringLiteral("3,5GHz"));
    QCOMPARE(controls().frequencyList->currentIndex(), 7);
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("dBm  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), QStringLiteral("dBm  ->"));

    controls().languageAction->trigger();

    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{languageFrame(0)});
    QCOMPARE(controls().referenceList->currentText(), QStringLiteral("Память 2"));
    QCOMPARE(controls().unitsList->currentText(), QStringLiteral("дБм"));
    QCOMPARE(controls().frequencyList->currentText(), QStringLiteral("3,5ГГц"));
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(controls().languageAction->text(), QStringLiteral("English"));
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

// The numbers are keys for choosing the list in the test. It tests for 7 and 2 and takes the
// frequency list for anything else, so a new row needs its own branch there.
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
    ComboBox *const typed = list == 7   ? controls().referenceList
                            : list == 2 ? controls().unitsList
                                        : controls().frequencyList;
    m_program->connect();
    // Text that matches no item leaves the list without a selection, but with the typed text still
    // showing.
    ProgramFixture::typeInto(typed, QStringLiteral("xyz"));
    QCOMPARE(typed->currentIndex(), -1);
    QCOMPARE(typed->currentText(), QStringLiteral("xyz"));

    controls().languageAction->trigger();

    QCOMPARE(typed->currentIndex(), -1);
    // With no position to restore, the switch must neither select an item nor keep the typed text.
    QCOMPARE(typed->currentText(), QString());
    // Computed from the units list because the rows differ: where that list lost its selection the
    // label is just "  ->", in the other rows the unit stands in front.
    QCOMPARE(logWindow().upperUnitsLabel->text(),
             controls().unitsList->currentText() + QStringLiteral("  ->"));
}

void TestLanguage::portThatCannotBeOpenedDoesNotStopTheSwitch()
{
    m_program->connect();
    // Picked while the link still works, so that a selection other than the first can be followed
    // through the failing switch.
    ProgramFixture::pick(controls().unitsList, 1);
    m_program->sim.stop(); // the line is gone: the next open fails

    controls().languageAction->trigger();

    // One message, and it is still in Russian although the switch is to English.
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Устройство не подключено")});
    // The failed attempt also clears the connection box, while the checks below show that
    // captions, lists and log labels were translated all the same.
    QVERIFY(!controls().connectBox->isChecked());
    QCOMPARE(controls().languageAction->text(), QStringLiteral("Русский"));
    QCOMPARE(controls().unitsList->currentText(), QStringLiteral("dBm"));
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("dBm  ->"));
}

void TestLanguage::captionsFitTheirControls_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Russian") << false;
    QTest::newRow("English") << true;
}

void TestLanguage::captionsFitTheirControls()
{
    QFETCH(bool, english);
    // A new program starts in Russian, so the Russian row needs no switch.
    if (english)
        controls().languageAction->trigger();
    // Both windows are shown before measuring, so that the widths are those of controls laid out
    // on screen.
    mainWindow().show();
    logWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(&logWindow()));
    // Joined into one string so that a failure prints each cut caption with its widths, not just
    // their number.
    QCOMPARE(cutCaptions(mainWindow()).join(QLatin1Char('|')), QString());
    QCOMPARE(cutCaptions(logWindow()).join(QLatin1Char('|')), QString());
}

PMETER_TEST_MAIN(TestLanguage)
#include "test_language.moc"
