/*
 * Decides whether publishing settings can be kept, finds the broker's password and words the
 * results in Russian or English. The check returns a problem code with an optional detail, and
 * publishingProblemText() turns the two into a sentence, so the rules themselves need no language.
 * The caption table is matched to the dialog's widgets by object name.
 */
#include "ui/publishingrules.h"

#include "platform/cp1251.h"
#include "platform/numconv.h"
#include "publish/publisher.h"

#include <QFileInfo>

namespace {

QString inLanguage(Language language, const char *russian, const char *english)
{
    return QString::fromUtf8(language == Language::Russian ? russian : english);
}

// "user:password@" before the host: refused in the window's own words, since the command line's
// reason names its option.
bool hasPasswordInUrl(const QString &url)
{
    // With "u:p@host:1883/lab" after the scheme, the authority is "u:p@host:1883" and the last @
    // is at 3; "u:p" before it has a colon, so the answer is yes. In "u@host:1883" the colon comes
    // after the @, so a user name alone passes.
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return false;
    const QString rest = url.mid(scheme + 3);
    // Without a slash indexOf() gives -1, and left(-1) is the whole string.
    const QString authority = rest.left(rest.indexOf(QLatin1Char('/')));
    // The last @, since a password may hold one itself.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    return at >= 0 && authority.left(at).contains(QLatin1Char(':'));
}

} // namespace

PublishingCheck checkPublishSettings(const PublishSettings &settings)
{
    using Problem = PublishingCheck::Problem;
    // Before the URL is looked at, so a bad name is refused even when nothing would be published.
    if (!settings.meter.isEmpty() && !isMeterName(settings.meter))
        return {Problem::Meter, settings.meter};
    // The CA file is not looked at either: it has no use without a broker.
    if (settings.url.isEmpty())
        return {};
    // Ahead of the parser, and with an empty detail, so that the password is not repeated in the
    // message.
    if (hasPasswordInUrl(settings.url))
        return {Problem::PasswordInUrl, QString()};
    const BrokerUrlResult parsed = parseBrokerUrl(settings.url);
    if (!parsed.address)
        return {Problem::Url, parsed.error};
    if (!settings.caFile.isEmpty()) {
        if (!parsed.address->tls)
            return {Problem::CaFileWithoutTls, QString()};
        // Only that a readable file is there is checked, not that it holds a certificate; a
        // directory fails isFile().
        const QFileInfo file(settings.caFile);
        if (!file.isFile() || !file.isReadable())
            return {Problem::CaFileUnreadable, settings.caFile};
    }
    return {};
}

QString publishingProblemText(const PublishingCheck &check, Language language)
{
    using Problem = PublishingCheck::Problem;
    switch (check.problem) {
    case Problem::None:
        break;
    case Problem::Url:
        // The parser words its findings in English, as the command line says them.
        return inLanguage(language, "Неверный адрес брокера: %1", "Invalid broker URL: %1")
            .arg(check.detail);
    case Problem::PasswordInUrl:
        return inLanguage(language,
                          "Пароль не пишется в адресе: задайте PMETER_MQTT_PASSWORD или "
                          "PMETER_MQTT_PASSWORD_FILE",
                          "A password does not belong in the URL: set PMETER_MQTT_PASSWORD or "
                          "PMETER_MQTT_PASSWORD_FILE");
    case Problem::CaFileWithoutTls:
        return inLanguage(language, "Файл CA — для TLS: адрес должен начинаться с mqtts://",
                          "A CA file is for TLS: the URL wants mqtts://");
    case Problem::CaFileUnreadable:
        return inLanguage(language, "Не удаётся прочитать файл CA %1", "Cannot read the CA file %1")
            .arg(check.detail);
    case Problem::Meter:
        return inLanguage(language, "Имя измерителя — только буквы, цифры, - и _: «%1»",
                          "The meter's name takes letters, digits, - and _ only: \"%1\"")
            .arg(check.detail);
    }
    return QString();
}

std::optional<QByteArray> windowBrokerPassword(const BrokerAddress &broker, QString *error)
{
    if (broker.user.isEmpty())
        return std::nullopt;
    const QString file = qEnvironmentVariable("PMETER_MQTT_PASSWORD_FILE");
    if (!file.isEmpty()) {
        QString reason;
        std::optional<QByteArray> password = readPasswordFile(file, &reason);
        // A named file that fails does not fall back to PMETER_MQTT_PASSWORD. The caller tells
        // this from having no password by the text in error, since both return nothing.
        if (!password)
            *error = QStringLiteral("cannot read the password file %1: %2").arg(file, reason);
        return password;
    }
    // Set but empty still counts: it gives an empty password, not the absence of one.
    if (qEnvironmentVariableIsSet("PMETER_MQTT_PASSWORD"))
        return qgetenv("PMETER_MQTT_PASSWORD");
    return std::nullopt;
}

QString publishingStateText(PublishingState state, Language language)
{
    switch (state) {
    case PublishingState::Off:
        break;
    case PublishingState::Connecting:
        return inLanguage(language, "MQTT\nподключение", "MQTT\nconnecting");
    case PublishingState::Up:
        return inLanguage(language, "MQTT\nесть связь", "MQTT\nconnected");
    case PublishingState::Away:
        return inLanguage(language, "MQTT\nнет связи", "MQTT\nbroker away");
    case PublishingState::Failed:
        return inLanguage(language, "MQTT\nсбой", "MQTT\nfailed");
    }
    return QString();
}

QString publishingNotBuiltText(Language language)
{
    return inLanguage(language, "Эта сборка программы не публикует показания: в ней нет MQTT",
                      "This build of the program does not publish readings: it has no MQTT");
}

const QList<CaptionRow> &publishingDialogCaptions()
{
    // Built once, on the first call, so the returned reference stays good for later callers. The
    // first column repeats the object names set in PublishingDialog; a name changed there must
    // change here too.
    static const QList<CaptionRow> table{
        {"publishingDialog", "Публикация", "Publishing"},
        {"urlLabel", "Адрес брокера:", "Broker URL:"},
        {"qosLabel", "QoS:", "QoS:"},
        {"caFileLabel", "Файл CA (mqtts://):", "CA file (mqtts://):"},
        {"meterLabel", "Имя измерителя:", "Meter's name:"},
        {"passwordNote",
         "Пароль берётся только из переменной окружения PMETER_MQTT_PASSWORD или из файла, "
         "названного в PMETER_MQTT_PASSWORD_FILE, и здесь не хранится. Пустой адрес: "
         "показания не публикуются.",
         "The password comes only from the environment variable PMETER_MQTT_PASSWORD or from "
         "the file PMETER_MQTT_PASSWORD_FILE names, and is never kept here. An empty URL "
         "publishes nothing."},
        {"okButton", "ОК", "OK"},
        {"cancelButton", "Отмена", "Cancel"},
    };
    return table;
}
