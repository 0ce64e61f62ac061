/*
 * Puts the help of a command together from fixed texts. helpText() picks the command's own text,
 * fills the %1 marker of the general text and of set from instrumentSettings(), then appends the
 * shared parts: keep-going and publishing for read and log, common options and exit codes for all.
 * A setting added to that table therefore shows up in both places without an edit here. Everything
 * else is written by hand, so a default, range or limit changed in the program has to be changed
 * in these texts too.
 */
#include "cli/arguments.h"

#include "protocol/instrumentsettings.h"

namespace {

// The run that keeps going, as read and log both describe it.
const char kKeepGoing[] = R"(
With --keep-going a reading that fails (no reply, a short or malformed reply, a value that is no
number, the port gone) ends nothing: it is counted and skipped, no record is made for it, and the
next reading comes after the interval as usual. A port that has gone is looked for every 0.5 s
and taken again, lock file and all, as soon as its device is back; the first reading follows at
once. The run ends only at its count (of answered readings), its duration or a signal, with exit
code 0 when it ran to its end; a port that cannot be had when the run starts, and a log file
that cannot be written, still end it. At its end, and whenever SIGUSR1 asks, one line on stderr
says how it went, e.g.
  pmeter-cli: 1200 readings, 3 time-outs, 1 malformed reply, 0 port failures, 1 reconnect,
  mean interval 1.002 s, worst interval 1.250 s
)";

// Follows the command's own part directly, so the texts before it have to end with an empty line.
// It ends with a single line end itself; helpText() adds the empty line that sets the exit codes
// apart.
const char kCommon[] = R"(Options of every command (before or after it):
  --port PORT   COM1 to COM96, or a device path such as /dev/ttyUSB0. Without it: the FTDI
                converter found now (the last one, as the window's discovery picks), else COM4.
                A [ports] line of the settings file maps a COM name to any device.
  -h, --help    this help
  --version     the program's version
)";

// The codes 0 to 7 are the values of ExitCode, and those from 129 on are what stoppedBySignal()
// returns: 128 plus the signal's number, so SIGPIPE, number 13, gives 141. As the last part of
// each help text, it supplies the line end that helpText() promises.
const char kExitCodes[] = R"(Exit codes:
  0    success
  1    any other failure
  2    a wrong command line
  3    the port cannot be opened, is held by another program, or failed
  4    the instrument did not reply
  5    the instrument's reply is malformed
  6    the log file cannot be created or written: also a device (but "-"), a FIFO, a file of
       another user, a symbolic link of another user or in a folder other users can write,
       the file size limit ("File too large"), or the file deleted or renamed during the run
  7    some readings were not published (--publish)
  129  stopped by SIGHUP
  130  stopped by SIGINT
  141  the reader of standard output went away (SIGPIPE), as with -o - into a closed pipe
  143  stopped by SIGTERM
       A stop by a signal ends the run at once, also while a reply is awaited: a record is never
       cut short, so the log file holds whole records only; the port is released, then the
       program ends by the signal.
)";

// The %1 stands directly before the reset line because setCommandLine() returns whole lines and
// ends with a line end; a line break after the marker would leave an empty line in the list. The
// descriptions start after 21 columns, the width setCommandLine() indents by, so moving this
// column means changing that number too.
const char kGeneral[] = R"(Usage: pmeter-cli [--port PORT] COMMAND [OPTIONS]

The command-line twin of pmeter, the control program of the 0.1-18 GHz microwave power meter. It
talks to the instrument exactly as the window does.

Commands:
  ports              list the FTDI converters present now
  read               take readings and print them, one a line
  status             print the frequency, averaging, units and offset the instrument reports
%1  reset              reset the instrument
  store N            store the current reading as reference N (1 to 3)
  ident              print the instrument's identification
  log                record readings into a log file, the same bytes as the window's log

'pmeter-cli COMMAND --help' tells more about each.

)";

