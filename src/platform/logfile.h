#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The open log file: created anew, truncated, for writing, and not shared while it is open.
// Writes go straight to the file: nothing is buffered between a record and the disk, so the file
// is complete at any moment.
//
// The name may lie in a folder that other users can write, and the program may run as root, so
// the name is never a way into someone else's file: a symbolic link is followed only when it is
// the user's own in a folder only the user (or root) can write, a file of another user is never
// written, a new file is created with O_EXCL, and what is opened is checked to be what was
// looked at. A device is refused: records sent to a terminal would reach whatever listens there.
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

    // Why create() left a name that is there alone, though the system would have opened it.
    enum class Refusal {
        None,
        Device,             // a terminal or another device, not a file
        LinkInSharedFolder, // a symbolic link in a folder other users can write
        ForeignLink,        // a symbolic link another user owns
        ForeignFile,        // a file another user owns
    };

    // Opens without truncating, takes an exclusive non-blocking lock, then truncates, so a file
    // that another run holds is never emptied. With Creation::New a file that exists is left
    // as it is and the create fails (EEXIST), and a link is never followed. False when any step
    // fails or the name is refused; the file is then not open.
    bool create(const QString &fileName, Creation creation = Creation::Replace);
    bool isOpen() const { return m_fd >= 0; }
    // True only when the whole of `bytes` was written. A write that stops short (disk full, file
    // size limit) goes on with the rest once, which gives the system's reason, and a regular file
    // is then cut back to where it ended before the call; a FIFO or device keeps what it took.
    // With no file open it reports failure without raising.
    bool write(const QByteArray &bytes);
    void close();

    // Whether the open file still goes by its name: false once it was deleted, or renamed, or
    // its name given to another file. Looks (one stat) at most once a second of `monotonicMs`,
    // the time on a steady clock (Clock::monotonicMs()), never the wall clock, which may be set
    // back or ahead; in between it answers true.
    bool stillThere(qint64 monotonicMs);

    // Why the last create() or write() failed: the system's error number, 0 when it gave none.
    int error() const { return m_error; }
    // The last create() failed because another run holds the file (its exclusive lock).
    bool heldByAnotherRun() const { return m_heldByAnotherRun; }
    // Why the last create() refused the name, and the name it was about: the one given, or a
    // link that a link of the user's own leads to.
    Refusal refusal() const { return m_refusal; }
    const QString &refusedName() const { return m_refusedName; }
    // The refusal in the command line's words, of the name given as `fileName`: "it is a
    // device, not a file", "it belongs to another user", ...; empty for none.
    QString refusalText(const QString &fileName) const;

private:
    int openToReplace(const QByteArray &path);
    int refuse(Refusal refusal, const QByteArray &name);

    int m_fd = -1;
    QByteArray m_path; // as given: stillThere() follows the user's own link as create() did
    quint64 m_device = 0;
    quint64 m_inode = 0;
    std::optional<qint64> m_lastLook;
    bool m_regular = false;
    qint64 m_end = 0; // where the last whole write to a regular file ended
    int m_error = 0;
    bool m_heldByAnotherRun = false;
    Refusal m_refusal = Refusal::None;
    QString m_refusedName;
};

// What stands at a path the operator names for a log file, looked at without opening it.
enum class FileKind {
    Missing,   // nothing, or nothing that can be looked at
    Directory, // a folder, which holds no records
    Pipe,      // a FIFO or a socket: opening one for writing waits for a reader
    Other,     // a file or a device, written as it is
};
FileKind fileKind(const QString &path);
