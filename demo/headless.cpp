// The demo session without a display: the program's own windows on the offscreen platform,
// driven through a connect, a few readings and a run of continuous measurement into a log file
// against the virtual instrument. Leaves pictures of both windows and the log file in the
// folder given on the command line; exits non-zero with the reason when the session failed.
#include "app/application.h"
#include "app/programwindows.h"
#include "log/logwindow.h"
#include "log/measurementlog.h"
#include "mainwindowcontrols.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/numconv.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "ui/graphstatisticsdialog.h"
#include "ui/linkstatisticsdialog.h"
#include "ui/mainwindow.h"
#include "virtualinstrument.h"
#include "widgets/checkbox.h"
#include "widgets/combobox.h"
#include "widgets/dialogs.h"
#include "widgets/performancegraph.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <QTextStream>
#include <QWheelEvent>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Nobody is there to close a box: each one is printed and counts as closed at once.
class PrintingDialogs final : public Dialogs
{
public:
    void show(Kind, const QString &text, const QString &caption) override
    {
        out() << "  box \"" << caption << "\": " << text << Qt::endl;
        shown.append(text);
    }
    std::optional<QString> saveFileName(const QString &) override
    {
        return nextSave.isEmpty() ? logFile : nextSave.takeFirst();
    }
    // `onDialog` plays the operator; without it the dialog is cancelled.
    bool runDialog(QDialog &dialog) override
    {
        if (!onDialog) {
            out() << "  dialog " << dialog.objectName() << ": cancelled" << Qt::endl;
            return false;
        }
        onDialog(dialog);
        return dialog.result() == QDialog::Accepted;
    }

    QStringList shown;
    QString logFile;
    QStringList nextSave; // names for the save dialogs before the log file's
    std::function<void(QDialog &)> onDialog;
};

struct Failure
{
    QString reason;
};

void check(bool ok, const QString &reason)
{
    if (!ok)
        throw Failure{reason};
}

