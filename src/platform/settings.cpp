#include "settings.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reader follows QSettings' own INI parser step by step, so that the program finds in the
// file exactly what the writer (the virtual instrument, a user's script) put there.

bool isLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int octValue(char c)
{
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

struct IniLine
{
    QByteArrayView text;
    qsizetype equals = -1; // the first unquoted '=' in `text`, -1 when none
};

// The next logical line from `pos`: blank lines and comment lines are skipped; a line ends at an
// unquoted line break or an unquoted ';' (the rest is a comment); a backslash or a quote carries
// it over a line break. False at the end of the data.
bool nextLine(QByteArrayView data, qsizetype &pos, IniLine &line)
{
    const qsizetype size = data.size();
    qsizetype start = pos;
    for (;;) {
        while (start < size && isLineSpace(data.at(start)))
            ++start;
        if (start >= size || (data.at(start) != ';' && data.at(start) != '#'))
            break;
        while (start < size && data.at(start) != '\n' && data.at(start) != '\r')
            ++start;
    }

    bool inQuotes = false;
    qsizetype equals = -1;
    qsizetype i = start;
    while (i < size) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && equals < 0)
                equals = i - 1 - start;
        } else if (ch == '\n' || ch == '\r' || ch == ';') {
            if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        }
    }
    pos = i;
    line.text = data.sliced(start, i - start);
    line.equals = equals;
    return !line.text.isEmpty();
}

// A group or key name: '\' stands for '/', %XX and %UXXXX for one character.
QString unescapedName(QByteArrayView escaped)
{
    const QString decoded = QString::fromUtf8(escaped);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded.at(first) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        bool ok = first + digits <= size;
        // Qt's own number reading, as QSettings uses it: it lets blanks and a sign through.
        const ushort value = ok ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(value);
        i = first + digits;
    }
    return result;
}

// A value's text as written: quotes group, backslash escapes (\n, \", \x41, \101, ...) stand for
// one character each, blanks around the unquoted part are dropped. Nothing when an unquoted comma
// makes the value a list.
std::optional<QString> unescapedValue(QByteArrayView text)
{
    static constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                          {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                          {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    // One decoder for the whole value: like QSettings, it keeps an incomplete UTF-8 sequence
    // pending across escapes and drops one left at the end.
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    QString result;
    bool inQuotes = false;
    bool quoted = false;
    // Blanks at the end are dropped back to here only: escaped and quoted ones stay.
    qsizetype keepUpTo = 0;
    const qsizetype size = text.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < size && isBlank(text.at(i)))
            ++i;
    };

    skipBlanks();
    while (i < size) {
        const char ch = text.at(i);
        if (ch == '\\') {
            if (++i >= size)
                return result;
            const char code = text.at(i++);
            const auto *escape = std::find_if(std::begin(escapes), std::end(escapes),
                                              [code](const char *e) { return e[0] == code; });
            if (escape != std::end(escapes)) {
                result += QLatin1Char((*escape)[1]);
            } else if (code == 'x' || octValue(code) >= 0) {
                const int base = code == 'x' ? 16 : 8;
                if (base == 16 && i >= size)
                    return result;
                if (base == 16 && hexValue(uchar(text.at(i))) < 0) {
                    // "\x" without a digit stands for nothing.
                    keepUpTo = result.size();
                    continue;
                }
                // As many digits as follow, kept to 16 bits.
                char16_t value = base == 8 ? char16_t(octValue(code)) : 0;
                for (; i < size; ++i) {
                    const int digit =
                        base == 16 ? hexValue(uchar(text.at(i))) : octValue(text.at(i));
                    if (digit < 0)
                        break;
                    value = char16_t(value * base + digit);
                }
                result += QChar(value);
                if (i >= size)
                    return result;
            } else if ((code == '\n' || code == '\r') && i < size) {
                // A line carried over: the break is dropped, CR LF and LF CR as one.
                const char next = text.at(i);
                if ((next == '\n' || next == '\r') && next != code)
                    ++i;
            }
            keepUpTo = result.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                keepUpTo = result.size();
            }
        } else if (ch == ',' && !inQuotes) {
            return std::nullopt;
        } else {
            qsizetype end = i + 1;
            while (end < size && text.at(end) != '\\' && text.at(end) != '"' && text.at(end) != ',')
                ++end;
            result += fromUtf8(text.sliced(i, end - i));
            i = end;
        }
    }
    if (!quoted) {
        qsizetype end = result.size();
        while (end > keepUpTo &&
               (result.at(end - 1) == QLatin1Char(' ') || result.at(end - 1) == QLatin1Char('\t')))
            --end;
        result.truncate(end);
    }
    return result;
}

// How many arguments QSettings finds in "@Rect(1 2 3 4)", "@Size(1 2)" and the like.
qsizetype typedArgumentCount(const QString &text, qsizetype open)
{
    qsizetype count = 0;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char(')'))
            ++count;
    }
    return count;
}

