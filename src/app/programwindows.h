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
    // When the creation handlers run: in the constructor, or once the main window has been shown
    // and painted for the first time, so that the window appears without waiting for the
    // discovery pass; the hidden log window's controls are then built between the main window's
    // creation handler and the log window's. Deferred, they still run before any input of the
    // operator reaches either window: the first key, click or close runs them first, and input that
    // arrives while they run (a box of the discovery pass waits for the operator) is dropped, as it
    // would have been with no window on the screen yet.
    enum class Start { Now, AfterFirstPaint };

    explicit ProgramWindows(Start start = Start::Now);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;

    // Runs the creation handlers unless they have run or are running.
    void finishStart();
    // True once the creation handlers have begun.
    bool started() const { return m_started; }

    MainWindow &main() { return *m_main; }
    LogWindow &log() { return *m_log; }

private:
    class StartTrigger;

    // In this order: the main window, which holds the log window, goes first.
    std::unique_ptr<LogWindow> m_log;
    std::unique_ptr<MainWindow> m_main;
    StartTrigger *m_trigger = nullptr; // a child of the main window while the start waits
    bool m_started = false;
    bool m_starting = false;
};
