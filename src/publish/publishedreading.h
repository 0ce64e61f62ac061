#pragma once

#include "protocol/reading.h"
#include "publish/publishrules.h"

// A reading as the broker gets it, the same for the window and the command line; the caller
// adds the port and the meter's name.
PublishedReading publishedReading(const Reading &reading);
