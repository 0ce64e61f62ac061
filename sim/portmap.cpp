/*
 * Changes one port's entry in the text of the settings file and leaves the other lines as they
 * are, byte for byte. The text is split into lines, findPortsGroups() says where the entry is or
 * belongs, that place is changed and the lines are joined again. withPortMapped() and
 * withPortUnmapped() work on text alone. The two file functions pass them to rewrite(), which
 * reads the result back with the settings parser before it replaces the file.
 */
#include "portmap.h"

#include "platform/settings.h"

#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <algorithm>
#include <functional>
#include <optional>

namespace sim {

namespace {

const QByteArray kPortsGroup = QByteArrayLiteral("ports");

// The line end is kept with each line, so a file that mixes both kinds comes back unchanged from
// linesOf() and textOf().
struct Line
{
    QByteArray text;
    QByteArray end; // "\n", "\r\n", or nothing for a last line without one
};

// "a\r\nb" gives "a" with "\r\n" and "b" with no end. An empty text gives no lines, and a final
// line feed adds no empty line after it.
QList<Line> linesOf(const QByteArray &text)
{
    QList<Line> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype feed = text.indexOf('\n', pos);
        if (feed < 0) {
            lines.append({text.sliced(pos), QByteArray()});
            break;
        }
        Line line{text.sliced(pos, feed - pos), QByteArrayLiteral("\n")};
        if (line.text.endsWith('\r')) {
            line.text.chop(1);
            line.end = QByteArrayLiteral("\r\n");
        }
        lines.append(line);
        pos = feed + 1;
    }
    return lines;
}

QByteArray textOf(const QList<Line> &lines)
{
    QByteArray text;
    for (const Line &line : lines)
        text += line.text + line.end;
    return text;
}

// The group a line opens: "[ports]" gives "ports"; nothing for any other line.
std::optional<QByteArray> groupOpenedBy(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    // A missing bracket is tolerated: "[ports" has close at its size, 6, and gives the five
    // characters "ports", just as "[ports]" does.
    qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        close = trimmed.size();
    return trimmed.sliced(1, close - 1).trimmed();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): both callers name the line and the key
bool isEntryOf(const QByteArray &line, const QByteArray &key)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith(';') || trimmed.startsWith('#'))
        return false;
    const qsizetype equals = trimmed.indexOf('=');
    // Above 0 rules out both a line without "=" (-1) and one with an empty key (0). Spaces around
    // the key do not count, its case does: " COM4 = x" is an entry of COM4, "com4=x" is not.
    return equals > 0 && trimmed.first(equals).trimmed() == key;
}

// Where the port's entry stands in the [ports] groups.
struct PortsGroups
{
    qsizetype lastEntry = -1;   // the entry the program reads: the port's last one
    qsizetype lastInGroup = -1; // the last line of the last group that is not blank
};

// Goes through the whole text, because [ports] may occur more than once and the last match counts.
// Both indexes stay -1 when nothing is found.
PortsGroups findPortsGroups(const QList<Line> &lines, const QByteArray &key)
{
    PortsGroups found;
    bool inPorts = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &text = lines.at(i).text;
        if (const std::optional<QByteArray> group = groupOpenedBy(text)) {
            inPorts = *group == kPortsGroup;
            // The header counts as a line of its group, so an empty group has a place for a new
            // entry too.
            if (inPorts)
                found.lastInGroup = i;
            continue;
        }
        if (!inPorts)
            continue;
        // Blank lines are passed over, so a new entry lands above the gap before the next group.
        // Comment lines do count.
        if (!text.trimmed().isEmpty())
            found.lastInGroup = i;
        if (isEntryOf(text, key))
            found.lastEntry = i;
    }
    return found;
}

