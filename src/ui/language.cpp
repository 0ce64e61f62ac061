#include "language.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>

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
        {"CheckBox1", "Непрерывно", "AutoPower"},
        {"CheckBox2", "Установить связь", "Connect"},
        {"CheckBox3", "Свет", "Light"},
        {"CheckBox4", "ССПУ", "Preaveraging"},
        {"CheckBox5", "Макс. знач.", "Peak Hold"},
        {"Label1", "Частотная корр-я", "Frequency corr"},
        {"Label2", "Единицы изм-я", "dB/mW Setup"},
        {"Label3", "Кол-во усреднений", "Average"},
        {"Label4", "Компенс. ослабления", "OFFSET"},
        {"Label5", "Относительно:", "Relative to"},
        {"Button1", "Состояние", "State"},
        {"Button2", "Мощность", "Power"},
        {"Button3", "Сброс", "Reset"},
        {"AutoDetect1", "АвтоПоиск", "AutoDetect"},
        {"English1", "English", "Русский"},
        {"N1", "Протокол", "Log file"},
        {"N2", "Память", "Memory"},
        {"N3", "Сохранить в:", "Save to"},
        {"N11", "Память 1", "Memory 1"},
        {"N21", "Память 2", "Memory 2"},
        {"N31", "Память 3", "Memory 3"},
    };
    return table;
}

const QList<CaptionRow> &logWindowCaptions()
{
    // Label1's design caption has a leading blank; the Russian caption here has none. Its last
    // letter is a Latin "c" in both.
    static const QList<CaptionRow> table{
        {"CheckBox1", "Нумерация", "Numeration"},
        {"CheckBox2", "Мощность", "Power"},
        {"CheckBox3", "Время", "Time"},
        {"CheckBox4", "Дата", "Date"},
        {"CheckBox5", "Добавить информацию о приборе", "Add instruments ID"},
        {"CheckBox6", "Сохранять в файл:", "Save As:"},
        {"CheckBox8", "Тревога", "Alarm"},
        {"CheckBox9", "Тревога", "Alarm"},
        {"Label1", "Интервал, c", "Period, s"},
        {"Label2", "Если >", "If >"},
        {"Label3", "Если <", "If <"},
    };
    return table;
}

void applyCaptions(QObject *window, const QList<CaptionRow> &table, Language language)
{
    for (const CaptionRow &row : table) {
        const QString caption =
            QString::fromUtf8(language == Language::Russian ? row.russian : row.english);
        QObject *control = window->findChild<QObject *>(QLatin1String(row.control));
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->setText(caption);
        else if (auto *label = qobject_cast<QLabel *>(control))
            label->setText(caption);
        else if (auto *action = qobject_cast<QAction *>(control))
            action->setText(caption);
        else if (auto *menu = qobject_cast<QMenu *>(control))
            menu->setTitle(caption);
        else
            qWarning("No control %s for its caption", row.control);
    }
}
