// The Windows serial driver's time-outs that give the link's read and write rules.
#include "platform/commtimeouts.h"
#include "testmain.h"

#include <QTest>

// Lets the two structures travel through the test table's columns and QFETCH.
Q_DECLARE_METATYPE(ComTimeouts)
Q_DECLARE_METATYPE(DriverTimeouts)

namespace {

// Takes the constant before the per-byte part, whereas the DriverTimeouts rows below list the
// per-byte part first.
ComTimeouts timeouts(int interval, int constant, int perByte, int writeConstant, int writePerByte)
{
    ComTimeouts t;
    t.readInterval = interval;
    t.readTotalConstant = constant;
    t.readTotalPerByte = perByte;
    t.writeTotalConstant = writeConstant;
    t.writeTotalPerByte = writePerByte;
    return t;
}

constexpr std::uint32_t kNone = DriverTimeouts::kNone;

} // namespace

class TestCommTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void driverTimeouts_data()
    {
        QTest::addColumn<ComTimeouts>("link");
        QTest::addColumn<int>("count");
        QTest::addColumn<DriverTimeouts>("driver");
        QTest::newRow("the link's own")
            << ComTimeouts() << 9 << DriverTimeouts{50, 50, 5000, 30, 100};
        // A write total of zero becomes 1 ms, because to Windows a zero constant and a zero
        // multiplier mean a write without a limit.
        QTest::newRow("all zero: one look")
            << timeouts(0, 0, 0, 0, 0) << 9 << DriverTimeouts{kNone, 0, 0, 0, 1};
        QTest::newRow("no total: one look, interval or not")
            << timeouts(50, 0, 0, 100, 30) << 16 << DriverTimeouts{kNone, 0, 0, 30, 100};
        // The multiplier's place is taken by kNone, so the per-byte share moves into the constant:
        // 200 + 16 * 10 = 360.
        QTest::newRow("no interval: the first bytes end it")
            << timeouts(0, 200, 10, 100, 30) << 16 << DriverTimeouts{kNone, kNone, 360, 30, 100};
        QTest::newRow("negative counts as zero")
            << timeouts(-5, -1, -1, -1, -1) << 9 << DriverTimeouts{kNone, 0, 0, 0, 1};
        // 2000000000 + 4 * 2000000000 is 10000000000, beyond 32 bits. The sum is held at kNone -
        // 1, since kNone itself has a special meaning.
        QTest::newRow("huge stays below no limit") << timeouts(0, 2000000000, 2000000000, 5, 0) << 4
                                                   << DriverTimeouts{kNone, kNone, kNone - 1, 0, 5};
    }
    void driverTimeouts()
    {
        QFETCH(ComTimeouts, link);
        QFETCH(int, count);
        QFETCH(DriverTimeouts, driver);
        // The leading :: is needed: inside the class the plain name finds this test slot and not
        // the function under test.
        const DriverTimeouts got = ::driverTimeouts(link, count);
        QVERIFY2(got == driver, qPrintable(QStringLiteral("%1 %2 %3 %4 %5")
                                               .arg(got.readInterval)
                                               .arg(got.readTotalPerByte)
                                               .arg(got.readTotalConstant)
                                               .arg(got.writeTotalPerByte)
                                               .arg(got.writeTotalConstant)));
    }
};

PMETER_TEST_MAIN(TestCommTimeouts)
#include "test_commtimeouts.moc"
