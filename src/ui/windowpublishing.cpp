/*
 * Starts, feeds and ends one MQTT publisher in step with the connect box and the settings.
 * follow() compares what is wanted with what runs and calls begin() or end(); it runs when the box
 * is toggled, before a reading is sent and after the settings are edited. While a publisher
 * exists, take() sends readings and two timers fetch its news and send statistics. end() moves the
 * publisher to the m_ending thread, which has to be joined before another connection begins, and
 * setState() keeps the status label in step.
 */
#include "ui/windowpublishing.h"

#include "platform/clock.h"
#include "platform/comport.h"
#include "protocol/linkstatistics.h"
#include "publish/publishedreading.h"
#include "publish/publisher.h"
#include "ui/publishingdialog.h"
#include "widgets/dialogs.h"
#include "widgets/handlerguard.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QSysInfo>
#include <QTimer>

namespace {

// How often the broker's state is looked at for the status line.
constexpr int kNewsIntervalMs = 500;
// The statistics topic's period, as the command line's default.
constexpr int kStatisticsIntervalMs = 10000;
// The longest wait, at the end of a connection, for the queue to go out.
constexpr int kEndDrainMs = 1000;

} // namespace

WindowPublishing::WindowPublishing(const ComPort &port,
                                   QAbstractButton *connectBox,
                                   const LinkStatistics &statistics,
                                   QStatusBar *statusLine,
                                   QWidget *window)
    : m_port(port)
    , m_connectBox(connectBox)
    , m_statistics(statistics)
    , m_window(window)
    , m_settings(publishSettings())
{
    m_label = new QLabel(statusLine);
    m_label->setObjectName(QStringLiteral("publishingStateLabel"));
    m_label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_label->setContentsMargins(4, 0, 6, 0);
    statusLine->addPermanentWidget(m_label);
    m_label->hide();
    m_newsTimer = new QTimer(this);
    m_newsTimer->setInterval(kNewsIntervalMs);
    connect(m_newsTimer, &QTimer::timeout, this, handler([this] { takeNews(); }));
    m_statisticsTimer = new QTimer(this);
    m_statisticsTimer->setInterval(kStatisticsIntervalMs);
    connect(m_statisticsTimer, &QTimer::timeout, this, handler([this] { publishStatistics(); }));
    connect(connectBox, &QAbstractButton::toggled, this, handler([this] { follow(); }));
}

// end() may start the thread and awaitEnding() joins it: destroying a std::thread that is still
// joinable terminates the program. Closing can therefore wait for the queue.
WindowPublishing::~WindowPublishing()
{
    end();
    awaitEnding();
}

void WindowPublishing::follow()
{
    const bool wanted = m_connectBox->isChecked() && !m_settings.url.isEmpty();
    // Failed holds until the box is unticked or the settings are edited. Without that test take(),
    // which comes through here, would try a failed start again with every reading.
    if (wanted && !m_publisher && m_state != PublishingState::Failed)
        begin();
    else if (!wanted && (m_publisher || m_state != PublishingState::Off))
        end();
}

void WindowPublishing::begin()
{
    if (!publishingBuiltIn())
        return;
    // The last connection's "offline" goes out before this one's "online".
    awaitEnding();
    const BrokerUrlResult parsed = parseBrokerUrl(m_settings.url);
    if (!parsed.address) // a settings file written by hand
        return setState(PublishingState::Failed, parsed.error);
    QString error;
    std::optional<QByteArray> password = windowBrokerPassword(*parsed.address, &error);
    // The error decides, not the password: no password without an error is a valid result.
    if (!error.isEmpty())
        return setState(PublishingState::Failed, error);
    // Fixed for the whole connection, so the client id, the readings and the statistics bear one
    // name.
    m_meter = meter();
    PublisherSettings settings;
    settings.broker = *parsed.address;
    settings.clientId = mqttClientId(QSysInfo::machineHostName(), m_meter);
    settings.password = std::move(password);
    settings.qos = m_settings.qos;
    settings.caFile = m_settings.caFile;
    auto publisher = std::make_unique<Publisher>(std::move(settings));
    if (!publisher->start(&error))
        return setState(PublishingState::Failed, error);
    // Kept only once started: after a failed start m_publisher stays null, and take() sends
    // nothing.
    m_publisher = std::move(publisher);
    m_start = localClock().localNow();
    m_away = false;
    setState(PublishingState::Connecting, m_publisher->settings().broker.displayUrl());
    m_newsTimer->start();
    m_statisticsTimer->start();
}

