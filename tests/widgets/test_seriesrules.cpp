#include "testmain.h"
#include "widgets/readingseries.h"
#include "widgets/seriesrules.h"

#include <QObject>
#include <QTest>

#include <cmath>

namespace {

// 2024-03-05 09:05:07.000 at UTC+01:00.
const QDateTime Start(QDate(2024, 3, 5), QTime(9, 5, 7), Qt::OffsetFromUTC, 3600);

SeriesReading reading(qint64 afterMs, double value, const QString &unit = QStringLiteral("dBm"))
{
    SeriesReading r;
    r.time = Start.addMSecs(afterMs);
    r.value = value;
    r.unit = unit;
    return r;
}

ReadingSeries seriesOf(const QList<double> &values,
                       const QString &unit = QStringLiteral("dBm"),
                       qint64 stepMs = 1000)
{
    ReadingSeries series;
    for (int i = 0; i < values.size(); ++i)
        series.add(reading(i * stepMs, values[i], unit));
    return series;
}

} // namespace

class TestSeriesRules : public QObject
{
    Q_OBJECT

private slots:
    void statistics_data();
    void statistics();
    void statisticsTakeTheLastUnit();
    void statisticsOfNothing();
    void nearest_data();
    void nearest();
    void zoomKeepsTheAnchor_data();
    void zoomKeepsTheAnchor();
    void zoomHasAFloor();
    void extentMatchesEveryRange();
    void thinningKeepsTheSpan();
    void notANumberIsNotKept();
    void csvRow_data();
    void csvRow();
};

void TestSeriesRules::statistics_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("deviation");

    // 0 dBm and -10 dBm are 1 mW and 0.1 mW: 0.55 mW, -2.596 dBm, not the -5 of the numbers.
    QTest::newRow("dBm over linear power")
        << "dBm" << QList<double>{0, -10} << -10.0 << 0.0 << 10 * std::log10(0.55) << 5.0;
    QTest::newRow("dB over linear power")
        << "dB" << QList<double>{3, 3, -20} << -20.0 << 3.0
        << 10 * std::log10((2 * std::pow(10, 0.3) + 0.01) / 3) << std::sqrt(2 * 23.0 * 23 / 9);
    QTest::newRow("equal decibels")
        << "dBm" << QList<double>{-42.5, -42.5, -42.5} << -42.5 << -42.5 << -42.5 << 0.0;
    QTest::newRow("very low dBm stays finite")
        << "dBm" << QList<double>{-300, -310} << -310.0 << -300.0
        << -300 + 10 * std::log10((1 + 0.1) / 2) << 5.0;
    QTest::newRow("milliwatts arithmetic")
        << "mW" << QList<double>{1, 2, 3, 6} << 1.0 << 6.0 << 3.0 << std::sqrt(3.5);
    QTest::newRow("one reading") << "uW" << QList<double>{989.9} << 989.9 << 989.9 << 989.9 << 0.0;
}

void TestSeriesRules::statistics()
{
    QFETCH(QString, unit);
    QFETCH(QList<double>, values);

    const ReadingSeries series = seriesOf(values, unit, 500);
    const SeriesStatistics statistics = statisticsOf(series, 0, series.size());
    QCOMPARE(statistics.count, std::size_t(values.size()));
    QCOMPARE(statistics.unit, unit);
    QTEST(statistics.minimum, "minimum");
    QTEST(statistics.maximum, "maximum");
    QFETCH(double, mean);
    QFETCH(double, deviation);
    QVERIFY2(std::abs(statistics.mean - mean) < 1e-9,
             qPrintable(QString::number(statistics.mean, 'g', 17)));
    QVERIFY(std::abs(statistics.deviation - deviation) < 1e-9);
    QCOMPARE(statistics.peakToPeak, statistics.maximum - statistics.minimum);
    QCOMPARE(statistics.spanMs, qint64(values.size() - 1) * 500);
}

