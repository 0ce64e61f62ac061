// The demo session without a display: the program's own windows on the offscreen platform,
// driven through a connect, a few readings and a run of continuous measurement into a log file
// against the virtual instrument. Leaves pictures of both windows and the log file in the
// folder given on the command line; exits non-zero with the reason when the session failed.
#include "application.h"
#include "checkbox.h"
#include "cp1251.h"
#include "dialogs.h"
#include "exception.h"
#include "forms.h"
#include "logwindow.h"
#include "mainwindow.h"
#include "measurementlog.h"
#include "numconv.h"
#include "performancegraph.h"
#include "timer.h"
#include "virtualinstrument.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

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
    std::optional<QString> saveFileName(const QString &) override { return logFile; }

    QStringList shown;
    QString logFile;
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

int redPoints()
{
    int count = 0;
    for (const auto &step : fVarnel->PerformanceGraph1->steps()) {
        for (const PerformanceGraph::Point &point : step)
            count += qRed(point.colour) == 255 && qGreen(point.colour) == 0;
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: pmeter-demo <output folder> [seconds of continuous run]\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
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
    try {
        CreateForms();
        fVarnel->show();
        fVarnel->N1Click();    // the log window,
        Form1->Button1Click(); // expanded
        runEvents(100);

        out() << "demo: ticking \"Установить связь\"" << Qt::endl;
        fVarnel->CheckBox2->setChecked(true);
        check(fVarnel->CheckBox2->isChecked(),
              QStringLiteral("the connect box did not stay ticked"));
        check(fVarnel->Button2->isEnabled(), QStringLiteral("the controls did not unlock"));

        for (int i = 0; i < 3; ++i) {
            fVarnel->Button2->click();
            out() << "demo: reading " << i + 1 << ": " << fVarnel->Edit1->text() << Qt::endl;
            runEvents(200);
        }
        check(redPoints() == 3,
              QStringLiteral("the graph holds %1 readings, not 3").arg(redPoints()));
        check(dialogs.shown.isEmpty(),
              QStringLiteral("a box appeared: %1").arg(dialogs.shown.join("; ")));

        out() << "demo: continuous measurement every 0" << DecimalSeparator() << "1 s for "
              << seconds << " s into " << dialogs.logFile << Qt::endl;
        Form1->Edit2->setText(QStringLiteral("0") + DecimalSeparator() + QStringLiteral("1"));
        Form1->CheckBox1->setChecked(true); // numbering
        Form1->CheckBox7->setChecked(true); // thresholds
        Form1->CheckBox3->setChecked(true); // time
        Form1->CheckBox4->setChecked(true); // date
        Form1->CheckBox5->setChecked(true); // identification
        Form1->CheckBox6->setChecked(true); // into the file the dialog names
        const int answeredBefore = instrument.readingsAnswered();
        fVarnel->CheckBox1->setChecked(true);
        check(fVarnel->Timer1->Enabled(), QStringLiteral("continuous measurement did not start"));
        runEvents(seconds * 1000);
        fVarnel->Button2->click(); // a manual reading in the middle: memo only
        runEvents(500);
        fVarnel->CheckBox1->setChecked(false);
        const int timerReadings = instrument.readingsAnswered() - answeredBefore - 1;
        check(dialogs.shown.isEmpty(),
              QStringLiteral("a box appeared: %1").arg(dialogs.shown.join("; ")));
        const int records = checkLogFile(dialogs.logFile, timerReadings);
        out() << "demo: " << records << " records written, each well-formed" << Qt::endl;

        out() << "demo: switching to English and back" << Qt::endl;
        fVarnel->English1Click();
        check(fVarnel->CheckBox2->text() == QLatin1String("Connect"),
              QStringLiteral("the interface did not switch to English"));
        runEvents(100);
        fVarnel->grab().save(folder + QStringLiteral("/main-window-english.png"));
        Form1->grab().save(folder + QStringLiteral("/log-window-english.png"));
        fVarnel->English1Click();
        check(fVarnel->CheckBox2->text() == QStringLiteral("Установить связь"),
              QStringLiteral("the interface did not switch back to Russian"));
        out() << "demo: pictures and log file in " << folder << Qt::endl;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "demo: FAILED: %s\n", qPrintable(failure.reason));
        status = 1;
    } catch (const Exception &error) {
        std::fprintf(stderr, "demo: FAILED with the error \"%s\"\n", qPrintable(error.Message()));
        status = 1;
    }
    if (fVarnel) {
        fVarnel->grab().save(folder + QStringLiteral("/main-window.png"));
        Form1->grab().save(folder + QStringLiteral("/log-window.png"));
    }
    DestroyForms();
    instrument.unmapPort();
    instrument.stop();
    return status;
}
