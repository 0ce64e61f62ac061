/*
 * Runs continuous measurement and turns answered readings into log records. setContinuous() leads
 * to start(), which locks the log window, sets the timer and opens the file with its header, or to
 * stop(), which ends all that. In between, record() hands a reading to addRecord(), which formats
 * it, shows it in the expanded memo and writes timer readings to the file. recordCount and file
 * carry over from one record to the next until stop() resets them.
 */
#include "log/measurementlog.h"

#include "log/logrules.h"
#include "log/logwindow.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/timer.h"
#include "protocol/link.h"
#include "widgets/dialogs.h"
#include "widgets/handlerguard.h"

#include <QAbstractButton>

namespace {

const QString kWriteFailed = QStringLiteral("Не удалось записать в файл");
const QString kOpenFailed = QStringLiteral("Не удалось открыть файл");

// The box for a file that could not be created: why, where the name itself was refused.
QString openFailedText(const LogFile &file)
{
    switch (file.refusal()) {
    case LogFile::Refusal::None:
        break;
    case LogFile::Refusal::Device:
        return kOpenFailed + QStringLiteral(": это устройство, а не файл");
    case LogFile::Refusal::LinkInSharedFolder:
        return kOpenFailed + QStringLiteral(": %1 — символическая ссылка в папке, куда могут "
                                            "писать другие пользователи")
                                 .arg(file.refusedName());
    case LogFile::Refusal::ForeignLink:
        return kOpenFailed + QStringLiteral(": %1 — символическая ссылка другого пользователя")
                                 .arg(file.refusedName());
    case LogFile::Refusal::ForeignFile:
        return kOpenFailed + QStringLiteral(": файл принадлежит другому пользователю");
    }
    return kOpenFailed;
}

} // namespace

MeasurementLog::MeasurementLog(InstrumentLink &link,
                               LogWindow &window,
                               Timer *timer,
                               QAbstractButton *continuousBox)
    : m_link(link)
    , m_window(window)
    , m_timer(timer)
    , m_continuous(continuousBox)
{}

RecordOutcome MeasurementLog::addRecord(const QString &valueText,
                                        const QString &unitText,
                                        ReadingSource source,
                                        const QDateTime &readingTime)
{
    const QDateTime now = readingTime.isValid() ? readingTime : localClock().localNow();
    // One snapshot serves both the line and the outcome, so they agree on which fields were on.
    const RecordSettings settings = m_window.recordSettings();
    // The count goes up before the line is made, so the first numbered record of a run is 1.
    // Button readings use up numbers without reaching the file: timer, button, timer leaves 1 and
    // 3 there. A conversion error below does not give the number back.
    if (settings.fields.numbering)
        recordCount = nextRecordNumber(recordCount);
    const RecordLine record =
        recordLine(settings, valueText, unitText, recordCount, now, [](Bound) { beeper().beep(); });

    if (m_window.isExpanded()) {
        // Timer records are shown in batches; the operator's own reading at once.
        if (source == ReadingSource::Timer)
            m_window.queueMemoLine(record.text);
        else
            m_window.addMemoLine(record.text);
    }
    if (file.isOpen() && source == ReadingSource::Timer) {
        // Records written to a file that has no name any more would be lost without a word.
        const bool gone = !file.stillThere(localClock().monotonicMs());
        if (gone || !file.write(recordBytes(record))) {
            // Unticking the box leads to stop(), which closes the file and zeroes the count. The
            // exception leaves only afterwards, so the caller meets a run that has already ended.
            m_timer->setActive(false);
            setCheckedFromCode(m_continuous, false);
            throw Exception(gone ? kWriteFailed + QStringLiteral(": файл удалён или переименован")
                                 : kWriteFailed);
        }
    }
    RecordOutcome outcome;
    outcome.number = settings.fields.numbering ? recordCount : 0;
    // Stays unset both when nothing was crossed and when Min/Max is off, so the thresholds flag
    // has to tell the two apart.
    if (!record.crossed.isEmpty())
        outcome.upperCrossed = record.crossed.constFirst() == Bound::Upper;
    outcome.numbered = settings.fields.numbering;
    outcome.thresholds = settings.fields.minMax;
    return outcome;
}

void MeasurementLog::record(Reading &reading, ReadingSource source)
{
    const RecordOutcome outcome = addRecord(reading.value, reading.unit, source, reading.time);
    // The flag is tested instead of the number, because a wrapping 32-bit count can also reach 0.
    if (outcome.numbered)
        reading.record = outcome.number;
    if (!outcome.thresholds)
        reading.alarm = Reading::Alarm::Off;
    else if (!outcome.upperCrossed)
        reading.alarm = Reading::Alarm::Within;
    else
        reading.alarm = *outcome.upperCrossed ? Reading::Alarm::Upper : Reading::Alarm::Lower;
}

void MeasurementLog::setContinuous(bool checked)
{
    if (checked)
        start();
    else
        stop();
}

void MeasurementLog::start()
{
    // With the window locked the operator cannot switch fields during the run, so the records keep
    // matching the header's columns.
    m_window.setEnabled(false);
    // A text that is no number leaves from here: the window stays disabled and the timer off
    // until the operator unticks "Непрерывно".
    m_timer->setInterval(m_window.intervalForRun());

    if (m_window.savesToFile()) {
        fileName = m_window.fileName();
        // A file that cannot be created does not end the run: after the message the timer is still
        // set below.
        if (file.create(fileName))
            writeHeader();
        else
            showMessage(openFailedText(file));
    }
    // The box is asked again because stop() may already have run from inside writeHeader(); a
    // plain true would restart the timer of an ended run.
    m_timer->setActive(m_continuous->isChecked());
}

void MeasurementLog::writeHeader()
{
    try {
        // Cleared first, so that a failed connection cannot leave an earlier text for this header.
        identification.reset();
        // A failed open stops the run from inside connectPort; the header is still tried and
        // then finds no file.
        if (m_window.addsIdentification() && m_link.connectPort())
            identification = m_link.readIdentification();
        const QByteArray header = headerBlock(identification, m_window.recordSettings().fields);
        // The memo shows the header decoded from the very bytes written, whether the window is
        // expanded or not.
        if (file.write(header))
            m_window.addMemoLine(fromCp1251(header));
        else
            showMessage(kWriteFailed);
    } catch (const Exception &error) {
        showMessage(error.message());
    }
}

void MeasurementLog::stop()
{
    m_window.flushMemo();
    m_window.setEnabled(true);
    // The next run saves to a file only if the operator ticks the box again.
    m_window.clearSaveToFile();
    file.close();
    identification.reset();
    recordCount = 0;
    m_timer->setActive(m_continuous->isChecked());
}