void TestSeriesRules::statisticsTakeTheLastUnit()
{
    ReadingSeries series;
    series.add(reading(0, 5, QStringLiteral("mW")));
    series.add(reading(1000, -20));
    series.add(reading(2000, -20));
    series.add(reading(3000, 7, QStringLiteral("mW")));
    SeriesStatistics statistics = statisticsOf(series, 0, 3);
    QCOMPARE(statistics.unit, QStringLiteral("dBm"));
    QCOMPARE(statistics.count, std::size_t(2));
    QCOMPARE(statistics.otherUnit, std::size_t(1));
    QCOMPARE(statistics.spanMs, qint64(1000));
    QCOMPARE(statistics.mean, -20.0);

    statistics = statisticsOf(series, 0, 4);
    QCOMPARE(statistics.unit, QStringLiteral("mW"));
    QCOMPARE(statistics.mean, 6.0);
    QCOMPARE(statistics.spanMs, qint64(3000));
}

void TestSeriesRules::statisticsOfNothing()
{
    const ReadingSeries series = seriesOf({1, 2});
    QCOMPARE(statisticsOf(series, 1, 1).count, std::size_t(0));
    QCOMPARE(statisticsOf(series, 5, 9).count, std::size_t(0));
    QCOMPARE(statisticsOf(ReadingSeries(), 0, 10).count, std::size_t(0));
}

void TestSeriesRules::nearest_data()
{
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("nearest"); // -1: none

    // Readings at 0, 1000, 2000, 3000, 4000 ms.
    QTest::newRow("on a reading") << qint64(2000) << 0 << 5 << 2;
    QTest::newRow("nearer the later") << qint64(2600) << 0 << 5 << 3;
    QTest::newRow("nearer the earlier") << qint64(2400) << 0 << 5 << 2;
    QTest::newRow("tie takes the earlier") << qint64(2500) << 0 << 5 << 2;
    QTest::newRow("before all") << qint64(-9000) << 0 << 5 << 0;
    QTest::newRow("after all") << qint64(99000) << 0 << 5 << 4;
    QTest::newRow("inside a range") << qint64(0) << 2 << 4 << 2;
    QTest::newRow("after a range") << qint64(4000) << 2 << 4 << 3;
    QTest::newRow("empty range") << qint64(2000) << 3 << 3 << -1;
}

void TestSeriesRules::nearest()
{
    QFETCH(qint64, at);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, nearest);

    const ReadingSeries series = seriesOf({1, 2, 3, 4, 5});
    const std::optional<std::size_t> found = nearestReading(series, Start.toMSecsSinceEpoch() + at,
                                                            std::size_t(first), std::size_t(last));
    QCOMPARE(found ? int(*found) : -1, nearest);
}

void TestSeriesRules::zoomKeepsTheAnchor_data()
{
    QTest::addColumn<qint64>("anchor");
    QTest::addColumn<double>("factor");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");

    QTest::newRow("in at the middle") << qint64(500) << 2.0 << qint64(250) << qint64(750);
    QTest::newRow("in at the left") << qint64(0) << 2.0 << qint64(0) << qint64(500);
    QTest::newRow("out at a quarter") << qint64(250) << 0.5 << qint64(-250) << qint64(1750);
    QTest::newRow("no factor") << qint64(250) << 0.0 << qint64(0) << qint64(1000);
    QTest::newRow("floor of 10 ms") << qint64(500) << 1e6 << qint64(495) << qint64(505);
}

void TestSeriesRules::zoomKeepsTheAnchor()
{
    QFETCH(qint64, anchor);
    QFETCH(double, factor);

    const TimeSpan zoomed = zoomedTime({0, 1000}, anchor, factor);
    QTEST(zoomed.from, "from");
    QTEST(zoomed.to, "to");
}

