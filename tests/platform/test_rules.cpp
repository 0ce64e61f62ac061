// The platform's pure rules: code page, number conversion, error display text, port names; and
// what the program reads from a settings file.
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/numconv.h"
#include "platform/portnames.h"
#include "platform/settings.h"
#include "scratchconfig.h"
#include "testmain.h"
#include "widgets/dialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <iconv.h>

namespace {

// What the program reads from a settings file that holds `text`.
SettingsGroups settingsOf(const QByteArray &text)
{
    // The temporary folder and its file vanish when this function returns, so the groups are read
    // before that and handed back as a value.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("pmeter.conf")));
    // QVERIFY can't be used here, since it returns without a value, so a failed setup ends the
    // program. A short write counts as a failure too: a cut text would test something else than
    // the row says.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write a settings file");
    file.close();
    return readSettingsFile(file.fileName());
}

} // namespace

// Several slots are named after the function they test. Inside this class the plain name means the
// slot, which is why the calls to the real functions start with "::".
class TestRules : public QObject
{
    Q_OBJECT

private slots:
    void cp1251MatchesIconvForEveryByte();
    void cp1251RoundTripsRussian();
    void cp1251ReplacesWhatItCannotEncode();

    void parseDecimal_data();
    void parseDecimal();
    void parseDecimalRejects_data();
    void parseDecimalRejects();

    void exceptionText_data();
    void exceptionText();

    void portNumber_data();
    void portNumber();
    void parsePortName_data();
    void parsePortName();
    void devicePath_data();
    void devicePath();
    void devicePathOverride();
    void portNumberForDevice_data();
    void portNumberForDevice();
    void unlockByte_data();
    void unlockByte();

    void readSettingsFile_data();
    void readSettingsFile();
    void settingsRoundTrip_data();
    void settingsRoundTrip();
};

void TestRules::cp1251MatchesIconvForEveryByte()
{
    // iconv serves as an independent reference. The byte order is spelled out because plain
    // "UTF-16" may put a byte-order mark in front, which would not fit into the single char16_t;
    // little-endian also matches the machines this comparison works on.
    iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1251");
    QVERIFY(cd != reinterpret_cast<iconv_t>(-1));
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98)
            continue; // unassigned in the code page
        char in = static_cast<char>(b);
        char16_t out = 0;
        // iconv moves the pointers and counts down the remaining lengths as it converts, so they
        // are set up anew for every byte.
        char *inPtr = &in;
        size_t inLeft = 1;
        char *outPtr = reinterpret_cast<char *>(&out);
        size_t outLeft = sizeof out;
        QVERIFY2(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1),
                 qPrintable(QString::number(b, 16)));
        const QByteArray byte(1, static_cast<char>(b));
        // Both directions are checked against the same reference character. A byte decoded
        // properly but encoded from a faulty table would fail on the next line.
        QCOMPARE(fromCp1251(byte), QString(QChar(out)));
        QCOMPARE(toCp1251(QString(QChar(out))), byte);
    }
    iconv_close(cd);
}

void TestRules::cp1251RoundTripsRussian()
{
    const QString text = QStringLiteral("Не удалось записать в файл: дБм, мкВт, Ёё №");
    QCOMPARE(fromCp1251(toCp1251(text)), text);
    // A round trip alone would also pass if both directions shared the same mistake. These fixed
    // bytes rule that out: д is E4, Б is C1 and м is EC.
    QCOMPARE(toCp1251(QStringLiteral("дБм")), QByteArray("\xE4\xC1\xEC"));
}