// The defaults repeat the initial values in Invocation: qos 1, and statisticsIntervalMs 10000,
// given here as 10 s. The queue's length comes from PublisherSettings. The 15 s for the last will
// follow from the keepalive: an MQTT broker gives a client up after one and a half times that
// period without a packet, and 1.5 times 10 s is 15 s. A changed keepalive therefore changes both
// figures.
const char kPublish[] = R"(Publishing (read and log):
  --publish URL         publish each reading to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX
                        (port 1883), or mqtts://... for TLS (port 8883), which checks the
                        broker's certificate against the system's CA store. Given once; an empty
                        URL publishes nothing. Each reading is one JSON message on PREFIX/reading
                        with the keys number (with numbering), value (a number always written
                        with a decimal point, -30.0, or null), unit (in ASCII: dB, dBm, W, nW,
                        uW, mW, else the instrument's text), text (the reading as the display
                        shows it, with its unit), time (ISO 8601 with the zone's offset and
                        milliseconds), alarm ("upper", "lower" or null, with minmax), meter, port
                        and instrument (with --identification). PREFIX/status holds "online"
                        from before the first reading while the run publishes and "offline" after
                        it, retained; "offline" is also the connection's last will, which the
                        broker sends within about 15 s of a run that froze (keepalive 10 s).
  --meter NAME          the meter's name (letters, digits, - and _) in each message, the client
                        id pmeter-HOST-NAME and the statistics line; default: the name of a
                        /dev/serial/by-id link, else the device's (ttyUSB0)
  --qos 0|1|2           the readings' MQTT quality of service (default 1)
  --mqtt-password-file FILE
                        the password for USER, read from FILE; without it, from the environment
                        variable PMETER_MQTT_PASSWORD. Never on the command line, where the
                        process list shows it.
  --mqtt-cafile FILE    TLS: check the broker's certificate against the CA certificates in FILE
                        (PEM), a lab's own CA, instead of the system's store
  --mqtt-cert FILE --mqtt-key FILE
                        TLS: the client's certificate and its key (PEM), for a broker that asks
  --mqtt-insecure       TLS without checking the broker's certificate
  --ha-discovery[=PREFIX]
                        announce the meter to Home Assistant: a retained sensor configuration on
                        PREFIX/sensor/pmeter_NAME/power/config (default prefix homeassistant),
                        sent before the first reading and again when the unit changes
  --statistics-interval T
                        how often the run's statistics go to PREFIX/statistics, retained JSON
                        (answered, time_outs, malformed, port_failures, reconnects,
                        not_published, mean_interval, worst_interval, start, meter): 10, 10s, 5m
                        (default 10 s); 0: only at the end, where they always go
  A reading is printed or recorded first, then published; publishing never holds up a reading.
  While the broker is away, readings wait in a queue of up to 10000 (the oldest dropped first)
  and go out when it is back; stderr says once when it goes and once when it is back. The last
  line on stderr says how many readings were published (with --keep-going, the statistics line
  counts those not published); when some were not, the exit code is 7 (after a stop by a signal,
  the signal's).

)";

// The '-' for an unknown value keeps three fields on each line, so a script can split at the TABs
// and rely on the position. The notice that nothing was found goes to stderr, which leaves
// standard output empty for such a script.
const char kPorts[] = R"(Usage: pmeter-cli ports [--json]

Lists the FTDI converters present now, one a line: the port name (COMn), the device path and the
USB product text, separated by TABs; '-' where one is unknown. With --json, one JSON object a line
with the keys port, device, product and name (the name the window's device list shows). Finds
none: prints nothing and says so on stderr.

  --json        JSON output

)";

// The default count of 1 differs from Invocation's initial 0, which means no limit. Because the
// pause runs from the end of one reading to the start of the next, readings that take 1 s at an
// interval of 5 start 6 s apart. In the influx example the last six digits are zeros, as the time
// is known to the millisecond: 1797693570123 ms times 1000000. There is no empty line at the end,
// since kKeepGoing begins with one.
const char kRead[] =
    R"(Usage: pmeter-cli read [--count N] [--interval S] [--format json|influx|csv] [--keep-going]
                       [--publish URL ...]

Takes readings and prints each as the instrument sends it: the value (with the locale's decimal
separator, blanks removed) and the unit, e.g. "-20.5 dBm". --format prints them for another
program instead, one reading a line:
  json     the message the broker gets (see --publish): value (a number, or null), unit (in
           ASCII: dB, dBm, nW, uW, mW), text (as the display shows it), time (local, ISO 8601)
           and port
  influx   InfluxDB line protocol, for Telegraf's exec and execd inputs:
           pmeter,meter=ttyUSB0,port=COM4 value=-12.3,unit="dBm" 1797693570123000000
           (the value is left out when it is no number; the time in nanoseconds)
  csv      time,meter,port,value,unit,text under a header line, the value with a point
The meter is the name of a /dev/serial/by-id link when the port was given as one, else the
device below /dev.
The pause between readings counts from the end of one reading to the start of the next.

  --count N     readings to take (default 1; 0: until a stop signal)
  --interval S  seconds between readings, as the log window's interval field takes them: at
                most 600, cut to whole milliseconds, a point or a comma (default 5)
  --format F    json, influx or csv
  --json        the same as --format json
  --keep-going  go on after faults (see below)

