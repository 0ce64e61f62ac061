// The Windows-1251 code page of the wire and the log file.

#include "fuzzcheck.h"
#include "platform/cp1251.h"

namespace {

void checkBytes(const QByteArray &bytes)
{
    const QString text = fromCp1251(bytes);
    const QString detail = QString::fromLatin1(bytes.toHex(' '));
    FUZZ_CHECK(text.size() == bytes.size(), detail);
    // Every byte but the one unassigned, 0x98, comes back as it was; that one reads as U+FFFD
    // and is written as "?".
    QByteArray expected = bytes;
    expected.replace('\x98', '?');
    FUZZ_CHECK(toCp1251(text) == expected, detail);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = std::uint8_t(bytes.at(i));
        if (byte < 0x80)
            FUZZ_CHECK(text.at(i).unicode() == byte, detail);
        if (byte == 0x98)
            FUZZ_CHECK(text.at(i) == QChar(0xFFFD), detail);
    }
}

void checkText(const QString &text)
{
    const QByteArray bytes = toCp1251(text);
    const QString back = fromCp1251(bytes);
    FUZZ_CHECK(bytes.size() == text.size(), shown(text));
    // A character of the code page comes back; any other becomes "?".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (back.at(i) != text.at(i))
            FUZZ_CHECK(bytes.at(i) == '?' && text.at(i) != QLatin1Char('?'), shown(text));
        if (text.at(i).unicode() < 0x80 ||
            (text.at(i) >= QChar(0x0410) && text.at(i) <= QChar(0x044F)))
            FUZZ_CHECK(back.at(i) == text.at(i), shown(text));
    }
    // What came back once is stable.
    FUZZ_CHECK(toCp1251(back) == bytes, shown(text));
}

} // namespace

// First byte: 0 to test the bytes that follow as Windows-1251, else the text they make (see
// fuzzText) as what is to be written.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    if (mode % 4 == 0)
        checkBytes(input.rest());
    else
        checkText(fuzzText(input.rest(), mode % 4 - 1));
    return 0;
}