void TestRules::cp1251ReplacesWhatItCannotEncode()
{
    // A character without a byte becomes exactly one question mark, and its neighbours stay as
    // they are.
    QCOMPARE(toCp1251(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
    QCOMPARE(toCp1251(QString(QChar(0xFFFD))), QByteArray("?"));
}

void TestRules::parseDecimal_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    const QChar comma(QLatin1Char(','));
    const QChar point(QLatin1Char('.'));
    QTest::newRow("comma locale") << comma << "-12,5" << -12.5;
    QTest::newRow("point locale") << point << "989.9" << 989.9;
    QTest::newRow("integer") << comma << "16" << 16.0;
    // Digits are needed on one side of the separator only: ",5" and "5," both count, while the
    // separator alone is rejected further down.
    QTest::newRow("leading separator") << comma << ",5" << 0.5;
    QTest::newRow("trailing separator") << comma << "5," << 5.0;
    QTest::newRow("plus sign") << point << "+3" << 3.0;
    QTest::newRow("blanks around") << comma << "  7,25 " << 7.25;
    QTest::newRow("exponent") << point << "1.5e2" << 150.0;
    QTest::newRow("negative exponent") << comma << "25E-1" << 2.5;
}

void TestRules::parseDecimal()
{
    QFETCH(QChar, separator);
    QFETCH(QString, text);
    QFETCH(double, value);
    // The separator is a setting shared by all calls, not an argument, so every row sets its own
    // first and does not depend on the row before.
    setDecimalSeparator(separator);
    QCOMPARE(static_cast<double>(::parseDecimal(text)), value);
}

void TestRules::parseDecimalRejects_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("text");
    const QChar comma(QLatin1Char(','));
    // Only the current separator is understood. The other one is an error; it is neither accepted
    // as an alternative nor skipped as a thousands mark.
    QTest::newRow("point in a comma locale") << comma << "12.5";
    QTest::newRow("comma in a point locale") << QChar(QLatin1Char('.')) << "12,5";
    QTest::newRow("empty") << comma << "";
    QTest::newRow("blanks only") << comma << "   ";
    QTest::newRow("sign only") << comma << "-";
    QTest::newRow("separator only") << comma << ",";
    QTest::newRow("letters") << comma << "ab,c";
    QTest::newRow("inner blank") << comma << "1 2";
    QTest::newRow("two separators") << comma << "1,2,3";
    QTest::newRow("exponent without digits") << comma << "1e";
    // "inf" and "0x10" are forms that the C library's strtod takes as numbers, so they must be
    // refused explicitly if such a function does the work.
    QTest::newRow("infinity") << comma << "inf";
    QTest::newRow("hex") << comma << "0x10";
    // This exponent is too big even for an 80-bit long double, whose range ends near 1e4932. An
    // overflow has to raise the error, not return infinity.
    QTest::newRow("beyond the range") << comma << "1e99999";
    // U+0661 is a digit to Unicode, and QChar::isDigit accepts it. Only the ASCII digits count
    // here.
    QTest::newRow("arabic-indic digit") << comma << QString(QChar(0x0661));
}

void TestRules::parseDecimalRejects()
{
    QFETCH(QChar, separator);
    QFETCH(QString, text);
    setDecimalSeparator(separator);
    try {
        ::parseDecimal(text);
        // Reached only when the call returns normally. An error of a type other than
        // ConversionError is not caught here and fails the test as well.
        QFAIL("no error raised");
    } catch (const ConversionError &error) {
        // The message quotes the text exactly as it was given, blanks included: three blanks
        // appear as three blanks between the quotes.
        QCOMPARE(error.message(),
                 QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
}

void TestRules::exceptionText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows fit one rule: a full stop is added when the last character's code is above that of
    // '.', 0x2E. Letters, digits, ':' (0x3A) and '/' (0x2F) get one. The blank, '!', ')', ',' and
    // '-' lie below it and stay as they are, as does an empty text.
    QTest::newRow("Cyrillic letter") << "Не удалось записать в файл"
                                     << "Не удалось записать в файл.";
    QTest::newRow("Latin letter") << "'12.5' is not a valid floating point value"
                                  << "'12.5' is not a valid floating point value.";
    QTest::newRow("digit") << "code 7"
                           << "code 7.";
    QTest::newRow("colon") << "device:"
                           << "device:.";
    QTest::newRow("closing parenthesis") << "WriteFile function failed (win error code: 22)"
                                         << "WriteFile function failed (win error code: 22)";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("hyphen") << "a -"
                            << "a -";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("slash is above the full stop") << "a/"
                                                  << "a/.";
}

void TestRules::exceptionText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(exceptionDisplayText(message), shown);
}

