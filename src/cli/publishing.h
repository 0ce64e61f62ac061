#pragma once

#include "cli/arguments.h"
#include "cli/cli.h"
#include "protocol/linkstatistics.h"
#include "publish/publisher.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The broker's password for a run that publishes: the file's when --mqtt-password-file names
// one, else PMETER_MQTT_PASSWORD's; nothing without a user name in the URL. A file that cannot
// be read raises CliError(Usage), naming the file and never its content.
std::optional<QByteArray> brokerPassword(const Invocation &invocation);

// The meter's name of a run: --meter's, else the device's. `device` is the device the run reads,
// as given or as its COM name maps.
QString meterName(const Invocation &invocation, const QString &device);

// The publishing of one run of read or log (--publish): each reading published once it is
// printed or recorded, Home Assistant's discovery before the first reading and again when the
// unit changes (--ha-discovery), the run's statistics every --statistics-interval and at the
// end, what became of the broker told on stderr between readings, and at the end one line on
// how many readings were published.
class RunPublishing
{
public:
    // `portName` names the port in each message; `device` is the device the run reads, as given
    // or as its COM name maps, which names the meter in the client id. `releasePort` gives the
    // port and its lock back: the end calls it before it waits for the broker.
    RunPublishing(const Invocation &invocation,
                  std::optional<QByteArray> password,
                  CliContext &context,
                  const QString &portName,
                  const QString &device,
                  std::function<void()> releasePort);
    ~RunPublishing(); // finish() unless done: a run that failed still says what was published
    RunPublishing(const RunPublishing &) = delete;
    RunPublishing &operator=(const RunPublishing &) = delete;

    // `reading.port` and `reading.meter` are filled in here.
    void publish(PublishedReading reading);
    // A run that keeps going counts its readings and failures there: the statistics topic tells
    // those, until it is given nullptr. Without, it counts the readings published.
    void followStatistics(const LinkStatistics *statistics)
    {
        m_statistics = statistics ? statistics : &m_ownStatistics;
    }
    // Tells the broker's loss or return, if there is news.
    void tellNews();
    // Whether finish() tells how many readings were published, or leaves the count to a line of
    // the caller's own.
    enum class CountLine { Told, Omitted };
    // Ends the connection, letting queued readings go out for a while if the broker is there (a
    // stop, before or during that wait, cuts it to a glance), and tells the count. Returns how
    // many readings were not published.
    qint64 finish(CountLine countLine = CountLine::Told);

private:
    void tell(const QString &line);
    void announce(const PublishedReading &reading);
    QByteArray statistics(qint64 notPublished) const;

    CliContext &m_context;
    QString m_portName;
    QString m_meter;
    std::optional<QString> m_discoveryPrefix;
    QString m_announcedUnit; // the unit of the last discovery sent
    bool m_announced = false;
    QDateTime m_start;
    LinkStatistics m_ownStatistics;
    const LinkStatistics *m_statistics = &m_ownStatistics;
    std::function<void()> m_releasePort;
    Publisher m_publisher;
    QByteArray m_message; // the last reading's
    bool m_finished = false;
    qint64 m_notPublished = 0;
};
