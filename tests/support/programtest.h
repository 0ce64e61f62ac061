#pragma once

#include "programfixture.h"

#include <QObject>

#include <memory>

// The base of the test programs that run the whole program, the window tests and the soak test:
// the fixture, which each program makes in its own init, and the accessors their tests share.
class ProgramTest : public QObject
{
protected:
    MainWindow &mainWindow() { return m_program->mainWindow(); }
    const MainWindowControls &controls() const { return m_program->controls(); }
    LogWindow &logWindow() { return m_program->logWindow(); }
    VirtualInstrument &sim() { return m_program->sim; }

    std::unique_ptr<ProgramFixture> m_program;
};
