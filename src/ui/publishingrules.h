#pragma once

#include "log/logrules.h"
#include "platform/settings.h"
#include "protocol/reading.h"
#include "publish/publishrules.h"
#include "widgets/captions.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What keeps the publishing dialog's settings from being kept.
struct PublishingCheck
{
    enum class Problem {
        None,
        Url,              // the parser's reason in `detail`
        PasswordInUrl,    // the password comes from the environment, never from the URL
        CaFileWithoutTls, // a CA file with mqtt://
        CaFileUnreadable, // the file in `detail`
        Meter,            // the name in `detail`
    };
    Problem problem = Problem::None;
    QString detail;

    bool isFine() const { return problem == Problem::None; }
};

// The command line's rules for --publish, --mqtt-cafile and --meter, for the window's settings.
// An empty URL publishes nothing and is fine; a meter's name may be empty (the device's is taken).
PublishingCheck checkPublishSettings(const PublishSettings &settings);
QString publishingProblemText(const PublishingCheck &check, Language language);

// The broker's password for the window, which has no command line: the file that
// PMETER_MQTT_PASSWORD_FILE names (read as --mqtt-password-file's), else PMETER_MQTT_PASSWORD's;
// nothing without a user name in the URL. A file that cannot be read gives nothing and its reason
// in `error`, never its content.
std::optional<QByteArray> windowBrokerPassword(const BrokerAddress &broker, QString *error);

// The publishing state, as the status line says it: two short lines beside the counts.
enum class PublishingState {
    Off,        // no URL, or not connected: nothing is shown
    Connecting, // the first connection is being made
    Up,
    Away,   // the broker went away, or was not there: readings wait in the queue
    Failed, // the publisher could not begin (the reason is the label's tool tip)
};
QString publishingStateText(PublishingState state, Language language);

// "Публикация…" in a build without an MQTT library.
QString publishingNotBuiltText(Language language);

// The publishing dialog's captions.
const QList<CaptionRow> &publishingDialogCaptions();