A reply that is not 9 bytes, whose unit is none of dB, dBm, nW, uW, mW (Latin or Cyrillic), or
whose value is no number ends the run with exit code 5.
)";

// Scripts read the JSON by the keys listed here, so a renamed key has to be changed in this text
// as well.
const char kStatus[] = R"(Usage: pmeter-cli status [--json]

Asks the instrument for its status and prints the four settings it reports: frequency
correction, averaging count, units and attenuation offset, one "name: value" a line. With
--json, one JSON object with the keys frequency_ghz, averaging, units and offset_db.

  --json        JSON output

)";

// settingLines() ends its last line itself, so the line break after %1 makes the empty line before
// the next paragraph. The text goes through QString::arg(), so a percent sign followed by a digit
// anywhere else in it would be taken for a marker.
const char kSet[] = R"(Usage: pmeter-cli set SETTING VALUE

Sends one setting to the instrument, the frame the window's control sends. The instrument does
not answer commands; 'pmeter-cli status' shows four of them back.

%1
The window's "AutoPower" (continuous measurement) is no instrument setting: use 'pmeter-cli log'
or 'pmeter-cli read --count'.

)";

const char kReset[] = R"(Usage: pmeter-cli reset

Sends the reset frame: the instrument returns to its default settings.

)";

// The range 1 to 3 also stands in kGeneral, and 'set reference' relies on that word being a
// setting's name in instrumentSettings().
const char kStore[] = R"(Usage: pmeter-cli store N

Stores the current reading into memory N (1 to 3), to be used later as a reference
('pmeter-cli set reference N').

)";

const char kIdent[] = R"(Usage: pmeter-cli ident

Reads the instrument's identification from its memory and prints it. The unlock byte the
instrument expects first is [instrument] unlock_byte of the settings file.

)";

// The strftime fields such as %Y stand here as they are, because this text is not passed through
// QString::arg(). SIZE counts in powers of 1024: "100M" is 100 * 1024 * 1024 = 104857600 bytes. A
// duration of "8h" is 8 * 3600 * 1000 = 28800000 ms in Invocation::durationMs. When a name made
// from the pattern is taken, pm1.txt becomes pm1-2.txt, so the extension stays. Like kRead, the
// text ends without an empty line, which kKeepGoing brings.
const char kLog[] = R"(Usage: pmeter-cli log --output FILE [--no-clobber] | --output-pattern PATTERN
                      [--interval S] [--count N | --duration T]
                      [--fields LIST] [--upper X --upper-marker M --lower Y --lower-marker M]
                      [--rotate daily|hourly|SIZE] [--identification] [--keep-going]
                      [--publish URL ...]

Records readings into FILE exactly as the window's continuous measurement with "save to file"
does: the file is created anew (an existing one is replaced, or with --no-clobber refused; one
that another run is writing is refused), opens with the identification block when asked and the
header line, and gets one record line per reading, in Windows-1251 with TAB-ended fields and
CR LF line ends. Each record is written whole, with one write, as soon as
it is made. On a terminal, stderr shows the records so far, the rate and the last value.
Without --count or --duration the run goes on until SIGINT, SIGTERM or SIGHUP, which end it at
once with whole records only.

  -o, --output FILE     the log file; "-" writes the log to standard output, the same bytes
                        the file would get (no other device is taken)
  --no-clobber          refuse a FILE that exists (exit code 6) and leave it as it is
  --output-pattern PATTERN
                        the log file's name from strftime fields of the run's start in local
                        time, e.g. /var/log/pmeter/pm1-%Y%m%d-%H%M%S.txt, so that a restarted
                        run never replaces an earlier file: when the name is taken, -2, -3, ...
                        goes before its extension. stderr names the file.
  --rotate daily|hourly|SIZE
                        with --output-pattern: at local midnight, at each full hour, or once
                        the file holds SIZE bytes (with k, M or G: KiB, MiB, GiB; "100M"), the
                        record that is due goes into a new file named by the pattern at its
                        time, which opens with the header (and identification) again; the
                        numbers go on, no record is split, stderr names each file. A new file
                        that cannot be created ends the run with exit code 6.
  --interval S          seconds between readings, as the log window's field takes them (default 5)
  --count N             readings to record (0: no limit)
  --duration T          how long to record: seconds, or a number with s, m, h or d ("8h")
  --fields LIST         the record's fields, comma-separated, in the file's order whatever the
                        order given: number, power, minmax, time, date; "none" for no field
                        (default: power)
  --upper X             upper threshold (default 16); needs minmax
  --upper-marker M      marker of a value above it (default Max)
  --lower Y             lower threshold (default -70); needs minmax
  --lower-marker M      marker of a value below it (default Min)
  --identification      begin the file with the instrument's identification
  --keep-going          go on after faults (see below)

