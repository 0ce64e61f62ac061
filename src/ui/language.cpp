#include "language.h"

QStringList frequencyItems(Language language)
{
    const QString unit =
        language == Language::Russian ? QStringLiteral("ГГц") : QStringLiteral("GHz");
    QStringList items{QStringLiteral("0,1") + unit};
    for (int k = 1; k <= 36; ++k)
        items.append(QStringLiteral("%1,%2").arg(k / 2).arg(k % 2 ? 5 : 0) + unit);
    return items;
}

QStringList unitItems(Language language)
{
    if (language == Language::Russian)
        return {QStringLiteral("дБ"), QStringLiteral("дБм"), QStringLiteral("Вт")};
    return {QStringLiteral("dB"), QStringLiteral("dBm"), QStringLiteral("W")};
}

QStringList referenceItems(Language language)
{
    if (language == Language::Russian)
        return {QStringLiteral("Текущего"), QStringLiteral("Память 1"), QStringLiteral("Память 2"),
                QStringLiteral("Память 3")};
    return {QStringLiteral("Current"), QStringLiteral("Memory 1"), QStringLiteral("Memory 2"),
            QStringLiteral("Memory 3")};
}

const QList<CaptionRow> &mainWindowCaptions()
{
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
    };
    return table;
}
