/*
 * Holds the texts of the main window and of the link's state, failures and statistics in Russian
 * and English. Captions are tables keyed by object name, while the status texts are chosen by
 * switches over the link's enums. portFailureText() is the common wording for port errors: both
 * linkStatusText() and lastFailureText() pass their errors through it. The functions keep no state
 * apart from the tables, which are built once.
 */
#include "ui/language.h"

#include "platform/lockfile.h"
#include "protocol/instrumentsettings.h"

QStringList settingItems(Setting setting, Language language)
{
    // The last argument asks for the Russian texts; any other language gets the other set.
    return settingValueTexts(instrumentSetting(setting), language == Language::Russian);
}

const QList<CaptionRow> &mainWindowCaptions()
{
    // The languageAction row is crossed on purpose: it names the language to switch to, so the
    // Russian interface shows "English" and the English one "Русский".
    static const QList<CaptionRow> table{
        // The title is not translated.
        {"mainWindow", "Измеритель мощности СВЧ", "Измеритель мощности СВЧ"},
        {"continuousBox", "Непрерывно", "AutoPower"},
        {"connectBox", "Установить связь", "Connect"},
        {"lightBox", "Свет", "Light"},
        {"preaveragingBox", "ССПУ", "Preaveraging"},
        {"peakHoldBox", "Макс. знач.", "Peak Hold"},
        {"frequencyLabel", "Частотная корр-я", "Frequency corr"},
        {"unitsLabel", "Единицы изм-я", "dB/mW Setup"},
        {"averagingLabel", "Кол-во усреднений", "Average"},
        {"offsetLabel", "Компенс. ослабления", "OFFSET"},
        {"referenceLabel", "Относительно:", "Relative to"},
        {"statusButton", "Состояние", "State"},
        {"powerButton", "Мощность", "Power"},
        {"resetButton", "Сброс", "Reset"},
        {"autoDetectAction", "АвтоПоиск", "AutoDetect"},
        {"languageAction", "English", "Русский"},
        {"logWindowAction", "Протокол", "Log file"},
        {"memoryMenu", "Память", "Memory"},
        {"storeMenu", "Сохранить в:", "Save to"},
        {"storeSlot1Action", "Память 1", "Memory 1"},
        {"storeSlot2Action", "Память 2", "Memory 2"},
        {"storeSlot3Action", "Память 3", "Memory 3"},
        {"linkMenu", "Связь", "Link"},
        {"keepGoingAction", "Продолжать при сбоях", "Keep going after faults"},
        {"linkStatisticsAction", "Статистика связи…", "Link statistics…"},
        {"publishingAction", "Публикация…", "Publishing…"},
        {"graphMenu", "График", "Graph"},
        {"graphStatisticsAction", "Статистика…", "Statistics…"},
        {"exportDataAction", "Экспорт данных…", "Export data…"},
        {"savePictureAction", "Сохранить изображение…", "Save picture…"},
        {"backToLiveAction", "К текущим", "Back to live"},
    };
    return table;
}

namespace {

QString inLanguage(Language language, const char *russian, const char *english)
{
    return QString::fromUtf8(language == Language::Russian ? russian : english);
}

QString otherMeterText(const LinkStatus::OtherMeter &meter, const QString &place, Language language)
{
    // Without a serial number there is nothing to compare in the text, so the message speaks of
    // the identification instead.
    if (meter.serialNumber.isEmpty())
        return inLanguage(language,
                          "другой прибор на %1: идентификация не та, что в начале записи; "
                          "записей нет до возвращения прежнего прибора",
                          "another meter on %1: not the identification the run began with; no "
                          "record until the run's meter is back")
            .arg(place);
    // %1 is the place, %2 the serial number found and %3 the one expected. All three are filled in
    // one call, so a percent sign in a serial number does no harm.
    return inLanguage(language,
                      "другой преобразователь на %1: серийный номер «%2», а не «%3»; записей нет "
                      "до возвращения прежнего прибора",
                      "another converter on %1: serial number '%2', not '%3'; no record until "
                      "the run's meter is back")
        .arg(place, meter.serialNumber, meter.expectedSerialNumber);
}

} // namespace