void TestRules::portNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("COM4") << "COM4"
                          << "COM4";
    QTest::newRow("lower case") << "com7"
                                << "COM7";
    QTest::newRow("mixed case") << "Com12"
                                << "COM12";
    QTest::newRow("number alone") << "33"
                                  << "COM33";
    QTest::newRow("highest") << "COM96"
                             << "COM96";
    // Everything outside 1 to 96 or not readable as a number ends up as COM1. The result is always
    // a usable port name, so the caller can't tell from it that the input was bad.
    QTest::newRow("zero") << "COM0"
                          << "COM1";
    QTest::newRow("too high") << "COM97"
                              << "COM1";
    QTest::newRow("negative") << "COM-3"
                              << "COM1";
    QTest::newRow("no number") << "x"
                               << "COM1";
    QTest::newRow("empty") << ""
                           << "COM1";
    QTest::newRow("COM alone") << "COM"
                               << "COM1";
    QTest::newRow("parenthesis left by discovery") << "COM3)"
                                                   << "COM1";
    QTest::newRow("inner blank") << "COM 3"
                                 << "COM1";
    // 99999999999 does not fit into 32 bits. It has to count as no number, not wrap round to some
    // other port.
    QTest::newRow("overflow") << "COM99999999999"
                              << "COM1";
    // In a regular expression "$" also matches just before a final line end, so a pattern written
    // that way would let this name through.
    QTest::newRow("line end") << "COM4\n"
                              << "COM1";
}

void TestRules::parsePortName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("listed"); // 0: none
    QTest::addColumn<int>("loose");
    // Listed takes "COM" in any letter case and one or two digits. Loose also takes the bare
    // number, a plus sign and more digits. The range of 1 to 96 holds for both, and neither trims
    // blanks.
    QTest::newRow("COM4") << "COM4" << 4 << 4;
    QTest::newRow("any letter case") << "cOm33" << 33 << 33;
    QTest::newRow("highest") << "COM96" << 96 << 96;
    QTest::newRow("leading zero") << "COM04" << 4 << 4;
    QTest::newRow("three digits") << "COM004" << 0 << 4;
    QTest::newRow("number alone") << "4" << 0 << 4;
    QTest::newRow("plus sign") << "COM+4" << 0 << 4;
    QTest::newRow("zero") << "COM0" << 0 << 0;
    QTest::newRow("beyond 96") << "COM97" << 0 << 0;
    QTest::newRow("COM alone") << "COM" << 0 << 0;
    QTest::newRow("blank before") << " COM4" << 0 << 0;
    QTest::newRow("blank after") << "COM4 " << 0 << 0;
    QTest::newRow("line end") << "COM4\n" << 0 << 0;
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("COM\u0664") << 0 << 0;
}

void TestRules::parsePortName()
{
    QFETCH(QString, text);
    QFETCH(int, listed);
    QFETCH(int, loose);
    // 0 can stand for "no port" in the table because the valid numbers start at 1.
    QCOMPARE(::parsePortName(text, PortNameForm::Listed).value_or(0), listed);
    QCOMPARE(::parsePortName(text, PortNameForm::Loose).value_or(0), loose);
}

void TestRules::portNumber()
{
    QFETCH(QString, name);
    QFETCH(QString, normalised);
    QCOMPARE(normalisePortName(name), normalised);
}

void TestRules::devicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    // The 96 ports fall into three blocks of 32, and each row here is an edge of a block. The
    // index counts from the start of its block: COM64 gives 64 - 33 = 31 on ttyUSB, and COM65
    // starts again at 0 on ttyACM.
    QTest::newRow("COM1") << "COM1"
                          << "/dev/ttyS0";
    QTest::newRow("COM32") << "COM32"
                           << "/dev/ttyS31";
    QTest::newRow("COM33") << "COM33"
                           << "/dev/ttyUSB0";
    QTest::newRow("COM64") << "COM64"
                           << "/dev/ttyUSB31";
    QTest::newRow("COM65") << "COM65"
                           << "/dev/ttyACM0";
    QTest::newRow("COM96") << "COM96"
                           << "/dev/ttyACM31";
    // A name without a number is treated as COM1 and so gets that port's device.
    QTest::newRow("no number") << "abc"
                               << "/dev/ttyS0";
}

void TestRules::devicePath()
{
    QFETCH(QString, name);
    QFETCH(QString, device);
    // No setting is stored in it, but it has to exist: devicePathFor() looks for an override in
    // the settings file, and one found there would replace the built-in name.
    ScratchConfig config;
    QCOMPARE(devicePathFor(name), device);
}

void TestRules::devicePathOverride()
{
    ScratchConfig config;
    config.set(QStringLiteral("ports/COM4"), QStringLiteral("/dev/pts/7"));
    // The port is asked for in lower case while the key is COM4. Keys are case-sensitive, so the
    // name must be normalised before the lookup.
    QCOMPARE(devicePathFor(QStringLiteral("com4")), QStringLiteral("/dev/pts/7"));
    // An override counts for its own port only; COM5 keeps the built-in device.
    QCOMPARE(devicePathFor(QStringLiteral("COM5")), QStringLiteral("/dev/ttyS4"));
    // Looked up anew each time: a changed file takes effect at the next connect.
    config.set(QStringLiteral("ports/COM4"), QStringLiteral("/dev/pts/9"));
    QCOMPARE(devicePathFor(QStringLiteral("COM4")), QStringLiteral("/dev/pts/9"));
}

