#pragma once

#include <QByteArray>
#include <QString>

// The open log file: created anew, truncated, for writing, and not shared while it is open.
// Writes go straight to the file with one system call each: nothing is buffered between a record
// and the disk, so the file is complete at any moment.
class LogFile
{
public:
    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Opens without truncating, takes an exclusive non-blocking lock, then truncates, so a file
    // that another run holds is never emptied. False when any step fails; the file is then not
    // open.
    bool create(const QString &fileName);
    bool isOpen() const { return m_fd >= 0; }
    // True only when the whole of `bytes` was written. With no file open it reports failure
    // without raising.
    bool write(const QByteArray &bytes);
    void close();

private:
    int m_fd = -1;
};