// What QSettings' value(...).toString() gives for a value's text: "@@" stands for a leading "@",
// "@String(...)" and "@ByteArray(...)" hold text; "@Invalid()" and the other typed forms hold
// no text.
std::optional<QString> textOf(const QString &value)
{
    if (!value.startsWith(QLatin1Char('@')))
        return value;
    if (value.endsWith(QLatin1Char(')'))) {
        if (value.startsWith(QLatin1String("@ByteArray(")))
            return QString::fromUtf8(QStringView(value).sliced(11).chopped(1).toLatin1());
        if (value.startsWith(QLatin1String("@String(")))
            return QStringView(value).sliced(8).chopped(1).toString();
        if (value.startsWith(QLatin1String("@Variant(")) ||
            value.startsWith(QLatin1String("@DateTime(")) || value == QLatin1String("@Invalid()"))
            return std::nullopt;
        if ((value.startsWith(QLatin1String("@Rect(")) && typedArgumentCount(value, 5) == 4) ||
            (value.startsWith(QLatin1String("@Size(")) && typedArgumentCount(value, 5) == 2) ||
            (value.startsWith(QLatin1String("@Point(")) && typedArgumentCount(value, 6) == 2))
            return std::nullopt;
    }
    if (value.startsWith(QLatin1String("@@")))
        return value.sliced(1);
    return value;
}

struct Entry
{
    QString key; // relative to its section
    std::optional<QString> value;
};

} // namespace

SettingsGroups parseSettings(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);

    // Sections of the same name are one section. QSettings reads the sections in the order of
    // their names and the entries of each in file order, the later entry of a key winning; the
    // full key is "section/key", and a name may carry further '/' of its own.
    QMap<QString, QList<Entry>> sections;
    QString section; // "" for [General] and before the first section, else "name/"
    QList<Entry> *entries = &sections[section];
    qsizetype pos = 0;
    IniLine line;
    while (nextLine(bytes, pos, line)) {
        if (line.text.startsWith('[')) {
            qsizetype close = line.text.indexOf(']');
            if (close < 0)
                close = line.text.size();
            const QByteArrayView name = line.text.first(close).sliced(1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1)) + QLatin1Char('/');
            else
                section = unescapedName(name) + QLatin1Char('/');
            entries = &sections[section];
            continue;
        }
        if (line.equals < 0)
            continue;
        const QByteArrayView key = line.text.first(line.equals).trimmed();
        const std::optional<QString> text = unescapedValue(line.text.sliced(line.equals + 1));
        entries->append({unescapedName(key), text ? textOf(*text) : std::nullopt});
    }

    QMap<QString, QString> values; // full key -> value
    for (auto s = sections.cbegin(); s != sections.cend(); ++s) {
        for (const Entry &entry : s.value()) {
            const QString fullKey = s.key() + entry.key;
            if (entry.value)
                values.insert(fullKey, *entry.value);
            else
                values.remove(fullKey);
        }
    }

    SettingsGroups groups;
    for (auto v = values.cbegin(); v != values.cend(); ++v) {
        // QSettings looks a key up with empty parts taken out, so it never finds these.
        if (v.key().isEmpty() || v.key().startsWith(QLatin1Char('/')) ||
            v.key().endsWith(QLatin1Char('/')) || v.key().contains(QLatin1String("//")))
            continue;
        const qsizetype slash = v.key().lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            groups[QString()].insert(v.key(), v.value());
        else
            groups[v.key().first(slash)].insert(v.key().sliced(slash + 1), v.value());
    }
    return groups;
}

SettingsGroups readSettingsFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    // Anything but a regular file is not even opened: opening a FIFO or a device may block or
    // have effects of its own (a serial port raises its modem lines).
    if (name.isEmpty() || ::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};

    QByteArray bytes;
    qsizetype got = 0;
    // The path may have changed since the look above.
    bool ok =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxSettingsFileSize;
    if (ok)
        bytes.resize(qsizetype(info.st_size) + 1);
    while (ok) {
        if (got == bytes.size()) {
            // The file grew since fstat; one byte over the limit is enough to refuse it.
            if (got > maxSettingsFileSize)
                break;
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, maxSettingsFileSize + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n > 0)
            got += n;
        else if (n == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    ::close(fd);
    if (!ok || got > maxSettingsFileSize)
        return {};
    bytes.truncate(got);
    return parseSettings(bytes);
}

QString settingsFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/pmeter/pmeter.conf");
}

std::uint8_t unlockByte()
{
    const QString text = readSettingsFile(settingsFilePath())
                             .value(QStringLiteral("instrument"))
                             .value(QStringLiteral("unlock_byte"))
                             .trimmed();
    bool ok = false;
    const uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                           ? text.mid(2).toUInt(&ok, 16)
                           : text.toUInt(&ok, 10);
    return ok && value <= 0xFF ? static_cast<std::uint8_t>(value) : 0;
}
