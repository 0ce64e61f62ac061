#pragma once

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class ComPort;

// The reading's own buffer: the 9-byte reply in positions 0..8; position 9 is never written, so
// every text taken from it ends there at the latest.
using ReplyBuffer = std::array<std::uint8_t, 10>;

// The three texts of a reply, as Windows-1251 bytes up to their first zero byte.
struct ReplyTexts
{
    QByteArray display; // positions 0..8
    QByteArray value;   // positions 0..4
    QByteArray unit;    // positions 5..8
};

ReplyTexts splitReply(const ReplyBuffer &buffer);

// A value or unit field as the memo and the log file take it: a control byte reads as "?"
// (withControlBytesMarked), like a character the code page has not.
QString recordFieldText(const QByteArray &field);

// The value text made ready for parseDecimal: its first comma, then its first point, become the
// locale's separator; every space is removed.
QString normaliseValueText(const QString &value, QChar separator);

// Graph value of a reading in `unit` (compared byte for byte, letter case significant, Latin and
// Cyrillic forms alike); nothing for a unit outside the table. `number` converts the value text
// and is called only for a unit of the table, so an unknown unit never raises a conversion error.
enum class GraphUnit { Decibel, NanoWatt, MicroWatt, MilliWatt };
std::optional<GraphUnit> graphUnitOf(const QByteArray &unit);

// The unit field in ASCII, for what reads the program's output without the code page: "dB",
// "dBm", "W", "nW", "uW" or "mW" for a unit of the instrument's table in either its Latin or its
// Cyrillic form (compared as graphUnitOf() compares); any other field is its own text, decoded
// from Windows-1251.
QString unitWord(const QByteArray &unit);
// The word of the units setting the status reply reports by index (0 dB, 1 dBm, 2 W); empty for
// an index beyond the list.
QString unitsSettingWord(int index);
// v + 70 for decibels, 2 units per milliwatt for watts, cut towards zero to 32 bits. A value
// outside the 32-bit range raises Exception("Invalid floating point operation").
int graphValue(GraphUnit unit, long double v);

// A reading reply held to the strict rules of a run that keeps going after faults, and of
// pmeter-cli's read: all nine bytes, a unit of the table, a value that is a number. `problem` says
// in words what is wrong, empty for a sound reply.
struct CheckedReply
{
    ReplyTexts texts;
    QString value; // normalised for the locale's separator (decimalSeparator)
    QString unit;  // as the record takes it
    std::optional<GraphUnit> unitKind;
    long double number = 0;
    QString problem;

    bool isSound() const { return problem.isEmpty(); }
};

CheckedReply checkReply(const ReplyBuffer &buffer, int count);

// The reading exchange with the port open: purge input and output, write the one-byte request
// 0x00, read up to 9 bytes into the cleared buffer. Returns the count received.
int readingExchange(ComPort &port, ReplyBuffer &buffer);

// One reading as it is handed on: taken once, then given whole to each part that shows, records,
// keeps or sends it.
struct Reading
{
    // Of its record: Off without thresholds.
    enum class Alarm { Off, Within, Upper, Lower };

    QDateTime time;                    // local time of the reading
    ReplyTexts texts;                  // as received
    QString value;                     // normalised for the locale's separator
    QString unit;                      // as the record takes it
    std::optional<GraphUnit> unitKind; // a unit of the instrument's table
    std::optional<long double> number; // the value, when it is a number
    std::optional<qint32> record;      // its record's number, with numbering on
    Alarm alarm = Alarm::Off;
};

// The reading of a reply taken at `time`; its record's number and alarm follow once it is recorded.
Reading readingOf(const CheckedReply &reply, const QDateTime &time);
