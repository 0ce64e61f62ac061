#pragma once

#include "platform/cp1251.h"

#include <QByteArray>
#include <QString>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The entry point every fuzz target defines; libFuzzer or the replay driver calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

// A property of a rule that does not hold: say which, then abort, so that libFuzzer keeps the
// input as a crash and the replay of the corpus fails.
[[noreturn]] inline void
fuzzFailure(const char *condition, const char *file, int line, const QString &detail)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n    %s\n", file, line, condition,
                 detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzFailure(#condition, __FILE__, __LINE__, (detail));                                 \
    } while (false)

// A fuzz input taken apart piece by piece. Past its end every read gives zeros or nothing, so
// each input, however short, means something.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {}

    bool atEnd() const { return m_offset >= m_size; }

    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_offset++]; }

    std::uint32_t u32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }

    // Up to `count` bytes.
    QByteArray bytes(std::size_t count)
    {
        const std::size_t taken = std::min(count, m_size - std::min(m_offset, m_size));
        const QByteArray result(reinterpret_cast<const char *>(m_data + m_offset),
                                static_cast<qsizetype>(taken));
        m_offset += taken;
        return result;
    }

    // A length byte, then as many bytes as it says (fewer at the end of the input).
    QByteArray chunk() { return bytes(byte()); }

    QByteArray rest() { return bytes(m_size); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

// Text from fuzz bytes in one of the ways texts reach the program: Windows-1251 bytes from the
// wire or a file, UTF-8 from the system, or any UTF-16 a widget can hold (lone surrogates too).
inline QString fuzzText(const QByteArray &bytes, std::uint8_t how)
{
    switch (how % 3) {
    case 0:
        return fromCp1251(bytes);
    case 1:
        return QString::fromUtf8(bytes);
    default:
        return QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    }
}

// The text quoted for a message, every character outside printable ASCII as \x{code}.
inline QString shown(const QString &text)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            result += c;
        else
            result += QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
    }
    return result + QLatin1Char('"');
}
