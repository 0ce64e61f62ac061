#pragma once

// Start-up benchmark children: the moment a window has been painted for the first time, printed
// as "painted <monotonic ms>", after which the process ends at once (tearing down is not part of
// the start).
#include "benchrow.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

class FirstPaintReporter : public QObject
{
public:
    explicit FirstPaintReporter(QWidget *window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // The children are painted, and the window flushed, in the same pass; a zero timer
            // with a context object is a posted event, delivered after the pass and before the
            // program's own work deferred to after its first paint (posted with low priority).
            QTimer::singleShot(0, this, [] {
                std::printf("painted %.3f\n", monotonicMs());
                std::fflush(stdout);
                ::_exit(0);
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_seen = false;
};
