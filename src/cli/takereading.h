#pragma once

#include "cli/session.h"
#include "protocol/reading.h"
#include "publish/publishedreading.h"

#include <QByteArray>
#include <QDateTime>

// One reading of read and log as it came, and as it is handed on.
struct TakenReading
{
    QByteArray reply; // the bytes received
    CheckedReply checked;
    Reading reading;
};

// One reading exchange with the window's rules: purge, request, up to 9 bytes, the texts taken
// and the value normalised.
TakenReading takeReading(Session &session);

// Raises the exit code of a malformed reply when the reading's value is no number.
void requireNumber(const TakenReading &taken);
