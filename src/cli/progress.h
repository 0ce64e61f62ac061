#pragma once

#include "cli/clicontext.h"

#include <QString>
#include <QtGlobal>

// The progress line of `log` on a terminal: rewritten in place after every record, ended when the
// run ends, however it ends.
class Progress
{
public:
    explicit Progress(CliContext &context)
        : m_context(context)
    {}
    ~Progress() { end(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void show(int records, qint64 elapsedMs, const QString &value, const QString &unit);
    // Ends the line shown, so that another line can follow; the next show() begins a new one.
    void end();

private:
    CliContext &m_context;
    bool m_shown = false;
};
