#include "measurementlog.h"

#include "beep.h"
#include "checkbox.h"
#include "clock.h"
#include "cp1251.h"
#include "dialogs.h"
#include "exception.h"
#include "handlerguard.h"
#include "link.h"
#include "logrules.h"
#include "logwindow.h"
#include "memo.h"
#include "timer.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace {

const QString kWriteFailed = QStringLiteral("Не удалось записать в файл");

RecordFields fieldsOf(const LogWindow &form)
{
    RecordFields fields;
    fields.numbering = form.numberingBox->isChecked();
    fields.value = form.powerBox->isChecked();
    fields.minMax = form.minMaxBox->isChecked();
    fields.time = form.timeBox->isChecked();
    fields.date = form.dateBox->isChecked();
    return fields;
}

RecordSettings settingsOf(const LogWindow &form)
{
    RecordSettings settings;
    settings.fields = fieldsOf(form);
    settings.upperThreshold = form.upperThresholdField->text();
    settings.upperMarker = form.upperMarkerField->text();
    settings.upperAlarm = form.upperAlarmBox->isChecked();
    settings.lowerThreshold = form.lowerThresholdField->text();
    settings.lowerMarker = form.lowerMarkerField->text();
    settings.lowerAlarm = form.lowerAlarmBox->isChecked();
    return settings;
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

void MeasurementLog::addRecord(const QString &valueText,
                               const QString &unitText,
                               ReadingSource source)
{
    const QDateTime now = localClock().localNow();
    const RecordSettings settings = settingsOf(m_window);
    if (settings.fields.numbering)
        recordCount = nextRecordNumber(recordCount);
    const RecordLine record =
        recordLine(settings, valueText, unitText, recordCount, now, [](Bound) { beeper().beep(); });

    if (m_window.isExpanded()) {
        // Timer records are shown in batches; the operator's own reading at once.
        if (source == ReadingSource::Timer)
            m_window.memo->queueLine(record.text);
        else
            m_window.memo->addLine(record.text);
    }
    if (file.isOpen() && source == ReadingSource::Timer && !file.write(recordBytes(record))) {
        m_timer->setActive(false);
        setCheckedFromCode(m_continuous, false);
        throw Exception(kWriteFailed);
    }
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
    m_window.setEnabled(false);
    // A text that is no number leaves from here: the window stays disabled and the timer off
    // until the operator unticks "Непрерывно".
    const IntervalSetting interval = intervalFromText(m_window.intervalField->text());
    if (m_window.intervalField->text() != interval.fieldText)
        m_window.intervalField->setText(interval.fieldText);
    m_timer->setInterval(interval.milliseconds);

    if (m_window.saveToFileBox->isChecked()) {
        fileName = m_window.fileNameField->text();
        if (file.create(fileName))
            writeHeader();
        else
            showMessage(QStringLiteral("Не удалось открыть файл"));
    }
    m_timer->setActive(m_continuous->isChecked());
}

void MeasurementLog::writeHeader()
{
    try {
        std::optional<QByteArray> identification;
        // A failed open stops the run from inside connectPort; the header is still tried and
        // then finds no file.
        if (m_window.identificationBox->isChecked() && m_link.connectPort())
            identification = m_link.readIdentification();
        const QByteArray header = headerBlock(identification, fieldsOf(m_window));
        if (file.write(header))
            m_window.memo->addLine(fromCp1251(header));
        else
            showMessage(kWriteFailed);
    } catch (const Exception &error) {
        showMessage(error.message());
    }
}

void MeasurementLog::stop()
{
    m_window.memo->flush();
    m_window.setEnabled(true);
    setCheckedFromCode(m_window.saveToFileBox, false);
    file.close();
    recordCount = 0;
    m_timer->setActive(m_continuous->isChecked());
}
