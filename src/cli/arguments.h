#pragma once

#include "cli/readingformat.h"
#include "cli/rotation.h"
#include "log/logrules.h"
#include "protocol/commands.h"
#include "publish/publishrules.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class Subcommand { None, Ports, Read, Status, Set, Reset, Store, Ident, Log };

// One frame for set, reset and store: the letters and argument the window's control would send.
struct CommandFrame
{
    CommandLetters letters{0, 0};
    std::uint8_t argument = 0;
};

// What the command line asks for.
struct Invocation
{
    Subcommand command = Subcommand::None;
    bool help = false;
    bool version = false;
    QString portName;   // "COM4"; empty when a device path or nothing was given
    QString devicePath; // set when --port named a device path
    bool json = false;
    // read: a format for another program (--format; --json is --format json); none: for people
    std::optional<ReadingFormat> format;

    // read and log. A count of 0 means until a signal stops the run.
    int count = 0;
    int intervalMs = 5000;
    std::optional<qint64> durationMs;
    // A failed reading is counted, not the end of the run; a lost port is waited for. The count
    // is then one of answered readings.
    bool keepGoing = false;

    // read and log: each reading published to an MQTT broker (--publish)
    std::optional<BrokerAddress> broker; // none: nothing published, also for an empty --publish
    int qos = 1;
    bool verifyCertificate = true;
    QString passwordFile; // empty: the password comes from PMETER_MQTT_PASSWORD, if set
    QString caFile;       // TLS: the CA certificates the broker's is checked against
    QString certFile;     // TLS: the client's certificate and key
    QString keyFile;
    std::optional<QString> discoveryPrefix; // Home Assistant's discovery, under this prefix
    qint64 statisticsIntervalMs = 10000;    // the statistics topic's period; 0: only at the end

    // read and log: the meter's name in messages, the client id and the statistics line; empty:
    // the device's (defaultMeterName()).
    QString meter;

    CommandFrame frame; // set, reset, store

    // log
    QString output;                      // "-": standard output
    bool noClobber = false;              // an existing output file is refused, not replaced
    QString outputPattern;               // strftime fields, instead of output
    std::optional<LogRotation> rotation; // a new file by the pattern at times or sizes
    RecordSettings record;               // alarms stay off: there is no one to hear them
    bool identification = false;
};

// Parses the arguments that follow the program's name. A wrong command line raises
// CliError(ExitCode::Usage) with a one-line text. Numbers may be written with a point or a
// comma.
Invocation parseArguments(const QStringList &arguments);

QString subcommandName(Subcommand command);
// The help of one command, or the general help for Subcommand::None. Ends with a line end.
QString helpText(Subcommand command);
QString versionText();
