#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The owner that a lock file's content names: the usual form is the PID as 10 right-justified
// ASCII digits and a line feed; any run of digits with blanks around it is read. Nothing for
// content that names no process (empty, partial, text, zero, out of range).
std::optional<qint64> lockFilePid(const QByteArray &content);

// The name of a running process, as /proc/PID/comm gives it, to say who holds a lock; nothing
// when it cannot be read.
std::optional<QString> processName(qint64 pid);

// The LCK.. lock file of a serial device, the convention serial tools share: a file in the lock
// folder, named after the device, that holds its owner's PID. A lock file names a process, so
// the ports of one program that open the same device share one lock.
class LockFile
{
public:
    enum class Result {
        Taken,      // ours now, or shared with another port of this program
        NoLock,     // no lock could be made here (a folder that takes no files): go on without
        Held,       // another program holds it
        NotRegular, // something other than a file stands under the lock's name
    };

    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // Where the lock of the device at `devicePath` goes; empty when the lock folder is missing
    // or not writable, which means no lock rather than a failure.
    static QString pathFor(const QString &devicePath);

    // Takes the lock file at `path`. Anything found under that name is looked at without
    // blocking and without following a link.
    Result take(const QString &path);
    // Gives the lock back: removes the file once no port of this program uses it, and only while
    // it is still the file we made.
    void release();
    bool isHeld() const { return m_held; }
    // The lock file held; empty when none.
    QString path() const { return m_held ? m_path : QString(); }
    // After take() gave Held: the process the lock file names, when it names one that lives.
    std::optional<qint64> holder() const { return m_holder; }

    // Where the lock files go; tests point it elsewhere.
    static void setDirectory(const QString &directory);
    static QString directory();
    // How long a lock file that names no process yet is taken for one being written (its owner
    // creates it, then writes its PID) before it counts as stale; tests shorten it.
    static void setSettleTime(int milliseconds);
    static int settleTime();

private:
    QString m_path;
    bool m_held = false;
    // The file as we made it, known by device and inode.
    quint64 m_device = 0;
    quint64 m_inode = 0;
    std::optional<qint64> m_holder;
};