void TestRules::portNumberForDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("number"); // 0: none
    QTest::newRow("ttyS0") << "ttyS0" << 1;
    QTest::newRow("ttyUSB0") << "ttyUSB0" << 33;
    QTest::newRow("ttyUSB31") << "ttyUSB31" << 64;
    // The mapping of devicePathFor() run backwards: the ttyACM block starts at 65, and 65 + 2 =
    // 67.
    QTest::newRow("ttyACM2") << "ttyACM2" << 67;
    // Each block has indexes 0 to 31. Counting on would give 33 + 32 = 65, which already belongs
    // to ttyACM0, so the device gets no number.
    QTest::newRow("ttyUSB32") << "ttyUSB32" << 0;
    // The kernel never writes an index with a leading zero. Accepting it would give two device
    // names the same port number.
    QTest::newRow("leading zero") << "ttyUSB05" << 0;
    QTest::newRow("pts") << "pts/3" << 0;
    QTest::newRow("ttyAMA0") << "ttyAMA0" << 0;
    QTest::newRow("line end after the name") << "ttyUSB3\n" << 0;
    QTest::newRow("digits and a line end") << "ttyS10\n" << 0;
}

void TestRules::portNumberForDevice()
{
    QFETCH(QString, device);
    QFETCH(int, number);
    const std::optional<int> found = ::portNumberForDevice(device);
    QCOMPARE(found.value_or(0), number);
}

void TestRules::unlockByte_data()
{
    QTest::addColumn<QString>("setting"); // empty: not in the file
    QTest::addColumn<int>("byte");
    // A missing, oversized or unreadable setting gives 0, the same as a stored 0, so callers can't
    // tell these cases apart.
    QTest::newRow("missing") << "" << 0;
    QTest::newRow("decimal") << "165" << 165;
    QTest::newRow("hex") << "0x5A" << 0x5A;
    QTest::newRow("hex upper") << "0XFF" << 255;
    QTest::newRow("too big") << "256" << 0;
    QTest::newRow("no number") << "key" << 0;
}

void TestRules::unlockByte()
{
    QFETCH(QString, setting);
    QFETCH(int, byte);
    ScratchConfig config;
    // The empty text stands for "no such key", so nothing is stored. Storing it would test a key
    // with an empty value instead.
    if (!setting.isEmpty())
        config.set(QStringLiteral("instrument/unlock_byte"), setting);
    QCOMPARE(int(::unlockByte()), byte);
}

