#pragma once

#include "protocol/linkstatistics.h"
#include "protocol/reading.h"
#include "publish/publishrules.h"

// A reading as the broker gets it, the same for the window and the command line; the caller
// adds the port and the meter's name.
PublishedReading publishedReading(const Reading &reading);

// A run's link statistics as the statistics topic gets them, the same for both programs.
PublishedStatistics publishedStatistics(const LinkStatistics &link,
                                        const QString &meter,
                                        qint64 notPublished,
                                        const QDateTime &start);
