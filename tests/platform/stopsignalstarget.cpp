// The program as main() runs it, brought into the state where a stop hurts most: the port left
// open (and locked) by a reading that failed, and the error display's modal box waiting for the
// operator. It prints "ready" then; test_stopsignals sends the signal.
//
// Usage: stopsignals_target <lock folder>, with XDG_CONFIG_HOME pointing to a scratch folder
// (the virtual instrument maps COM4 there).
#include "app/application.h"
#include "app/programwindows.h"
#include "platform/comport.h"
#include "platform/stopsignals.h"
#include "virtualinstrument.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

// Found by the caption the operator sees, so that the test does not depend on member names.
template<typename Button>
Button *findButton(const QString &text)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        for (Button *button : window->findChildren<Button *>()) {
            if (button->text() == text)
                return button;
        }
    }
    return nullptr;
}

int fail(const char *why)
{
    std::fprintf(stderr, "stopsignals_target: %s\n", why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
        return fail("usage: stopsignals_target <lock folder>, with XDG_CONFIG_HOME set");
    Application app(argc, argv);
    LockFile::setDirectory(QString::fromLocal8Bit(argv[1]));
    VirtualInstrument sim;
    if (!sim.start() || !sim.mapPort(QStringLiteral("COM4")))
        return fail("the virtual instrument did not start");

    // The same lines as main().
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &app, [] { QCoreApplication::exit(0); });
    auto windows = std::make_unique<ProgramWindows>();

    auto *connectBox = findButton<QCheckBox>(QStringLiteral("Установить связь"));
    auto *readingButton = findButton<QPushButton>(QStringLiteral("Мощность"));
    if (!connectBox || !readingButton)
        return fail("the main window's controls were not found");
    connectBox->window()->show();

    // Once the error display's box is up, inside the reading's handler.
    QTimer readyWatch;
    readyWatch.setInterval(10);
    QObject::connect(&readyWatch, &QTimer::timeout, &app, [&] {
        if (!QApplication::activeModalWidget())
            return;
        readyWatch.stop();
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    readyWatch.start();

    QTimer::singleShot(0, &app, [&] {
        connectBox->setChecked(true);
        sim.setFault(VirtualInstrument::Fault::BadValue);
        readingButton->click();
    });

    if (!stopSignals.hasReceived())
        app.exec();
    windows.reset();
    sim.stop();
    return 0;
}
