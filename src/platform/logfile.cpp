#include "platform/logfile.h"

QString LogFile::refusalText(const QString &fileName) const
{
    // A link on the way is named: the one given may be the user's own, leading to it.
    const QString link = m_refusedName == fileName ? QStringLiteral("it") : m_refusedName;
    switch (m_refusal) {
    case Refusal::None:
        break;
    case Refusal::Device:
        return QStringLiteral("it is a device, not a file");
    case Refusal::LinkInSharedFolder:
        return link + QStringLiteral(" is a symbolic link in a folder other users can write");
    case Refusal::ForeignLink:
        return link + QStringLiteral(" is a symbolic link that belongs to another user");
    case Refusal::ForeignFile:
        return QStringLiteral("it belongs to another user");
    }
    return {};
}
