// A device the user may not open, as an operator outside the dialout group meets it: the window's
// status line and pmeter-cli's one-line error say what to do. Root opens every device whatever
// its mode, so run as root the test first becomes the user "nobody"; where that cannot be done,
// it skips and says why.
#include "app/application.h"
#include "cli/cli.h"
#include "programtest.h"

#include <QLabel>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why the test cannot run as an ordinary user; empty when it does.
QString g_cannotDropRoot;

// Before the application starts any thread: all of them must take the new user.
void becomeOrdinaryUser()
{
    if (::geteuid() != 0)
        return;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        g_cannotDropRoot = QStringLiteral("there is no user nobody");
        return;
    }
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
        g_cannotDropRoot = QStringLiteral("cannot become nobody: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // A process that changed its user may not be traced, which the leak checker needs.
    ::prctl(PR_SET_DUMPABLE, 1);
}

class NullOutput final : public Output
{
public:
    bool write(const QByteArray &bytes) override
    {
        text += QString::fromUtf8(bytes);
        return true;
    }
    QString text;
};

class NoPacer final : public Pacer
{
public:
    bool wait(qint64) override { return false; }
    int stopSignal() override { return 0; }
    qint64 elapsedMs() override { return 0; }
};

} // namespace

class TestRefusedPort : public ProgramTest
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!g_cannotDropRoot.isEmpty())
            QSKIP(qPrintable(g_cannotDropRoot));
        m_program = std::make_unique<ProgramFixture>();
        m_device = m_program->sim.slavePath();
        // The instrument has its side open; the program may not open the device.
        QVERIFY(::chmod(QFile::encodeName(m_device).constData(), 0) == 0);
    }
    void cleanup() { m_program.reset(); }

    void statusLineGivesTheDialoutHint();
    void cliGivesTheDialoutHint_data();
    void cliGivesTheDialoutHint();

private:
    QString m_device;
};

void TestRefusedPort::statusLineGivesTheDialoutHint()
{
    m_program->connect();
    // The box as before; the reason beside it.
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Устройство не подключено")});
    QLabel *status = controls().linkStateLabel;
    QCOMPARE(
        status->text(),
        QStringLiteral("нет доступа к %1: добавьте пользователя в группу dialout").arg(m_device));
    controls().languageAction->trigger();
    QCOMPARE(status->text(),
             QStringLiteral("no access to %1: add the user to the dialout group").arg(m_device));
}

void TestRefusedPort::cliGivesTheDialoutHint_data()
{
    QTest::addColumn<QString>("port");  // $DEVICE: the device
    QTest::addColumn<QString>("place"); // the same
    QTest::newRow("a COM name") << "COM4"
                                << "COM4 ($DEVICE)";
    QTest::newRow("a device path") << "$DEVICE"
                                   << "$DEVICE";
}

void TestRefusedPort::cliGivesTheDialoutHint()
{
    QFETCH(QString, port);
    QFETCH(QString, place);
    NullOutput out;
    NullOutput err;
    NoPacer pacer;
    CliContext context{out, err, pacer};
    port.replace(QLatin1String("$DEVICE"), m_device);
    place.replace(QLatin1String("$DEVICE"), m_device);
    const int code = runCli({QStringLiteral("status"), QStringLiteral("--port"), port}, context);
    QCOMPARE(code, 3);
    QCOMPARE(err.text, QStringLiteral("pmeter-cli: Cannot open %1: Permission denied; add the user "
                                      "to the dialout group\n")
                           .arg(place));
}

int main(int argc, char **argv)
{
    becomeOrdinaryUser();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    Application app(argc, argv);
    TestRefusedPort test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_refusedport.moc"
