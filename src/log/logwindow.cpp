#include "logwindow.h"

#include "captionfit.h"
#include "checkbox.h"
#include "clock.h"
#include "dialogs.h"
#include "handlerguard.h"
#include "logrules.h"
#include "memo.h"
#include "numconv.h"
#include "windowlayout.h"

#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <iterator>

namespace {

const QString kCollapse = QStringLiteral("Свернуть");
const QString kExpand = QStringLiteral("Развернуть");
constexpr int kMemoTop = 232;
constexpr int kRightGap = 3; // the memo and the button stop short of the right edge
constexpr int kButtonHeight = 25;
// The height the collapse asks for; the minimum height raises it to the collapsed height.
constexpr int kCollapseRequest = 265;

} // namespace

LogWindow::LogWindow(QWidget *parent, Controls controls)
    : QWidget(parent, windowWithoutMaximise())
{
    setWindowTitle(QStringLiteral("Протоколирование"));
    setFont(sansFont(11));
    setMinimumSize(kClientWidth, kCollapsedHeight);
    move(522, 147);
    resize(kClientWidth, kExpandedHeight);
    if (controls == Controls::Now)
        buildControls();
}

void LogWindow::buildControls()
{
    if (collapseButton)
        return;
    const QFont label10 = sansFont(13);
    const QFont label12Bold = sansFont(16, true);

    intervalLabel =
        place(new QLabel(QStringLiteral(" Интервал, c"), this), "intervalLabel", 8, 16, 81, 16);
    intervalLabel->setFont(label10);
    intervalField =
        place(new QLineEdit(QStringLiteral("5"), this), "intervalField", 96, 12, 57, 21);
    saveToFileBox = place(new CheckBox(QStringLiteral("Сохранять в файл:"), this), "saveToFileBox",
                          8, 40, 113, 17);
    fileNameField =
        place(new QLineEdit(QStringLiteral("c:\\"), this), "fileNameField", 8, 56, 377, 21);
    identificationBox = place(new CheckBox(QStringLiteral("Добавить информацию о приборе"), this),
                              "identificationBox", 8, 88, 201, 17);
    numberingBox =
        place(new CheckBox(QStringLiteral("Нумерация"), this), "numberingBox", 8, 128, 81, 17);
    powerBox = place(new CheckBox(QStringLiteral("Мощность"), this), "powerBox", 96, 128, 73, 17);
    powerBox->setChecked(true);
    minMaxBox = place(new CheckBox(QStringLiteral("Min/Max"), this), "minMaxBox", 184, 128, 65, 17);
    timeBox = place(new CheckBox(QStringLiteral("Время"), this), "timeBox", 264, 128, 57, 17);
    dateBox = place(new CheckBox(QStringLiteral("Дата"), this), "dateBox", 336, 128, 49, 17);

    upperLabel = place(new QLabel(QStringLiteral("Если >"), this), "upperLabel", 32, 168, 58, 20);
    upperLabel->setFont(label12Bold);
    upperThresholdField =
        place(new QLineEdit(QStringLiteral("16"), this), "upperThresholdField", 96, 168, 41, 21);
    upperUnitsLabel =
        place(new QLabel(QStringLiteral("дБм  ->"), this), "upperUnitsLabel", 144, 168, 63, 20);
    upperUnitsLabel->setFont(label12Bold);
    upperMarkerField =
        place(new QLineEdit(QStringLiteral("Max"), this), "upperMarkerField", 216, 168, 57, 21);
    upperAlarmBox =
        place(new CheckBox(QStringLiteral("Тревога"), this), "upperAlarmBox", 288, 168, 97, 17);

    lowerLabel = place(new QLabel(QStringLiteral("Если <"), this), "lowerLabel", 32, 200, 58, 20);
    lowerLabel->setFont(label12Bold);
    lowerThresholdField =
        place(new QLineEdit(QStringLiteral("-70"), this), "lowerThresholdField", 96, 200, 41, 21);
    lowerUnitsLabel =
        place(new QLabel(QStringLiteral("дБм  ->"), this), "lowerUnitsLabel", 144, 200, 63, 20);
    lowerUnitsLabel->setFont(label12Bold);
    lowerMarkerField =
        place(new QLineEdit(QStringLiteral("Min"), this), "lowerMarkerField", 216, 200, 57, 21);
    lowerAlarmBox =
        place(new CheckBox(QStringLiteral("Тревога"), this), "lowerAlarmBox", 288, 200, 97, 17);

    memo = place(new Memo(this), "memo", 0, kMemoTop, kClientWidth - kRightGap, kMemoHeight);
    memo->setFont(monoFont(11));
    // Tab stops every eight average characters, as in a Windows edit control.
    memo->setTabStopDistance(8 * memo->fontMetrics().averageCharWidth());
    memo->setTabChangesFocus(true);
    collapseButton =
        place(new QPushButton(kCollapse, this), "collapseButton", 0,
              kExpandedHeight - kButtonHeight, kClientWidth - kRightGap, kButtonHeight);
    collapseButton->setFont(sansFont(13, true));
    collapseButton->setAutoDefault(false);

    QWidget *const tabOrder[] = {intervalField,       saveToFileBox,    fileNameField,
                                 identificationBox,   numberingBox,     powerBox,
                                 minMaxBox,           timeBox,          dateBox,
                                 upperThresholdField, upperMarkerField, lowerThresholdField,
                                 lowerMarkerField,    collapseButton,   memo,
                                 upperAlarmBox,       lowerAlarmBox};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    fitCaptions(this);
    intervalField->installEventFilter(this);
    connect(collapseButton, &QPushButton::clicked, this, handler([this] { toggleCollapsed(); }));
    connect(saveToFileBox, &CheckBox::toggled, this, handler([this] { chooseLogFile(); }));
}

