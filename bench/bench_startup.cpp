// Start to first painted main window: the program's start-up (the same code as pmeter's main)
// against a bare Qt main window with one label (bench_startup_anchor), each started as a new
// process, alternately, on the offscreen platform unless QT_QPA_PLATFORM says otherwise. The
// time runs from just before the process is started to the end of its first paint.
// Usage: bench_startup [runs], default 15 of each.
#include "app/program.h"
#include "app/programwindows.h"
#include "benchrow.h"
#include "firstpaint.h"
#include "ui/mainwindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// One start of `program`; the time to its first paint in ms, or a negative value when it
// reported none.
double timeToFirstPaint(const QString &program, const QStringList &arguments)
{
    QProcess child;
    const double started = monotonicMs();
    child.start(program, arguments);
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("painted ");
    if (at < 0) {
        // Qt's notes on the platform are kept back unless they may tell why.
        std::fputs(child.readAllStandardError().constData(), stderr);
        return -1;
    }
    return out.mid(at + 8).trimmed().toDouble() - started;
}

int runChild(int argc, char **argv)
{
    std::unique_ptr<FirstPaintReporter> reporter;
    return runProgram(argc, argv, [&reporter](ProgramWindows &windows) {
        reporter = std::make_unique<FirstPaintReporter>(&windows.main());
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's settings file is not the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    const QString self = QCoreApplication::applicationFilePath();
    const QString anchor = QFileInfo(self).dir().filePath(QStringLiteral("bench_startup_anchor"));
    Runs program;
    Runs bare;
    // One start of each first, unmeasured: the disk cache.
    timeToFirstPaint(self, {QStringLiteral("--child")});
    timeToFirstPaint(anchor, {});
    for (int i = 0; i < runs; ++i) {
        const bool programFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isProgram = (turn == 0) == programFirst;
            const double ms = isProgram ? timeToFirstPaint(self, {QStringLiteral("--child")})
                                        : timeToFirstPaint(anchor, {});
            if (ms < 0) {
                std::fprintf(stderr, "%s reported no first paint\n",
                             isProgram ? "the program" : "the anchor");
                return 1;
            }
            (isProgram ? program : bare).add(ms);
            std::printf("# run %d %s: %.1f ms\n", i + 1, isProgram ? "program" : "anchor", ms);
        }
    }
    printRow(QStringLiteral("start to first painted main window"), program.summary("ms"),
             bare.summary("ms"), program.median() / bare.median(),
             QStringLiteral("<= 1.5x the bare window"));
    return 0;
}