void TestRules::readSettingsFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key"); // group/key
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");
    const QString com4 = QStringLiteral("ports/COM4");
    const QString unlock = QStringLiteral("instrument/unlock_byte");
    QTest::newRow("as written") << QByteArray("[ports]\nCOM4=/dev/pts/7\n") << com4 << true
                                << "/dev/pts/7";
    QTest::newRow("CR LF") << QByteArray("[instrument]\r\nunlock_byte=0x5A\r\n") << unlock << true
                           << "0x5A";
    QTest::newRow("no final line end")
        << QByteArray("[ports]\nCOM4=/dev/x") << com4 << true << "/dev/x";
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF[ports]\nCOM4=/dev/x\n") << com4 << true << "/dev/x";
    QTest::newRow("blanks around")
        << QByteArray("  [ ports ]  \n\t COM4 \t=  /dev/x \t\n") << com4 << true << "/dev/x";
    QTest::newRow("comment lines") << QByteArray("; a\n[ports]\n# COM4=/dev/no\n;COM4=/dev/no\n"
                                                 "COM4=/dev/x\n; COM4=/dev/no\n")
                                   << com4 << true << "/dev/x";
    // Outside quotes a semicolon starts a comment, and the blank before it is trimmed. The quoted
    // row further down keeps its semicolon as part of the value.
    QTest::newRow("comment after the value")
        << QByteArray("[ports]\nCOM4=/dev/x ; old: /dev/y\n") << com4 << true << "/dev/x";
    // COM4 stands in three groups, and only the one under [ports] may count. Lines without an
    // equals sign are skipped and do not end the group.
    QTest::newRow("other groups and lines") << QByteArray("x=1\n[other]\nCOM4=/dev/no\ngarbage\n"
                                                          "[ports]\nline without equals\n"
                                                          "COM4=/dev/x\n[more]\nCOM4=/dev/no\n")
                                            << com4 << true << "/dev/x";
    QTest::newRow("later key wins")
        << QByteArray("[ports]\nCOM4=/dev/a\nCOM4=/dev/b\n") << com4 << true << "/dev/b";
    // Opening a group a second time adds to it. If it started afresh, COM4 would be lost.
    QTest::newRow("group again") << QByteArray("[ports]\nCOM4=/dev/a\n[x]\n[ports]\nCOM5=/dev/b\n")
                                 << com4 << true << "/dev/a";
    QTest::newRow("key names are case-sensitive")
        << QByteArray("[ports]\ncom4=/dev/x\n") << com4 << false << "";
    QTest::newRow("group without closing bracket")
        << QByteArray("[ports\nCOM4=/dev/x\n") << com4 << true << "/dev/x";
    // The keys of [General] have no group of their own: they belong to the top level, so this key
    // has no slash. A group really called General is written [%General], as in the next row.
    QTest::newRow("General group")
        << QByteArray("[ports]\nCOM4=/dev/x\n[General]\ntop=1\n") << "top" << true << "1";
    QTest::newRow("group named General")
        << QByteArray("[%General]\nk=1\n") << "General/k" << true << "1";
    // In key names a percent sign and two hex digits stand for one character; %20 is the blank.
    QTest::newRow("escaped key") << QByteArray("[ports]\nCom%208=x\n") << "ports/Com 8" << true
                                 << "x";
    // A backslash in a key separates group and name. Written at the top level, this key therefore
    // lands in the same place as COM4 under [ports].
    QTest::newRow("slash in a top-level key")
        << QByteArray("ports\\COM4=/dev/x\n") << com4 << true << "/dev/x";
    QTest::newRow("empty value") << QByteArray("[ports]\nCOM4=\n") << com4 << true << "";
    QTest::newRow("quoted") << QByteArray("[ports]\nCOM4=\" /dev/a b \"  \n") << com4 << true
                            << " /dev/a b ";
    QTest::newRow("quoted comma, semicolon, equals")
        << QByteArray("[ports]\nCOM4=\"/dev/a,b;c=d\"\n") << com4 << true << "/dev/a,b;c=d";
    QTest::newRow("quoted line break")
        << QByteArray("[ports]\nCOM4=\"a\nb\"\n") << com4 << true << "a\nb";
    QTest::newRow("escapes") << QByteArray("[ports]\nCOM4=a\\\\b\\\"c\\td\\'\\?\n") << com4 << true
                             << "a\\b\"c\td'?";
    // \x1 ends at the next backslash, \x31 is '1', octal \101 is 'A', and \x41 is 'A' again
    // because g is no hex digit. The expected literal is split in two, or C++ would read the 1 as
    // part of its own \x01.
    QTest::newRow("hex and octal escapes")
        << QByteArray("[ports]\nCOM4=\\x1\\x31-\\101-\\x41g\n") << com4 << true
        << QStringLiteral("\x01"
                          "1-A-Ag");
    // Trimming applies to the blanks as written. The one that came from an escape is kept, and the
    // two plain ones after it go.
    QTest::newRow("escaped blank stays")
        << QByteArray("[ports]\nCOM4=a\\x20  \n") << com4 << true << "a ";
    QTest::newRow("unknown escape is dropped")
        << QByteArray("[ports]\nCOM4=a\\qb\n") << com4 << true << "ab";
    // A backslash before the line end joins the two lines, and CR LF has to count as a single line
    // end for that.
    QTest::newRow("line carried over")
        << QByteArray("[ports]\nCOM4=/dev/\\\r\nx\n") << com4 << true << "/dev/x";
    QTest::newRow("UTF-8") << QByteArray("[ports]\nCOM4=/dev/\xD0\x9F\xD0\xA3\n") << com4 << true
                           << "/dev/ПУ";
    // An unquoted comma turns the value into a list. Such a key is reported as missing, not as its
    // first entry or as the raw text.
    QTest::newRow("list is no text")
        << QByteArray("[ports]\nCOM4=/dev/a, /dev/b\n") << com4 << false << "";
    // The later list still replaces the earlier text, so the key ends up missing and /dev/a does
    // not come back.
    QTest::newRow("list after a text")
        << QByteArray("[ports]\nCOM4=/dev/a\nCOM4=a,b\n") << com4 << false << "";
    QTest::newRow("leading @ doubled")
        << QByteArray("[ports]\nCOM4=@@dev\n") << com4 << true << "@dev";
    // The expected text has a NUL in the middle, so its length of 3 is given; without it the
    // string would end after the "a".
    QTest::newRow("@String") << QByteArray("[ports]\nCOM4=@String(a\\0\\x62)\n") << com4 << true
                             << QString::fromLatin1("a\0b", 3);
    QTest::newRow("@ByteArray") << QByteArray("[ports]\nCOM4=@ByteArray(/dev/x)\n") << com4 << true
                                << "/dev/x";
    QTest::newRow("@Invalid") << QByteArray("[ports]\nCOM4=@Invalid()\n") << com4 << false << "";
    QTest::newRow("@Rect") << QByteArray("[ports]\nCOM4=@Rect(1 2 3 4)\n") << com4 << false << "";
    // A rectangle needs four numbers. With three the value is not taken as one and stays plain
    // text, "@" included.
    QTest::newRow("@Rect of three")
        << QByteArray("[ports]\nCOM4=@Rect(1 2 3)\n") << com4 << true << "@Rect(1 2 3)";
    QTest::newRow("@ alone") << QByteArray("[ports]\nCOM4=@x\n") << com4 << true << "@x";
    QTest::newRow("empty") << QByteArray() << com4 << false << "";
}

