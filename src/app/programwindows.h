#pragma once

#include <memory>

class LogWindow;
class MainWindow;

// The program's two windows, built at start-up and destroyed together. The log window is built
// first, hidden, so that the main window gets it by reference; the creation handlers then run in
// the program's order: the main window's (one discovery pass, which does not touch the log
// window), then the log window's (it collapses). An error in a creation handler is shown by the
// error display and start-up goes on; an error while a window is built leaves the constructor.
class ProgramWindows
{
public:
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;

    MainWindow &main() { return *m_main; }
    LogWindow &log() { return *m_log; }

private:
    // In this order: the main window, which holds the log window, goes first.
    std::unique_ptr<LogWindow> m_log;
    std::unique_ptr<MainWindow> m_main;
};