void runEvents(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The trend graph zoomed in on the run with a cursor, its statistics, and what it exports, in both
// languages.
void showGraphAnalysis(MainWindow &window,
                       const MainWindowControls &ui,
                       PrintingDialogs &dialogs,
                       const QString &folder)
{
    PerformanceGraph *graph = ui.trendGraph;
    const QPoint at = graph->plotArea().center();
    QWheelEvent wheel(at, graph->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(graph, &wheel);
    check(graph->isHeld(), QStringLiteral("the wheel did not zoom the graph"));
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, at);
    check(graph->cursor().has_value(), QStringLiteral("a click put no cursor on the graph"));
    auto *statisticsAction = window.findChild<QAction *>(QStringLiteral("graphStatisticsAction"));
    statisticsAction->trigger();
    runEvents(100);
    auto *statistics = window.findChild<GraphStatisticsDialog *>();
    check(statistics && statistics->isVisible(), QStringLiteral("no statistics dialog"));
    for (const char *language : {"", "-english"}) {
        graph->grab().save(folder + QStringLiteral("/graph-zoomed%1.png").arg(language));
        statistics->grab().save(folder + QStringLiteral("/graph-statistics%1.png").arg(language));
        window.switchLanguage();
        runEvents(100);
    }
    out() << "demo: statistics of "
          << statistics->valueText(QStringLiteral("count"), QStringLiteral("session"))
          << " readings, mean "
          << statistics->valueText(QStringLiteral("mean"), QStringLiteral("session")) << Qt::endl;
    statistics->close();
    dialogs.nextSave = {folder + QStringLiteral("/graph-span.csv"),
                        folder + QStringLiteral("/graph-zoomed.svg")};
    window.findChild<QAction *>(QStringLiteral("exportDataAction"))->trigger();
    window.findChild<QAction *>(QStringLiteral("savePictureAction"))->trigger();
    check(dialogs.shown.isEmpty(),
          QStringLiteral("a box appeared: %1").arg(dialogs.shown.join("; ")));
    check(QFile::exists(folder + QStringLiteral("/graph-zoomed.svg")),
          QStringLiteral("the graph's SVG was not written"));
    window.findChild<QAction *>(QStringLiteral("backToLiveAction"))->trigger();
    check(!graph->isHeld(), QStringLiteral("the graph did not go back to the scrolling trace"));
}

// "Публикация…" in both languages, once refusing a URL, and the status line while the broker it
// names is away; the URL is taken out again at the end, so that the later pictures are as before.
void showPublishing(MainWindow &window,
                    const MainWindowControls &ui,
                    PrintingDialogs &dialogs,
                    const QString &folder)
{
    const auto fill = [](QDialog &dialog, const QString &url) {
        QLineEdit *field = dialog.findChild<QLineEdit *>(QStringLiteral("urlField"));
        field->clear();
        QTest::keyClicks(field, url);
        dialog.findChild<QLineEdit *>(QStringLiteral("meterField"))
            ->setText(QStringLiteral("bench1"));
    };
    const auto ok = [](QDialog &dialog) {
        dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    };
    // Nothing listens on port 1: the broker is away.
    const QString away = QStringLiteral("mqtt://127.0.0.1:1/lab/pm1");
    for (const char *language : {"", "-english"}) {
        dialogs.onDialog = [&](QDialog &dialog) {
            fill(dialog, QStringLiteral("mqtt://lab:secret@broker/lab/pm1"));
            ok(dialog);
            dialog.show();
            runEvents(100);
            dialog.grab().save(folder + QStringLiteral("/publishing-refused%1.png").arg(language));
            fill(dialog, away);
            dialog.adjustSize();
            runEvents(100);
            dialog.grab().save(folder + QStringLiteral("/publishing-dialog%1.png").arg(language));
            ok(dialog);
            check(dialog.result() == QDialog::Accepted,
                  QStringLiteral("the publishing dialog refused %1").arg(away));
        };
        ui.publishingAction->trigger();
        // A short run beside it: the counts and the broker's state share the status line.
        ui.continuousBox->setChecked(true);
        runEvents(1500);
        out() << "demo: publishing: " << ui.publishingStateLabel->text().replace('\n', ' ')
              << Qt::endl;
        window.grab().save(folder + QStringLiteral("/main-window-publishing%1.png").arg(language));
        ui.continuousBox->setChecked(false);
        window.switchLanguage();
        runEvents(100);
    }
    dialogs.onDialog = [&](QDialog &dialog) {
        fill(dialog, QString());
        ok(dialog);
    };
    ui.publishingAction->trigger();
    dialogs.onDialog = nullptr;
    check(ui.publishingStateLabel->isHidden(),
          QStringLiteral("the status line still says the publishing state"));
}

int redPoints(const MainWindowControls &ui)
{
    int count = 0;
    for (const auto &step : ui.trendGraph->steps()) {
        for (const PerformanceGraph::Point &point : step)
            count += point.colour == QColor(Qt::red);
    }
    return count;
}

// Every record line: the fields the session switched on, TAB-ended, CR LF at the end.
int checkLogFile(const QString &path, int expectedRecords)
{
    QFile file(path);
    check(file.open(QIODevice::ReadOnly),
          QStringLiteral("the log file %1 cannot be read").arg(path));
    const QByteArray content = file.readAll();
    check(content.endsWith("\r\n"), QStringLiteral("the log file does not end with CR LF"));
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast(); // after the last LF
    int index = 0;
    // The identification block: the text, then an empty line.
    check(lines.size() > 3, QStringLiteral("the log file holds %1 lines").arg(lines.size()));
    check(lines[1] == "\r", QStringLiteral("no empty line after the identification"));
    index = 2;
    const QByteArray header =
        toCp1251(QStringLiteral("Номер\tМощность\tЕдиницы\tMin/Max\tВремя\tДата\t\r"));
    check(lines[index] == header, QStringLiteral("unexpected header line"));
    ++index;
    int records = 0;
    int lastNumber = 0;
    for (; index < lines.size(); ++index, ++records) {
        const QList<QByteArray> fields = lines[index].chopped(1).split('\t');
        check(lines[index].endsWith("\t\r") && fields.size() == 7 && fields.last().isEmpty(),
              QStringLiteral("malformed record line %1").arg(index + 1));
        // Numbers rise; a manual reading in between takes a number but stays out of the file.
        const int number = fields[0].toInt();
        check(number > lastNumber, QStringLiteral("record %1 is numbered %2 after %3")
                                       .arg(records + 1)
                                       .arg(number)
                                       .arg(lastNumber));
        lastNumber = number;
    }
    check(records == expectedRecords, QStringLiteral("%1 records in the file, %2 timer readings "
                                                     "answered")
                                          .arg(records)
                                          .arg(expectedRecords));
    return records;
}

} // namespace

