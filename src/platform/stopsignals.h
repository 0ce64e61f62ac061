#pragma once

#include <QObject>

#include <memory>
#include <vector>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as a Qt signal on the thread that owns the object (the GUI thread),
// so that a stop request from the desktop session, a terminal or `kill` ends the program through
// its normal shutdown instead of killing it with the port locked and the log file open.
//
// The handlers only write the signal's number into a pipe that the event loop watches, so a
// signal that comes while the GUI thread is busy (a serial read) is delivered when it is free
// again. A signal whose disposition was "ignore" when the object was made (nohup, a background
// job) stays ignored. One object at a time; the destructor puts back what was there before.
class StopSignals final : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the pipe could not be made or another object is active: no signal is caught.
    bool isActive() const { return m_active; }
    // Whether a stop signal has been delivered. One delivered inside a message box during
    // start-up has ended only that box's event loop: the main loop must then not start at all.
    bool hasReceived() const { return m_received; }

    // SIGTERM, SIGINT, SIGHUP; on Windows SIGINT for the console's Ctrl-C and Ctrl-Break and
    // SIGTERM for its closing, log-off and shut-down.
    static const std::vector<int> kSignals;

signals:
    // Once per signal caught.
    void received(int signalNumber);

private:
    void readPipe();

    bool m_active = false;
    bool m_received = false;
    QSocketNotifier *m_notifier = nullptr;
    struct Previous; // the handlers that were there before, put back by the destructor
    std::unique_ptr<Previous> m_previous;
};

// A write beyond the file size limit then fails and is taken back, as on a full disk, instead of
// killing the program with a torn record (SIGXFSZ). Windows has no such signal.
void ignoreFileSizeSignal();