QString linkStatusText(const LinkStatus &status, Language language)
{
    // A refused command is reported ahead of the link's state, whatever that state is. Only with
    // no refusal does the second switch decide the text.
    switch (status.refusal) {
    case LinkStatus::Refusal::None:
        break;
    case LinkStatus::Refusal::ConverterAway:
        return inLanguage(language, "команда не отправлена: ожидание преобразователя",
                          "command not sent: waiting for the converter");
    case LinkStatus::Refusal::ReplyAwaited:
        return inLanguage(language, "команда не отправлена: ожидание ответа прибора",
                          "command not sent: waiting for the instrument's reply");
    }
    // Port "COM4" on device "/dev/ttyUSB0" gives "COM4 (/dev/ttyUSB0)".
    const QString place = QStringLiteral("%1 (%2)").arg(status.port, status.device);
    switch (status.state) {
    case LinkStatus::State::NotConnected:
        return inLanguage(language, "нет связи", "not connected");
    case LinkStatus::State::Connected:
        return inLanguage(language, "связь с %1", "connected to %1").arg(place);
    case LinkStatus::State::Waiting:
        // The most specific cause wins while waiting: another meter first, then a port error, and
        // the plain waiting text only when neither is set.
        if (status.otherMeter)
            return otherMeterText(*status.otherMeter, place, language);
        if (status.error)
            return inLanguage(language, "ожидание преобразователя: %1",
                              "waiting for the converter: %1")
                .arg(portFailureText(*status.error, language));
        return inLanguage(language, "ожидание преобразователя %1", "waiting for the converter %1")
            .arg(place);
    case LinkStatus::State::Failed:
        // The error is optional here too; without it the text says only that the link failed.
        return status.error ? portFailureText(*status.error, language)
                            : inLanguage(language, "сбой связи", "link failed");
    case LinkStatus::State::Silent:
        return inLanguage(language, "нет ответа прибора на %1",
                          "no reply from the instrument on %1")
            .arg(place);
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point at a newly added state.
    return QString();
}

QString portFailureText(const PortError &error, Language language)
{
    // Two ways to name the port: `device` is the device path alone, `place` is the port name with
    // the path in brackets. Both fall back to the port name when the error carries no device,
    // which avoids empty brackets.
    const QString device = error.device().isEmpty() ? error.portName() : error.device();
    const QString place = error.device().isEmpty()
                              ? error.portName()
                              : QStringLiteral("%1 (%2)").arg(error.portName(), error.device());
    switch (error.reason()) {
    // The advice concerns access rights on the device file, so this text names the device and
    // leaves the port name out.
    case PortError::Reason::PermissionDenied:
        return inLanguage(language, "нет доступа к %1: добавьте пользователя в группу dialout",
                          "no access to %1: add the user to the dialout group")
            .arg(device);
    case PortError::Reason::InUse:
        // The holder is a process id and may be unknown. With a name found the text ends in "4711
        // (minicom)", without one in "4711"; with no holder at all the general text below is used.
        if (const std::optional<qint64> holder = error.holder()) {
            QString process = QString::number(*holder);
            if (const std::optional<QString> name = processName(*holder))
                process += QStringLiteral(" (%1)").arg(*name);
            return inLanguage(language, "%1 занят программой %2", "%1 is held by %2")
                .arg(place, process);
        }
        return inLanguage(language, "%1 занят другой программой", "%1 is in use by another program")
            .arg(place);
    case PortError::Reason::NotFound:
        return inLanguage(language, "нет устройства %1", "no such device %1").arg(device);
    case PortError::Reason::Disconnected:
        return inLanguage(language, "устройство %1 отключено", "%1 was disconnected").arg(device);
    // These two have no wording of their own and share the general text after the switch, which
    // quotes the error's own message untranslated.
    case PortError::Reason::TimedOut:
    case PortError::Reason::Io:
        break;
    }
    return inLanguage(language, "сбой порта: %1", "port failure: %1").arg(error.message());
}

QString linkCountsText(const LinkStatistics &statistics)
{
    // Answered readings come first, then failures: "120 / 3".
    return QStringLiteral("%1 / %2").arg(statistics.answered()).arg(statistics.failures());
}

const QList<CaptionRow> &linkStatisticsCaptions()
{
    // As in the main window's table, the first field is the key and must stay the same when a
    // caption is reworded.
    static const QList<CaptionRow> table{
        {"linkStatisticsDialog", "Статистика связи", "Link statistics"},
        {"answeredLabel", "Ответы:", "Answered readings:"},
        {"timeOutsLabel", "Нет ответа:", "Time-outs:"},
        {"malformedLabel", "Короткие и искажённые ответы:", "Short or malformed replies:"},
        {"portFailuresLabel", "Сбои порта:", "Port failures:"},
        {"reconnectsLabel", "Переподключения:", "Reconnects:"},
        {"lastFailureLabel", "Последний сбой:", "Last failure:"},
        {"meanIntervalLabel", "Средний интервал:", "Mean interval:"},
        {"worstIntervalLabel", "Наибольший интервал:", "Worst interval:"},
        {"closeButton", "Закрыть", "Close"},
    };
    return table;
}

QString failureKindText(LinkStatistics::Failure kind, Language language)
{
    // Gives only the kind of failure; lastFailureText() adds the time and the details.
    switch (kind) {
    case LinkStatistics::Failure::TimedOut:
        return inLanguage(language, "нет ответа", "no reply");
    case LinkStatistics::Failure::Malformed:
        return inLanguage(language, "искажённый ответ", "malformed reply");
    case LinkStatistics::Failure::PortFailed:
        return inLanguage(language, "сбой порта", "port failure");
    }
    return QString();
}

QString lastFailureText(const LinkStatistics::LastFailure &failure, Language language)
{
    // The day has no leading zero but the month has, so the fifth of March begins with "5.03".
    const QString when = failure.time.toString(QStringLiteral("d.MM.yyyy HH:mm:ss"));
    // The cases run from the most telling to the least. A port error brings its own full text, so
    // the kind is not shown beside it.
    if (failure.portError)
        return QStringLiteral("%1, %2").arg(when, portFailureText(*failure.portError, language));
    const QString kind = failureKindText(failure.kind, language);
    // A time-out has no reply to quote, so the time and the kind are the whole text.
    if (failure.kind == LinkStatistics::Failure::TimedOut)
        return QStringLiteral("%1, %2").arg(when, kind);
    // The link words its findings in English; the Russian interface shows the reply instead.
    if (language == Language::Russian && !failure.received.isEmpty())
        return QStringLiteral("%1, %2 «%3»").arg(when, kind, failure.received);
    // What is left is an English interface, or a Russian one with no received reply to show; both
    // get the link's own wording.
    return QStringLiteral("%1, %2: %3").arg(when, kind, failure.text);
}

QString intervalText(std::optional<double> milliseconds, Language language)
{
    // No interval has been measured yet, which differs from a measured zero: that would show as
    // "0.000 s".
    if (!milliseconds)
        return QStringLiteral("-");
    // Milliseconds become seconds with exactly three decimals: 512.4 gives "0.512 s" in English
    // and "0,512 с" in Russian.
    QString number = QString::number(*milliseconds / 1000.0, 'f', 3);
    if (language == Language::Russian)
        number.replace(QLatin1Char('.'), QLatin1Char(','));
    return number + inLanguage(language, " с", " s");
}