// A value as QSettings reads it back: plain when it holds nothing the format gives a meaning to,
// else quoted.
QByteArray encodedValue(const QString &value)
{
    QByteArray utf8 = value.toUtf8();
    // "/dev/pts/5" is written as it is. An empty value or one with a space, comma or semicolon is
    // quoted.
    const bool plain =
        !utf8.isEmpty() && utf8.front() != '@' && std::all_of(utf8.begin(), utf8.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
        });
    if (plain)
        return utf8;
    QByteArray quoted = "\"";
    for (const char c : utf8) {
        // Inside the quotes these two need a backslash: a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Rewrites the file at `path` with what `edit` makes of its text, when the result gives `wanted`
// for the port.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): both callers name them
bool rewrite(const QString &path,
             const QString &portName,
             const std::function<QByteArray(const QByteArray &)> &edit,
             const std::function<bool(const std::optional<QString> &)> &wanted)
{
    QByteArray text;
    // A missing file counts as empty text, which lets mapping create it.
    if (QFileInfo::exists(path)) {
        const std::optional<QByteArray> bytes = settingsFileBytes(path);
        // A file that exists but cannot be read must not pass for an empty one, or the user's
        // settings would be replaced by a single entry.
        if (!bytes)
            return false;
        text = *bytes;
    }
    const QByteArray edited = edit(text);
    // Nothing to change is a success without a write, so unmapping never creates a missing file.
    if (edited == text)
        return true;
    const SettingsGroup ports = settingsFromText(edited).value(QString::fromLatin1(kPortsGroup));
    // contains() tells a port without an entry from one mapped to an empty value.
    if (!wanted(ports.contains(portName) ? std::optional(ports.value(portName)) : std::nullopt))
        return false;
    QSaveFile file(path);
    // If a step fails, the later ones are skipped, and without commit() QSaveFile throws its
    // temporary file away and the old file stays.
    return file.open(QIODevice::WriteOnly) && file.write(edited) == edited.size() && file.commit();
}

} // namespace

QByteArray withPortMapped(const QByteArray &text, const QString &portName, const QString &device)
{
    QList<Line> lines = linesOf(text);
    // Only for lines added here and for a last line that had no end; the others keep their own.
    const QByteArray lineEnd = text.contains("\r\n") ? "\r\n" : "\n";
    const QByteArray entry = portName.toUtf8() + '=' + encodedValue(device);
    const PortsGroups found = findPortsGroups(lines, portName.toUtf8());
    if (found.lastEntry >= 0) {
        // The line end stays. Earlier entries of the same port stay too, since the last one wins.
        lines[found.lastEntry].text = entry;
        return textOf(lines);
    }
    if (found.lastInGroup >= 0) {
        Line &before = lines[found.lastInGroup];
        // Without an end on the line before, "COM3=a" and the new entry would run together into
        // one line. This is done before the insert, which may move the list's elements and leave
        // the reference dangling.
        if (before.end.isEmpty())
            before.end = lineEnd;
        lines.insert(found.lastInGroup + 1, {entry, lineEnd});
        return textOf(lines);
    }
    if (!lines.isEmpty() && lines.constLast().end.isEmpty())
        lines.last().end = lineEnd;
    lines.append({'[' + kPortsGroup + ']', lineEnd});
    lines.append({entry, lineEnd});
    return textOf(lines);
}

QByteArray withPortUnmapped(const QByteArray &text, const QString &portName, const QString &device)
{
    const SettingsGroup ports = settingsFromText(text).value(QString::fromLatin1(kPortsGroup));
    // Compares the value as the program would read it, so quoting makes no difference and an entry
    // that now names another device is kept.
    if (!ports.contains(portName) || ports.value(portName) != device)
        return text;
    QList<Line> lines = linesOf(text);
    const PortsGroups found = findPortsGroups(lines, portName.toUtf8());
    if (found.lastEntry < 0)
        return text;
    // The [ports] header stays even when this was its only entry.
    lines.removeAt(found.lastEntry);
    return textOf(lines);
}

bool mapPortInFile(const QString &path, const QString &portName, const QString &device)
{
    return rewrite(
        path, portName,
        [&](const QByteArray &text) { return withPortMapped(text, portName, device); },
        [&](const std::optional<QString> &mapped) { return mapped == device; });
}

bool unmapPortInFile(const QString &path, const QString &portName, const QString &device)
{
    // Removing the last entry can bring an earlier one of the same port into force. That is
    // accepted if it names another device; if it names the same one, the file is left alone and
    // the result is false.
    return rewrite(
        path, portName,
        [&](const QByteArray &text) { return withPortUnmapped(text, portName, device); },
        [&](const std::optional<QString> &mapped) { return mapped != device; });
}

} // namespace sim
