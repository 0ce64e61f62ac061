/*
 * Converts between UTF-16 text and single-byte Windows-1251, one code unit per byte, with one
 * table that is indexed to decode and searched to encode.
 */
#include "platform/cp1251.h"

#include <array>

namespace {

// Code points of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // 0xB8
};

char16_t decodeByte(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    // Only 0x80 to 0xBF get here, so the index stays within 0 to 63: 0x88 reads entry 8, U+20AC.
    return kHigh[byte - 0x80];
}

char encodeChar(char16_t c)
{
    if (c < 0x80)
        return static_cast<char>(c);
    // Inverse of the offset in decodeByte(): U+0430 gives 0xC0 + 0x20 = 0xE0.
    if (c >= 0x0410 && c <= 0x044F)
        return static_cast<char>(0xC0 + (c - 0x0410));
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        // U+FFFD fills the slot of 0x98; without the exclusion it would encode to that unassigned
        // byte instead of "?".
        if (kHigh[i] == c && c != 0xFFFD)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QByteArray toCp1251(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Goes by UTF-16 code units, so a character outside the BMP, a surrogate pair, becomes two
    // "?".
    for (const QChar c : text)
        bytes.append(encodeChar(c.unicode()));
    return bytes;
}

QByteArray withControlBytesMarked(QByteArray bytes)
{
    for (char &b : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20,
        // losing the Cyrillic letters.
        const auto code = static_cast<unsigned char>(b);
        if (code < 0x20 || code == 0x7F)
            b = '?';
    }
    return bytes;
}

QString fromCp1251(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char b : bytes)
        text.append(QChar(decodeByte(static_cast<unsigned char>(b))));
    return text;
}
