/*
 * Sends a log's bytes to one file at a time or to standard output, as open() decides from the
 * output option. For a file, open() settles the name: the one given, or the first free one made
 * from the pattern and the time. rotate() goes through open() again, so the name and the byte
 * count start afresh. Failures leave as CliError with FileNotWritable, except a closed standard
 * output, which raises OutputClosed.
 */
#include "cli/logtarget.h"

#include "cli/exitcode.h"
#include "cli/output.h"
#include "log/logrules.h"
#include "platform/messagetext.h"

#include <QFile>

#include <cerrno>

namespace {

[[noreturn]] void fileError(const QString &what, const QString &fileName, int error)
{
    QString message = QStringLiteral("cannot %1 the log file %2").arg(what, fileName);
    // An error of 0 means there is no system reason to add, so the message ends with the file
    // name.
    if (error != 0)
        message += QStringLiteral(": ") + systemError(error);
    throw CliError(ExitCode::FileNotWritable, message);
}

// Opening a FIFO for writing waits for a reader, and a directory cannot hold records: both are
// refused before the open. A device is refused by the log file itself.
void refuseSpecialFile(const QString &fileName)
{
    const FileKind kind = fileKind(fileName);
    if (kind == FileKind::Directory)
        fileError(QStringLiteral("create"), fileName, EISDIR);
    if (kind == FileKind::Pipe)
        throw CliError(ExitCode::FileNotWritable,
                       QStringLiteral("cannot create the log file %1: it is a FIFO or a socket, "
                                      "not a file")
                           .arg(fileName));
}

// A log file that could not be created, with the reason an operator can act on.
[[noreturn]] void logFileCreateFailed(const LogFile &file, const QString &fileName)
{
    // The specific reasons come first; the bare system error is the last resort.
    if (file.heldByAnotherRun())
        throw CliError(
            ExitCode::FileNotWritable,
            QStringLiteral("cannot create the log file %1: in use by another run").arg(fileName));
    if (file.refusal() != LogFile::Refusal::None)
        throw CliError(ExitCode::FileNotWritable,
                       QStringLiteral("cannot create the log file %1: %2")
                           .arg(fileName, file.refusalText(fileName)));
    fileError(QStringLiteral("create"), fileName, file.error());
}

// Names tried after a pattern's own name is taken: "-2" to "-999" before its extension.
constexpr int kNumberedNames = 999;

} // namespace

void LogTarget::open(const Invocation &invocation, const QDateTime &start)
{
    m_written = 0;
    if (invocation.output == QLatin1String("-")) {
        m_toStandardOutput = true;
        m_name = QStringLiteral("standard output");
        return;
    }
    if (invocation.outputPattern.isEmpty()) {
        refuseSpecialFile(invocation.output);
        create(invocation.output,
               invocation.noClobber ? LogFile::Creation::New : LogFile::Creation::Replace);
        return;
    }
    const QString name = logFileNameFromPattern(invocation.outputPattern, start);
    if (name.isEmpty())
        throw CliError(ExitCode::FileNotWritable,
                       QStringLiteral("cannot create the log file: the pattern %1 gives no name")
                           .arg(quoted(invocation.outputPattern)));
    // The first pass tries the pattern's name as it is, later passes the numbered ones, so 999
    // passes cover 998 numbered names. Creating with New is itself the test for a free name;
    // nothing is looked up beforehand.
    for (int n = 1; n <= kNumberedNames; ++n) {
        const QString candidate = n == 1 ? name : numberedFileName(name, n);
        if (m_file.create(candidate, LogFile::Creation::New)) {
            m_name = candidate;
            return;
        }
        // Only a taken name is worth another number. Any other error stops the search at once and
        // is reported for the name that met it.
        if (m_file.error() != EEXIST)
            logFileCreateFailed(m_file, candidate);
    }
    throw CliError(ExitCode::FileNotWritable,
                   QStringLiteral("cannot create the log file %1: it and its %2 numbered names "
                                  "are taken")
                       .arg(name)
                       .arg(kNumberedNames - 1));
}

void LogTarget::create(const QString &fileName, LogFile::Creation creation)
{
    if (!m_file.create(fileName, creation))
        logFileCreateFailed(m_file, fileName);
    m_name = fileName;
}

void LogTarget::rotate(const Invocation &invocation, const QDateTime &now)
{
    // The same LogFile object takes the next file, so the old one is closed first. If the pattern
    // gives the old name again, open() finds it taken and moves on to a numbered one.
    m_file.close();
    open(invocation, now);
}

void LogTarget::write(const QByteArray &bytes)
{
    if (!m_toStandardOutput) {
        // Records written to a file that has no name any more would be lost without a word.
        if (!m_file.stillThere(m_pacer.elapsedMs()))
            throw CliError(ExitCode::FileNotWritable,
                           QStringLiteral("cannot write the log file %1: it was deleted or renamed "
                                          "during the run")
                               .arg(m_name));
        if (!m_file.write(bytes))
            fileError(QStringLiteral("write"), m_name, m_file.error());
        // Counted only after a successful write, the header included. Standard output adds nothing
        // here.
        m_written += bytes.size();
        return;
    }
    if (!m_standardOutput.write(bytes)) {
        // A reader that went away is told apart from a failed write: main() ends the process by
        // the broken pipe signal once the output is closed.
        if (m_standardOutput.closed())
            throw OutputClosed{};
        throw CliError(ExitCode::FileNotWritable,
                       QStringLiteral("cannot write the log to standard output"));
    }
}
