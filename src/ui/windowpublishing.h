#pragma once

#include "platform/settings.h"
#include "protocol/reading.h"
#include "protocol/readingsink.h"
#include "publish/publishrules.h"
#include "ui/publishingrules.h"
#include "widgets/captions.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class ComPort;
class LinkStatistics;
class Publisher;
class QAbstractButton;
class QLabel;
class QStatusBar;
class QTimer;
class QWidget;

// The window's publishing: while "Установить связь" is ticked and the settings' [publish] url is
// set, every reading the window records goes to the broker as the command line's do (the same
// message, topics, retained "online" before the first reading and "offline" as the last will, the
// statistics topic every 10 s), through the same publisher. A broker that is away costs no reading
// and no box: the status line says so. The end of a connection lets the queue go out on a thread
// of its own, so that the window does not wait for the broker.
class WindowPublishing final : public QObject, public ReadingSink
{
    Q_OBJECT

public:
    // `connectBox` is followed from here on: build this after the window's own handlers are
    // connected, so that the port is resolved when it begins.
    WindowPublishing(const ComPort &port,
                     QAbstractButton *connectBox,
                     const LinkStatistics &statistics,
                     QStatusBar *statusLine,
                     QWidget *window);
    ~WindowPublishing() override;
    WindowPublishing(const WindowPublishing &) = delete;
    WindowPublishing &operator=(const WindowPublishing &) = delete;

    // A reading the window has recorded, with its record's number and alarm.
    void take(const Reading &reading) override;

    // "Публикация…": the dialog, through the program's dialog seam; the settings it keeps take
    // effect at once.
    void editSettings();
    void setLanguage(Language language);

    PublishingState state() const { return m_state; }
    const PublishSettings &settings() const { return m_settings; }

private:
    // Publishing follows the connect box and the URL.
    void follow();
    void begin();
    void end();
    // What the publisher has to say: the broker's loss or return.
    void takeNews();
    void setState(PublishingState state, const QString &reason = QString());
    void publishStatistics();
    PublishedStatistics statisticsNow() const;
    QString meter() const;
    void awaitEnding();

    const ComPort &m_port;
    QAbstractButton *m_connectBox;
    const LinkStatistics &m_statistics;
    QWidget *m_window;
    QLabel *m_label = nullptr;
    QTimer *m_newsTimer = nullptr;
    QTimer *m_statisticsTimer = nullptr;
    PublishSettings m_settings;
    Language m_language = Language::Russian;
    std::unique_ptr<Publisher> m_publisher;
    QString m_meter;
    QDateTime m_start;
    bool m_away = false;
    PublishingState m_state = PublishingState::Off;
    QString m_reason;
    std::thread m_ending; // the last connection's end
};
