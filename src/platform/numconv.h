#pragma once

#include <QChar>
#include <QString>

// The decimal separator of the user's locale, read once at start; tests may set it.
QChar decimalSeparator();
void setDecimalSeparator(QChar separator);

// A decimal number written with the locale's separator (never the other one). Blanks around
// it are allowed, an exponent too. Raises EConvertError
// "'<text>' is not a valid floating point value".
long double parseDecimal(const QString &text);
