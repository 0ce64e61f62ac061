#include "programwindows.h"

#include "handlerguard.h"
#include "logwindow.h"
#include "mainwindow.h"

ProgramWindows::ProgramWindows()
    : m_log(std::make_unique<LogWindow>())
    , m_main(std::make_unique<MainWindow>(*m_log))
{
    runHandler([this] { m_main->onCreate(); });
    runHandler([this] { m_log->onCreate(); });
}

ProgramWindows::~ProgramWindows() = default;
