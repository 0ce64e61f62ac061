#include "measurementlog.h"

#include "beep.h"
#include "checkbox.h"
#include "clock.h"
#include "cp1251.h"
#include "dialogs.h"
#include "exception.h"
#include "link.h"
#include "logrules.h"
#include "logwindow.h"
#include "memo.h"
#include "timer.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace {

const QString kWriteFailed = QStringLiteral("Не удалось записать в файл");

RecordFields fieldsOf(const TForm1 &form)
{
    RecordFields fields;
    fields.numbering = form.CheckBox1->isChecked();
    fields.value = form.CheckBox2->isChecked();
    fields.minMax = form.CheckBox7->isChecked();
    fields.time = form.CheckBox3->isChecked();
    fields.date = form.CheckBox4->isChecked();
    return fields;
}

RecordSettings settingsOf(const TForm1 &form)
{
    RecordSettings settings;
    settings.fields = fieldsOf(form);
    settings.upperThreshold = form.Edit3->text();
    settings.upperMarker = form.Edit4->text();
    settings.upperAlarm = form.CheckBox8->isChecked();
    settings.lowerThreshold = form.Edit5->text();
    settings.lowerMarker = form.Edit6->text();
    settings.lowerAlarm = form.CheckBox9->isChecked();
    return settings;
}

} // namespace

MeasurementLog::MeasurementLog(InstrumentLink &link, Timer *Timer1, QAbstractButton *CheckBox1)
    : m_link(link)
    , m_timer(Timer1)
    , m_continuous(CheckBox1)
{}

void MeasurementLog::AddLogRecord(const QString &valueText, const QString &unitText, bool manual)
{
    const QDateTime now = localClock().localNow();
    const RecordSettings settings = settingsOf(*Form1);
    if (settings.fields.numbering) {
        // The counter is 32 bits and wraps like one.
        LogRecordCount = static_cast<qint32>(static_cast<quint32>(LogRecordCount) + 1U);
    }
    const RecordLine record = recordLine(settings, valueText, unitText, LogRecordCount, now,
                                         [](Bound) { beeper().beep(); });

    if (Form1->isExpanded())
        Form1->Memo1->addLine(record.text);
    if (LogFileHandle.isOpen() && !manual && !LogFileHandle.write(toCp1251(record.text))) {
        m_timer->setEnabled(false);
        m_continuous->setChecked(false);
        throw Exception(kWriteFailed);
    }
}

void MeasurementLog::CheckBox1Click(bool checked)
{
    if (checked)
        start();
    else
        stop();
}

void MeasurementLog::start()
{
    Form1->setEnabled(false);
    // A text that is no number leaves from here: the window stays disabled and the timer off
    // until the operator unticks "Непрерывно".
    const IntervalSetting interval = intervalFromText(Form1->Edit2->text());
    if (Form1->Edit2->text() != interval.fieldText)
        Form1->Edit2->setText(interval.fieldText);
    m_timer->setInterval(interval.milliseconds);

    if (Form1->CheckBox6->isChecked()) {
        LogFileName = Form1->Edit1->text();
        if (LogFileHandle.create(LogFileName))
            writeHeader();
        else
            ShowMessage(QStringLiteral("Не удалось открыть файл"));
    }
    m_timer->setEnabled(m_continuous->isChecked());
}

void MeasurementLog::writeHeader()
{
    try {
        QByteArray header;
        // A failed open stops the run from inside ConnectPort; the header is still tried and
        // then finds no file.
        if (Form1->CheckBox5->isChecked() && m_link.ConnectPort())
            header = m_link.ReadIdentification() + QByteArrayLiteral("\r\n\r\n");
        header += toCp1251(headerLine(fieldsOf(*Form1)));
        if (LogFileHandle.write(header))
            Form1->Memo1->addLine(fromCp1251(header));
        else
            ShowMessage(kWriteFailed);
    } catch (const Exception &error) {
        ShowMessage(error.Message());
    }
}

void MeasurementLog::stop()
{
    Form1->setEnabled(true);
    Form1->CheckBox6->setChecked(false);
    LogFileHandle.close();
    LogRecordCount = 0;
    m_timer->setEnabled(m_continuous->isChecked());
}