void TestSeriesRules::zoomHasAFloor()
{
    ValueSpan span{-40, -20};
    for (int i = 0; i < 200; ++i)
        span = zoomedValue(span, -30, 4);
    QVERIFY(span.length() > 0);
    QVERIFY(span.low <= -30 && span.high >= -30);
    const ValueSpan out = zoomedValue({-40, -20}, -35, 0.5);
    QCOMPARE(out.low, -45.0);
    QCOMPARE(out.high, -5.0);
}

void TestSeriesRules::extentMatchesEveryRange()
{
    // Blocks of 16, 32, ... must give what a plain look over the values gives, at any edges.
    QList<double> values;
    for (int i = 0; i < 300; ++i)
        values.append(std::sin(i * 0.37) * 40 + (i % 7 == 0 ? 25 : 0));
    const ReadingSeries series = seriesOf(values);
    for (int first = 0; first < 300; first += 7) {
        for (int last = first + 1; last <= 300; last += 11) {
            const auto [low, high] =
                std::minmax_element(values.begin() + first, values.begin() + last);
            const std::optional<ReadingSeries::Extent> extent =
                series.extent(std::size_t(first), std::size_t(last));
            QVERIFY(extent);
            QCOMPARE(extent->low, *low);
            QCOMPARE(extent->high, *high);
        }
    }
    QVERIFY(!series.extent(4, 4));
}

void TestSeriesRules::thinningKeepsTheSpan()
{
    ReadingSeries series(1000);
    for (int i = 0; i < 2500; ++i)
        series.add(reading(i * 10, i));
    QVERIFY(series.size() <= 1000);
    QCOMPARE(series.size() + series.thinned(), std::size_t(2500));
    QCOMPARE(series.timeMs(0), Start.toMSecsSinceEpoch());
    QCOMPARE(series.value(series.size() - 1), 2499.0);
    for (std::size_t i = 1; i < series.size(); ++i)
        QVERIFY(series.timeMs(i) > series.timeMs(i - 1));
    // The blocks follow the thinned readings.
    const std::optional<ReadingSeries::Extent> extent = series.extent(0, series.size());
    QCOMPARE(extent->low, 0.0);
    QCOMPARE(extent->high, 2499.0);
}

void TestSeriesRules::notANumberIsNotKept()
{
    ReadingSeries series;
    QVERIFY(!series.add(reading(0, std::nan(""))));
    QVERIFY(!series.add(reading(0, INFINITY)));
    QVERIFY(series.add(reading(0, -3)));
    QCOMPARE(series.size(), std::size_t(1));
}

void TestSeriesRules::csvRow_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("alarm");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("row");

    QTest::newRow("dBm numbered") << -12.34 << "dBm" << 0 << 7
                                  << "2024-03-05T09:05:07.250+01:00,-12.34,dBm,,7\r\n";
    QTest::newRow("upper alarm, no numbering")
        << 989.9 << "uW" << 1 << 0 << "2024-03-05T09:05:07.250+01:00,989.9,uW,upper,\r\n";
    QTest::newRow("lower alarm") << -70.0 << "dB" << 2 << 1
                                 << "2024-03-05T09:05:07.250+01:00,-70,dB,lower,1\r\n";
    QTest::newRow("unit with a comma")
        << 1.5 << "m,W\"" << 0 << 2 << "2024-03-05T09:05:07.250+01:00,1.5,\"m,W\"\"\",,2\r\n";
}

void TestSeriesRules::csvRow()
{
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(int, alarm);
    QFETCH(int, number);

    SeriesReading r = reading(250, value, unit);
    r.alarm = ReadingAlarm(alarm);
    r.number = number;
    QTEST(::csvRow(r), "row");
    QCOMPARE(csvHeader(), QStringLiteral("time,value,unit,alarm,number\r\n"));
    // The same row whatever the zone the reading's time is read in.
    ReadingSeries series;
    series.add(r);
    QTEST(::csvRow(series.at(0)), "row");
}

PMETER_TEST_MAIN(TestSeriesRules)
#include "test_seriesrules.moc"
