// The system clock's local time: the zone's offset is kept between look-ups, and the time it
// gives stays the C library's local time across daylight-saving changes, a clock set back, and a
// change of the zone itself.
#include "platform/clock.h"
#include "testmain.h"

#include <QFile>
#include <QTest>

#include <ctime>

namespace {

// Sets TZ for the length of a test and restores it.
class ZoneSetting
{
public:
    // The initialisers save the old value before set() overwrites it. Whether TZ was set is kept
    // apart, as qgetenv gives an empty array both for an unset and for an empty variable.
    explicit ZoneSetting(const QByteArray &zone)
        : m_previous(qgetenv("TZ"))
        , m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        set(zone);
    }
    ~ZoneSetting()
    {
        // An unset TZ has to come back unset, since an empty one that is present means UTC to the
        // C library and not the system's zone.
        if (m_wasSet)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    // Static, so that a test can change the zone halfway while its ZoneSetting object still
    // restores the value from before the test.
    static void set(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        ::tzset();
    }

private:
    QByteArray m_previous;
    bool m_wasSet;
};

// A name with a comma or a leading '<' carries its own rule and needs no file, so
// "EST5EDT,M3.2.0,M11.1.0" passes at once. Other names, "UTC" among them, need their zone file.
bool zoneInstalled(const QByteArray &zone)
{
    return zone.contains(',') || zone.startsWith('<') ||
           QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone));
}

qint64 utcMs(const QString &iso)
{
    QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // The text names no zone and is parsed as local time. This keeps the digits and only declares
    // them UTC, where a conversion would shift them by the offset of the zone under test.
    at.setTimeSpec(Qt::UTC);
    return at.toMSecsSinceEpoch();
}

// The text holds no offset, so the two passes through a repeated hour look the same in it.
QString wallTime(const QDateTime &at)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void followsTheLocalTime_data();
    void followsTheLocalTime();
    void looksUpOnceASecondAtMost();
    void zoneChangeShowsWithinASecond();
};

void TestClock::followsTheLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    // Instants fed to one clock in this order, each "UTC instant=local wall time".
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("Berlin springs forward")
        << QByteArray("Europe/Berlin")
        << QStringList{"2024-03-31T00:30:00.000=2024-03-31 01:30:00.000",
                       "2024-03-31T00:59:59.999=2024-03-31 01:59:59.999",
                       "2024-03-31T01:00:00.000=2024-03-31 03:00:00.000",
                       "2024-03-31T01:00:00.500=2024-03-31 03:00:00.500"};
    // The offset drops from two hours to one: 00:59:59.500 gives 02:59:59.500, and half a second
    // later 01:00:00.000 gives 02:00:00.000. The step is shorter than the recheck period, so an
    // offset kept by age alone would fail here.
    QTest::newRow("Berlin falls back")
        << QByteArray("Europe/Berlin")
        << QStringList{"2024-10-27T00:59:59.500=2024-10-27 02:59:59.500",
                       "2024-10-27T01:00:00.000=2024-10-27 02:00:00.000",
                       "2024-10-27T01:59:59.000=2024-10-27 02:59:59.000",
                       "2024-10-27T02:00:00.000=2024-10-27 03:00:00.000"};
    QTest::newRow("New York springs forward")
        << QByteArray("America/New_York")
        << QStringList{"2024-03-10T06:59:59.500=2024-03-10 01:59:59.500",
                       "2024-03-10T07:00:00.000=2024-03-10 03:00:00.000"};
    // The second step goes back 20 seconds to before the change. The two-hour offset just found
    // would turn 00:59:50 into 02:59:50 instead of 01:59:50.
    QTest::newRow("clock set back over a change")
        << QByteArray("Europe/Berlin")
        << QStringList{"2024-03-31T01:00:10.000=2024-03-31 03:00:10.000",
                       "2024-03-31T00:59:50.000=2024-03-31 01:59:50.000",
                       "2024-03-31T01:00:10.000=2024-03-31 03:00:10.000"};
    QTest::newRow("clock jumps over a change")
        << QByteArray("Europe/Berlin")
        << QStringList{"2024-03-30T12:00:00.000=2024-03-30 13:00:00.000",
                       "2024-04-02T12:00:00.000=2024-04-02 14:00:00.000"};
    QTest::newRow("new year in Berlin")
        << QByteArray("Europe/Berlin")
        << QStringList{"2024-12-31T22:59:59.999=2024-12-31 23:59:59.999",
                       "2024-12-31T23:00:00.000=2025-01-01 00:00:00.000"};
    // Four hours behind UTC until 06:00 UTC, five from then on: 05:59:59.500 gives 01:59:59.500,
    // and 06:00 gives 01:00.
    QTest::newRow("rule in TZ itself")
        << QByteArray("EST5EDT,M3.2.0,M11.1.0")
        << QStringList{"2024-11-03T05:59:59.500=2024-11-03 01:59:59.500",
                       "2024-11-03T06:00:00.000=2024-11-03 01:00:00.000"};
    QTest::newRow("UTC") << QByteArray("UTC")
                         << QStringList{"2024-03-31T01:00:00.000=2024-03-31 01:00:00.000"};
}