int main(int argc, char **argv)
{
    const char *const usage = "usage: pmeter-demo <output folder> [seconds of continuous run]\n"
                              "Runs a scripted session of pmeter against the virtual instrument "
                              "on Qt's offscreen\nplatform and leaves pictures of both windows "
                              "and the log file in the folder.\n";
    // Options are not folders: "--help" must not become one.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            continue;
        const bool help = !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
        std::fputs(usage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    bool secondsOk = true;
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt(&secondsOk) : 5;
    if (argc < 2 || argc > 3 || !secondsOk || seconds < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder + QStringLiteral("/config"));
    // The session keeps its settings (the port map) in its own folder, not the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/config")));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    Application app(argc, argv);
    PrintingDialogs dialogs;
    setDialogs(&dialogs);
    dialogs.logFile = folder + QStringLiteral("/measurements.txt");

    VirtualInstrument instrument;
    QString error;
    if (!instrument.start(&error) || !instrument.mapPort(QStringLiteral("COM4"))) {
        std::fprintf(stderr, "demo: the virtual instrument did not start: %s\n", qPrintable(error));
        return 1;
    }
    out() << "demo: virtual instrument on " << instrument.slavePath() << ", reachable as COM4"
          << Qt::endl;

    int status = 0;
    std::unique_ptr<ProgramWindows> windows;
    try {
        windows = std::make_unique<ProgramWindows>();
        MainWindow &window = windows->main();
        const MainWindowControls ui(window);
        LogWindow &logWindow = windows->log();
        window.show();
        window.toggleLogWindow();    // the log window,
        logWindow.toggleCollapsed(); // expanded
        runEvents(100);

        out() << "demo: ticking \"Установить связь\"" << Qt::endl;
        ui.connectBox->setChecked(true);
        check(ui.connectBox->isChecked(), QStringLiteral("the connect box did not stay ticked"));
        check(ui.powerButton->isEnabled(), QStringLiteral("the controls did not unlock"));

        for (int i = 0; i < 3; ++i) {
            ui.powerButton->click();
            out() << "demo: reading " << i + 1 << ": " << ui.readingDisplay->text() << Qt::endl;
            runEvents(200);
        }
        check(redPoints(ui) == 3,
              QStringLiteral("the graph holds %1 readings, not 3").arg(redPoints(ui)));
        check(dialogs.shown.isEmpty(),
              QStringLiteral("a box appeared: %1").arg(dialogs.shown.join("; ")));

        out() << "demo: continuous measurement every 0" << decimalSeparator() << "1 s for "
              << seconds << " s into " << dialogs.logFile << Qt::endl;
        logWindow.intervalField->setText(QStringLiteral("0") + decimalSeparator() +
                                         QStringLiteral("1"));
        logWindow.numberingBox->setChecked(true);      // numbering
        logWindow.minMaxBox->setChecked(true);         // thresholds
        logWindow.timeBox->setChecked(true);           // time
        logWindow.dateBox->setChecked(true);           // date
        logWindow.identificationBox->setChecked(true); // identification
        logWindow.saveToFileBox->setChecked(true);     // into the file the dialog names
        const int answeredBefore = instrument.readingsAnswered();
        ui.continuousBox->setChecked(true);
        check(ui.measurementTimer->isActive(),
              QStringLiteral("continuous measurement did not start"));
        runEvents(seconds * 1000);
        ui.powerButton->click(); // a manual reading in the middle: memo only
        runEvents(500);
        ui.continuousBox->setChecked(false);
        const int timerReadings = instrument.readingsAnswered() - answeredBefore - 1;
        check(dialogs.shown.isEmpty(),
              QStringLiteral("a box appeared: %1").arg(dialogs.shown.join("; ")));
        const int records = checkLogFile(dialogs.logFile, timerReadings);
        out() << "demo: " << records << " records written, each well-formed" << Qt::endl;

        showGraphAnalysis(window, ui, dialogs, folder);
        showPublishing(window, ui, dialogs, folder);

        out() << "demo: switching to English and back" << Qt::endl;
        window.switchLanguage();
        check(ui.connectBox->text() == QLatin1String("Connect"),
              QStringLiteral("the interface did not switch to English"));
        runEvents(100);
        window.grab().save(folder + QStringLiteral("/main-window-english.png"));
        logWindow.grab().save(folder + QStringLiteral("/log-window-english.png"));
        window.switchLanguage();
        check(ui.connectBox->text() == QStringLiteral("Установить связь"),
              QStringLiteral("the interface did not switch back to Russian"));

        out() << "demo: keeping going after faults through two replies that are no number"
              << Qt::endl;
        ui.keepGoingAction->setChecked(true);
        ui.continuousBox->setChecked(true);
        runEvents(500);
        instrument.setFault(sim::Fault::BadValue);
        runEvents(250);
        instrument.setFault(sim::Fault::None);
        runEvents(500);
        check(dialogs.shown.isEmpty() && ui.continuousBox->isChecked(),
              QStringLiteral("the run that keeps going stopped: %1").arg(dialogs.shown.join("; ")));
        check(window.linkStatistics().failures() > 0, QStringLiteral("no failure was counted"));
        out() << "demo: status line: " << ui.linkStateLabel->text() << ", "
              << ui.linkCountsLabel->text() << Qt::endl;
        window.grab().save(folder + QStringLiteral("/main-window-keep-going.png"));
        ui.linkStatisticsAction->trigger();
        runEvents(100);
        if (auto *statistics = window.findChild<LinkStatisticsDialog *>()) {
            statistics->grab().save(folder + QStringLiteral("/link-statistics.png"));
            statistics->close();
        }
        window.switchLanguage();
        runEvents(100);
        window.grab().save(folder + QStringLiteral("/main-window-keep-going-english.png"));
        window.switchLanguage();
        ui.continuousBox->setChecked(false);
        ui.keepGoingAction->setChecked(false);

        out() << "demo: a port whose device is not there" << Qt::endl;
        ui.connectBox->setChecked(false);
        QSettings(settingsFilePath(), QSettings::IniFormat)
            .setValue(QStringLiteral("ports/COM33"),
                      QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00"));
        ui.portList->setEditText(QStringLiteral("COM33"));
        ui.connectBox->setChecked(true);
        out() << "demo: status line: " << ui.linkStateLabel->text() << Qt::endl;
        runEvents(100); // the status line lays itself out again for its emptied counts
        window.grab().save(folder + QStringLiteral("/main-window-no-device.png"));
        window.switchLanguage();
        runEvents(100);
        window.grab().save(folder + QStringLiteral("/main-window-no-device-english.png"));
        window.switchLanguage();
        out() << "demo: pictures and log file in " << folder << Qt::endl;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "demo: FAILED: %s\n", qPrintable(failure.reason));
        status = 1;
    } catch (const Exception &error) {
        std::fprintf(stderr, "demo: FAILED with the error \"%s\"\n", qPrintable(error.message()));
        status = 1;
    }
    if (windows) {
        windows->main().grab().save(folder + QStringLiteral("/main-window.png"));
        windows->log().grab().save(folder + QStringLiteral("/log-window.png"));
    }
    windows.reset();
    instrument.unmapPort();
    instrument.stop();
    return status;
}
