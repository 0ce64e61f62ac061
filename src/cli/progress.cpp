/*
 * Rewrites one line on a terminal's stderr and remembers whether one stands there, so that a line
 * break is added only after a line was shown.
 */
#include "cli/progress.h"

void Progress::show(int records, qint64 elapsedMs, const QString &value, const QString &unit)
{
    if (!m_context.errIsTerminal)
        return;
    // 5 records in 2000 ms give 5 * 60000.0 / 2000 = 150.0 a minute; with no time elapsed there is
    // nothing to divide by.
    const QString rate = elapsedMs > 0 ? QString::number(records * 60000.0 / elapsedMs, 'f', 1)
                                       : QStringLiteral("-");
    const QString line = QStringLiteral("\r\x1b[Krecords: %1  rate: %2/min  last: %3 %4")
                             .arg(records)
                             .arg(rate, value, unit);
    // Stays true when a later write fails: the line written earlier still needs its end.
    m_shown = m_context.err.write(line.toUtf8()) || m_shown;
}

void Progress::end()
{
    if (m_shown)
        m_context.err.write("\n");
    m_shown = false;
}