void TestRules::readSettingsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(bool, found);
    QFETCH(QString, value);
    const SettingsGroups groups = settingsOf(text);
    // The last slash divides group and name: "General/k" gives General and k. Without a slash the
    // index is -1, so the group name is empty and sliced(0) returns the whole key.
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    const SettingsGroup group = groups.value(slash < 0 ? QString() : key.first(slash));
    const QString name = key.sliced(slash + 1);
    // Checked apart from the value, because a missing key and a key with an empty value both give
    // an empty text on the next line.
    QCOMPARE(group.contains(name), found);
    QCOMPARE(group.value(name), value);
}

void TestRules::settingsRoundTrip_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("unlock");
    QTest::newRow("pseudo-terminal") << "/dev/pts/7"
                                     << "0";
    QTest::newRow("by-id link") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9Z1-if00-port0"
                                << "0x5A";
    // Plain blanks at the ends would be trimmed on reading, so they only survive if the writer
    // protects them.
    QTest::newRow("blanks at the ends") << " /tmp/my port "
                                        << " 165 ";
    QTest::newRow("comma, semicolon, equals") << "/tmp/a,b;c=d"
                                              << "1,2";
    QTest::newRow("quotes and backslashes") << "/tmp/\"q\"\\x"
                                            << "\\";
    // The digit right after the control character is the hard part: written as a hex escape
    // without a clear end, \x1 and a following 1 would be read back as the single character 0x11.
    QTest::newRow("control characters before digits") << QStringLiteral("/tmp/\x01"
                                                                        "1\t2\n3")
                                                      << QStringLiteral("\r7");
    // A leading "@" marks special values in the file. The writer must double it and the reader
    // must undo that, also for a text that itself starts with two.
    QTest::newRow("leading @") << "@home/port"
                               << "@@";
    QTest::newRow("Cyrillic") << "/home/оператор/порт"
                              << "ноль";
    // The lengths 8 and 1 are given because a NUL would otherwise end the text: six characters of
    // path, the NUL and the b.
    QTest::newRow("NUL") << QString::fromLatin1("/dev/a\0b", 8) << QString::fromLatin1("\0", 1);
    QTest::newRow("empty") << ""
                           << "";
}

void TestRules::settingsRoundTrip()
{
    QFETCH(QString, device);
    QFETCH(QString, unlock);
    ScratchConfig config;
    config.set(QStringLiteral("ports/COM4"), device);
    // The second call writes to the file that already holds the port. The checks on both values
    // show that it kept the first.
    config.set(QStringLiteral("instrument/unlock_byte"), unlock);

    const SettingsGroups groups = ::readSettingsFile(config.filePath());
    QCOMPARE(groups.value(QStringLiteral("ports")).value(QStringLiteral("COM4")), device);
    QCOMPARE(groups.value(QStringLiteral("instrument")).value(QStringLiteral("unlock_byte")),
             unlock);
}

PMETER_TEST_MAIN(TestRules)
#include "test_rules.moc"
