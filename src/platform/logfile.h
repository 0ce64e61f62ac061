#pragma once

#include <QByteArray>
#include <QString>

// The open log file: created anew, truncated, for writing, and not shared while it is open.
// Writes go straight to the file: nothing is buffered between a record and the disk, so the file
// is complete at any moment.
//
// The name is the operator's to choose, so nothing here may block: the file is opened
// non-blocking (a FIFO without a reader fails to open at once), and a write to a FIFO or device
// that cannot take the bytes now fails instead of waiting, as a full disk would. A write to a
// regular file either lands whole or is taken back: the file only ever holds whole writes.
class LogFile
{
public:
    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    enum class Creation {
        Replace, // an existing file is emptied
        New,     // an existing file (or anything else by that name) is left alone: EEXIST
    };

    // Opens without truncating, takes an exclusive non-blocking lock, then truncates, so a file
    // that another run holds is never emptied. With Creation::New a file that exists is left
    // as it is and the create fails (EEXIST). False when any step fails; the file is then not
    // open.
    bool create(const QString &fileName, Creation creation = Creation::Replace);
    bool isOpen() const { return m_fd >= 0; }
    // True only when the whole of `bytes` was written. A write that stops short (disk full, file
    // size limit) goes on with the rest once, which gives the system's reason, and a regular file
    // is then cut back to where it ended before the call; a FIFO or device keeps what it took.
    // With no file open it reports failure without raising.
    bool write(const QByteArray &bytes);
    void close();

    // Why the last create() or write() failed: the system's error number, 0 when it gave none.
    int error() const { return m_error; }
    // The last create() failed because another run holds the file (its exclusive lock).
    bool heldByAnotherRun() const { return m_heldByAnotherRun; }

private:
    int m_fd = -1;
    bool m_regular = false;
    qint64 m_end = 0; // where the last whole write to a regular file ended
    int m_error = 0;
    bool m_heldByAnotherRun = false;
};

// What stands at a path the operator names for a log file, looked at without opening it.
enum class FileKind {
    Missing,   // nothing, or nothing that can be looked at
    Directory, // a folder, which holds no records
    Pipe,      // a FIFO or a socket: opening one for writing waits for a reader
    Other,     // a file or a device, written as it is
};
FileKind fileKind(const QString &path);
