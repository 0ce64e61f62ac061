#pragma once

#include "captions.h"

#include <QStringList>

// The item lists that follow the interface language, by position.
QStringList frequencyItems(Language language);
QStringList unitItems(Language language);
QStringList referenceItems(Language language);

// The main window's captions, its title's included: the window is built with the Russian ones and
// the language switch sets them again. The log window's table is in src/log/logwindow.cpp, since
// that window is built below this layer.
const QList<CaptionRow> &mainWindowCaptions();
