#pragma once

#include "platform/beep.h"
#include "platform/clock.h"
#include "widgets/dialogs.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

// Records every box instead of showing it. `inside` runs while a box is "open", standing in for
// the nested event loop of a real box (timer ticks and clicks that happen meanwhile).
class RecordingDialogs final : public Dialogs
{
public:
    struct Entry
    {
        Kind kind;
        QString text;
        QString caption;
    };

    RecordingDialogs() { setDialogs(this); }
    ~RecordingDialogs() override { setDialogs(nullptr); }

    void show(Kind kind, const QString &text, const QString &caption) override
    {
        entries.append({kind, text, caption});
        if (inside)
            inside(entries.constLast());
    }

    std::optional<QString> saveFileName(const QString &filter) override
    {
        filters.append(filter);
        if (saveAnswers.isEmpty())
            return std::nullopt;
        return saveAnswers.takeFirst();
    }

    // Records the dialog's object name; `fillIn` plays the operator (fills in fields, clicks)
    // and the dialog counts as accepted when it ends so. Without it the operator cancels.
    bool runDialog(QDialog &dialog) override
    {
        dialogNames.append(dialog.objectName());
        if (!fillIn)
            return false;
        fillIn(dialog);
        return dialog.result() == QDialog::Accepted;
    }

    QStringList texts() const
    {
        QStringList result;
        for (const Entry &entry : entries)
            result.append(entry.text);
        return result;
    }

    QList<Entry> entries;
    QStringList filters;
    QList<std::optional<QString>> saveAnswers; // nullopt: the operator cancels
    QStringList dialogNames;
    std::function<void(QDialog &)> fillIn;
    std::function<void(const Entry &)> inside;
};

class FixedClock final : public Clock
{
public:
    explicit FixedClock(QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7)))
        : now(std::move(now))
    {
        setLocalClock(this);
    }
    ~FixedClock() override { setLocalClock(nullptr); }
    QDateTime localNow() const override { return now; }
    qint64 monotonicMs() const override { return monotonic; }
    // Both clocks on by `ms`.
    void advance(qint64 ms)
    {
        now = now.addMSecs(ms);
        monotonic += ms;
    }

    QDateTime now;
    qint64 monotonic = 0;
};

class CountingBeeper final : public Beeper
{
public:
    CountingBeeper() { setBeeper(this); }
    ~CountingBeeper() override { setBeeper(nullptr); }
    void beep() override
    {
        ++count;
        if (onBeep)
            onBeep();
    }

    int count = 0;
    std::function<void()> onBeep;
};