void WindowPublishing::end()
{
    m_newsTimer->stop();
    m_statisticsTimer->stop();
    // Before the check for a publisher, since a failed start leaves a state to clear but no
    // publisher.
    setState(PublishingState::Off);
    if (!m_publisher)
        return;
    awaitEnding();
    // Taken here while m_publisher is still set; the move below leaves it null, and the thread
    // then works on its own copy.
    PublishedStatistics last = statisticsNow();
    m_ending = std::thread([publisher = std::move(m_publisher), last]() mutable {
        EndWait wait;
        wait.drainMs = kEndDrainMs;
        // The count of what was not published is known only at the end, so it is filled in when
        // this is called.
        wait.lastStatistics = [last](qint64 notPublished) mutable {
            last.notPublished = notPublished;
            return statisticsMessage(last);
        };
        publisher->finish(wait);
    });
}

void WindowPublishing::awaitEnding()
{
    // After a join the thread is no longer joinable, so a second call returns at once.
    if (m_ending.joinable())
        m_ending.join();
}

void WindowPublishing::take(const Reading &taken)
{
    follow();
    if (!m_publisher)
        return;
    PublishedReading reading = publishedReading(taken);
    reading.port = m_port.portName();
    reading.meter = m_meter;
    m_publisher->publish(readingMessage(reading));
    takeNews();
}

void WindowPublishing::takeNews()
{
    if (!m_publisher)
        return;
    const QString back = brokerBackText(m_publisher->settings().broker.displayUrl());
    QString said;
    for (const QString &line : m_publisher->news()) {
        // The last line decides: a loss followed by the return text leaves m_away false. With no
        // news it keeps its value from the call before.
        m_away = line != back;
        said = line;
    }
    const PublishingState state = m_publisher->isConnected() ? PublishingState::Up
                                  : m_away                   ? PublishingState::Away
                                                             : PublishingState::Connecting;
    // No news keeps the reason shown so far.
    setState(state, said.isEmpty() ? m_reason : said);
}

void WindowPublishing::setState(PublishingState state, const QString &reason)
{
    m_state = state;
    m_reason = reason;
    m_label->setText(publishingStateText(state, m_language));
    m_label->setToolTip(reason);
    m_label->setVisible(state != PublishingState::Off);
}

void WindowPublishing::setLanguage(Language language)
{
    m_language = language;
    // Only the caption changes language; the reason stays in the words it came in.
    setState(m_state, m_reason);
}

PublishedStatistics WindowPublishing::statisticsNow() const
{
    return publishedStatistics(m_statistics, m_meter,
                               m_publisher ? m_publisher->unacknowledged() : 0, m_start);
}

void WindowPublishing::publishStatistics()
{
    if (m_publisher)
        m_publisher->publishRetained(m_publisher->settings().broker.statisticsTopic().toUtf8(),
                                     statisticsMessage(statisticsNow()));
}

QString WindowPublishing::meter() const
{
    if (!m_settings.meter.isEmpty())
        return m_settings.meter;
    const QString device = m_port.devicePath();
    return defaultMeterName(clientIdDeviceName(device, QFileInfo(device).canonicalFilePath()));
}

void WindowPublishing::editSettings()
{
    if (!publishingBuiltIn()) {
        dialogs().show(Dialogs::Kind::PlainMessage, publishingNotBuiltText(m_language),
                       applicationTitle());
        return;
    }
    const QString device = m_port.devicePath();
    PublishingDialog dialog(m_settings,
                            device.isEmpty() ? QString()
                                             : defaultMeterName(clientIdDeviceName(
                                                   device, QFileInfo(device).canonicalFilePath())),
                            m_language, m_window);
    if (!dialogs().runDialog(dialog))
        return;
    // Without the settings file the settings hold for this session.
    m_settings = dialog.settings();
    setPublishSettings(m_settings);
    // A new broker, or another meter's name, is a new connection.
    end();
    // After end(), since follow() by itself leaves a running publisher, with its old settings, in
    // place.
    follow();
}