void LogWindow::onCreate()
{
    toggleCollapsed();
}

void LogWindow::toggleCollapsed()
{
    if (memo->height() != 0) {
        setMemoHeight(0);
        resizeClient(kClientWidth, kCollapseRequest);
        collapseButton->setText(kExpand);
    } else {
        resizeClient(width(), kExpandedHeight);
        setMemoHeight(kMemoHeight);
        collapseButton->setText(kCollapse);
    }
}

void LogWindow::chooseLogFile()
{
    const QString filter = QStringLiteral("Table files (*.txt)");
    if (!saveToFileBox->isChecked())
        return;
    if (const std::optional<QString> chosen = dialogs().saveFileName(filter))
        fileNameField->setText(*chosen);
    else
        fileNameField->setText(defaultLogFileName(localClock().localNow().date()));
}

bool LogWindow::isExpanded() const
{
    return collapseButton->text() == kCollapse;
}

bool LogWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == intervalField && event->type() == QEvent::KeyPress) {
        bool taken = true;
        runHandler([&] { taken = filterIntervalKey(static_cast<QKeyEvent *>(event)); });
        return taken;
    }
    return QWidget::eventFilter(watched, event);
}

bool LogWindow::filterIntervalKey(QKeyEvent *event)
{
    // Only typed characters are filtered; Tab, Backspace, Delete, the arrows and the editing
    // shortcuts keep their usual meaning.
    const QString text = event->text();
    if (text.isEmpty() || (!text.front().isPrint() && !text.front().isSurrogate()))
        return false;
    const std::optional<QChar> taken =
        text.size() == 1 ? intervalKeyFilter(text.front(), decimalSeparator()) : std::nullopt;
    if (!taken)
        return true;
    if (*taken == text.front())
        return false;
    intervalField->insert(QString(*taken));
    return true;
}

void LogWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyAnchors();
}

void LogWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void LogWindow::setMemoHeight(int height)
{
    m_memoBottomGap = this->height() - kMemoTop - height;
    applyAnchors();
}

void LogWindow::resizeClient(int width, int height)
{
    // A hidden window gets its resize event only when shown, so the anchors follow at once.
    resize(width, height);
    applyAnchors();
}

void LogWindow::applyAnchors()
{
    if (!memo || !collapseButton)
        return;
    const int w = width();
    const int h = height();
    memo->setGeometry(0, kMemoTop, w - kRightGap, qMax(0, h - kMemoTop - m_memoBottomGap));
    collapseButton->setGeometry(0, h - kButtonHeight, w - kRightGap, kButtonHeight);
}
