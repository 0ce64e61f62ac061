#pragma once

#include "widgets/captions.h"

#include "platform/porterror.h"
#include "protocol/commands.h"
#include "protocol/linkstatistics.h"

#include <QStringList>

#include <optional>

// A setting's list items in the interface language, by position, from the settings table.
QStringList settingItems(Setting setting, Language language);

// The main window's captions, its title's included: the window is built with the Russian ones and
// the language switch sets them again. The log window's table is in src/log/logwindow.cpp, since
// that window is built below this layer.
const QList<CaptionRow> &mainWindowCaptions();

// The link's state as the status line under the trend graph says it.
struct LinkStatus
{
    enum class State {
        NotConnected,
        Connected,
        Waiting, // for a lost converter to come back
        Failed,  // the port could not be opened or failed
        Silent,  // the port opened, the instrument did not answer
    };
    State state = State::NotConnected;
    QString port;   // "COM33"
    QString device; // "/dev/ttyUSB0"
    // Failed, and Waiting after the port was refused: what the port said, and why.
    std::optional<PortError> error;
    // An exchange the operator asked for and the link did not make, said in the state's place
    // until the state changes (or, for the reply awaited, until that exchange ends).
    enum class Refusal {
        None,
        ConverterAway, // the run waits for its converter
        ReplyAwaited,  // another exchange awaits the instrument's reply
    };
    Refusal refusal = Refusal::None;
    // Waiting, and the port came back on another meter: its converter's serial number and the
    // run's, or, both empty, another identification.
    struct OtherMeter
    {
        QString serialNumber;
        QString expectedSerialNumber;
    };
    std::optional<OtherMeter> otherMeter;
};

QString linkStatusText(const LinkStatus &status, Language language);
// Why the port failed, from the error's reason: the dialout group for a refused device, the
// process (PID and name) that holds the port's lock, a missing device, ...
QString portFailureText(const PortError &error, Language language);
// The right side of the status line during a run: answered / failed.
QString linkCountsText(const LinkStatistics &statistics);

// The link statistics dialog: its captions, and its values in the language's words.
const QList<CaptionRow> &linkStatisticsCaptions();
QString failureKindText(LinkStatistics::Failure kind, Language language);
// The last failure with its time, in the language's words: a port's reason as the status line
// says it, a malformed reply as it came (in English, what was wrong with it).
QString lastFailureText(const LinkStatistics::LastFailure &failure, Language language);
QString intervalText(std::optional<double> milliseconds, Language language);
