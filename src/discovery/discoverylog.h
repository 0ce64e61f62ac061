#pragma once

#include <QLoggingCategory>

// Diagnostics of discovery (missing notifications, unreadable devices); silent by default.
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