A value that is no number where the window would compare or convert it ends the run with exit
code 5; records with another unit are written as the window writes them.
)";

// The commands' line of set: the settings' words, wrapped at 100 columns under the first.
QString setCommandLine()
{
    // This line is already 38 columns long, so fewer words fit on it than on the lines that
    // follow.
    const QString start = QStringLiteral("  set SETTING VALUE  change a setting:");
    const QString indent(21, QLatin1Char(' '));
    QString text;
    QString line = start;
    const QList<InstrumentSetting> &settings = instrumentSettings();
    for (int i = 0; i < settings.size(); ++i) {
        // The comma belongs to the word, so it counts towards the width and can't end up at the
        // start of a line.
        const QString word = QLatin1String(settings.at(i).name) +
                             (i + 1 < settings.size() ? QStringLiteral(",") : QString());
        // The 1 is the blank before the word. A line of 90 columns still takes a word of 9, comma
        // included, which makes exactly 100; a word of 10 would make 101 and opens a new line. A
        // word is never split, however long.
        if (line.size() + 1 + word.size() > 100) {
            text += line + QLatin1Char('\n');
            line = indent + word;
        } else {
            line += (line.size() > indent.size() ? QStringLiteral(" ") : QString()) + word;
        }
    }
    // The loop moves a line into the text only when the next word doesn't fit, so the last line is
    // still waiting here. With no settings at all this is just the opening line.
    return text + line + QLatin1Char('\n');
}

// set's list: each setting's word and its values, the values' column after 22 columns.
QString settingLines()
{
    QString text;
    for (const InstrumentSetting &setting : instrumentSettings()) {
        // Only the on/off settings show their values; what any other form accepts has to be said
        // in the setting's own help.
        const QString value =
            setting.form == ValueForm::OnOff ? QStringLiteral("on|off") : QStringLiteral("VALUE");
        // The negative width pads on the right to 19 characters; with two blanks before and one
        // after, the help starts after 22 columns. A name of 9 letters with VALUE takes 15
        // characters and gets 4 blanks. Nothing is cut: a name of more than 13 letters with VALUE,
        // or 12 with on|off, pushes its help to the right. The help is filled in last, so a
        // percent sign in it is not read as a marker.
        text += QStringLiteral("  %1 %2\n")
                    .arg((QLatin1String(setting.name) + QLatin1Char(' ') + value), -19)
                    .arg(QLatin1String(setting.help));
    }
    return text;
}

} // namespace

QString helpText(Subcommand command)
{
    // Also the result for a command the switch doesn't list. Since the switch has no default
    // label, compilers can warn when a new Subcommand has no case here.
    const char *text = kGeneral;
    switch (command) {
    case Subcommand::None:
        break;
    case Subcommand::Ports:
        text = kPorts;
        break;
    case Subcommand::Read:
        text = kRead;
        break;
    case Subcommand::Status:
        text = kStatus;
        break;
    case Subcommand::Set:
        text = kSet;
        break;
    case Subcommand::Reset:
        text = kReset;
        break;
    case Subcommand::Store:
        text = kStore;
        break;
    case Subcommand::Ident:
        text = kIdent;
        break;
    case Subcommand::Log:
        text = kLog;
        break;
    }
    const bool takesReadings = command == Subcommand::Read || command == Subcommand::Log;
    QString help = QString::fromUtf8(text);
    // Only these two texts hold a marker, and QString::arg() warns at run time when it finds none.
    // It is filled before the shared parts are appended, so nothing in those can be taken for a
    // marker.
    if (command == Subcommand::None)
        help = help.arg(setCommandLine());
    else if (command == Subcommand::Set)
        help = help.arg(settingLines());
    // kKeepGoing comes first because the command's text refers to it with "see below". It starts
    // with an empty line and ends with one line end, so the extra one here separates it from the
    // publishing part.
    if (takesReadings)
        help += QString::fromUtf8(kKeepGoing) + QLatin1Char('\n') + QString::fromUtf8(kPublish);
    return help + QString::fromUtf8(kCommon) + QLatin1Char('\n') + QString::fromUtf8(kExitCodes);
}
