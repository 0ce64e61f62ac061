#pragma once

#include <QChar>
#include <QString>

#include <optional>

// The decimal separator of the user's locale, read once at start; tests may set it.
QChar decimalSeparator();
void setDecimalSeparator(QChar separator);

// A decimal number written with the locale's separator (never the other one). Blanks around
// it are allowed, an exponent too. Nothing for a text that is no such number.
std::optional<long double> decimalValue(const QString &text);

// A number typed with a point or a comma, as the operator types it anywhere: each becomes the
// locale's separator, the form decimalValue() takes.
QString withLocaleSeparator(QString text);
std::optional<long double> typedDecimalValue(const QString &text);

// A whole number of 1 to 9 digits and nothing else: no sign, no blanks.
std::optional<int> wholeNumberValue(const QString &text);

// decimalValue() for a text that must be a number: raises ConversionError
// "'<text>' is not a valid floating point value" for one that is none.
long double parseDecimal(const QString &text);