void TestClock::followsTheLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, steps);
    if (!zoneInstalled(zone))
        QSKIP("time-zone data not installed");
    ZoneSetting setting(zone);

    qint64 now = 0;
    // The time source reads `now` by reference, so assigning to it moves the clock under test.
    SystemClock clock([&now] { return now; });
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char('='));
        now = utcMs(parts[0]);
        const QDateTime local = clock.localNow();
        QCOMPARE(wallTime(local), parts[1]);
        // The same as the uncached local time.
        QCOMPARE(wallTime(local), wallTime(QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime)));
        // Tells the two passes of a repeated hour apart, which the wall time cannot.
        QCOMPARE(local.toMSecsSinceEpoch(), now);
    }
}

void TestClock::looksUpOnceASecondAtMost()
{
    if (!zoneInstalled("Europe/Berlin"))
        QSKIP("time-zone data not installed");
    ZoneSetting setting("Europe/Berlin");
    qint64 now = utcMs(QStringLiteral("2024-06-01T10:00:00.000"));
    const qint64 start = now;
    SystemClock clock([&now] { return now; });

    // With kRecheckMs at 1000 this asks at start + 0 to start + 999, which one look-up must serve.
    // The loop leaves `now` at start + 1000, so the next call is the one that looks up again.
    for (; now < start + SystemClock::kRecheckMs; ++now)
        clock.localNow();
    QCOMPARE(clock.lookups(), 1);
    clock.localNow();
    QCOMPARE(clock.lookups(), 2);

    // A transition inside the second ends the kept offset there.
    now = utcMs(QStringLiteral("2024-10-27T00:59:59.500"));
    clock.localNow();
    const int before = clock.lookups();
    now += 499;
    clock.localNow();
    QCOMPARE(clock.lookups(), before);
    // Now exactly at the transition, only 500 ms after the last look-up. The new look-up therefore
    // comes from the transition and not from the second running out.
    now += 1;
    QCOMPARE(wallTime(clock.localNow()), QStringLiteral("2024-10-27 02:00:00.000"));
    QCOMPARE(clock.lookups(), before + 1);
}

void TestClock::zoneChangeShowsWithinASecond()
{
    if (!zoneInstalled("Europe/Berlin") || !zoneInstalled("America/New_York"))
        QSKIP("time-zone data not installed");
    ZoneSetting setting("Europe/Berlin");
    qint64 now = utcMs(QStringLiteral("2024-06-01T10:00:00.000"));
    SystemClock clock([&now] { return now; });
    QCOMPARE(wallTime(clock.localNow()), QStringLiteral("2024-06-01 12:00:00.000"));

    ZoneSetting::set("America/New_York");
    // A full recheck period makes the kept offset expire: 10:00:01 UTC is 06:00:01 in New York,
    // where Berlin's offset would still show 12:00:01.
    now += SystemClock::kRecheckMs;
    QCOMPARE(wallTime(clock.localNow()), QStringLiteral("2024-06-01 06:00:01.000"));
}

PMETER_TEST_MAIN(TestClock)
#include "test_clock.moc"
