/*
 * Builds the logging window from fixed pixel positions and turns its fields into the settings a
 * measurement run reads. The control pointers stay null until buildControls() has run, and the
 * accessors, onCreate() and toggleCollapsed() use them unchecked, so that call comes first.
 * Collapsing and resizing meet in applyAnchors(), which places memo and button from the window
 * size and one stored distance, m_memoBottomGap. Keys typed into the interval field pass through
 * eventFilter() to filterIntervalKey(), while the text as a whole is converted only in
 * intervalForRun().
 */
#include "log/logwindow.h"

#include "log/logrules.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/numconv.h"
#include "widgets/captions.h"
#include "widgets/checkbox.h"
#include "widgets/dialogs.h"
#include "widgets/handlerguard.h"
#include "widgets/windowlayout.h"

#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <iterator>

namespace {

// The captions that switch with the language. The title and "Min/Max" stay as they are; the
// interval label is built with a leading blank that the switch back to Russian drops. Its last
// letter is a Latin "c" in both Russian forms.
const QList<CaptionRow> &logWindowCaptions()
{
    // The first string of a row is the object name the constructor or buildControls() gives the
    // widget, so the two must change together. collapseButton has no row and must get none,
    // because isExpanded() compares its text with kCollapse.
    static const QList<CaptionRow> table{
        {"logWindow", "Протоколирование", "Протоколирование"},
        {"numberingBox", "Нумерация", "Numeration"},
        {"powerBox", "Мощность", "Power"},
        {"minMaxBox", "Min/Max", "Min/Max"},
        {"timeBox", "Время", "Time"},
        {"dateBox", "Дата", "Date"},
        {"identificationBox", "Добавить информацию о приборе", "Add instruments ID"},
        {"saveToFileBox", "Сохранять в файл:", "Save As:"},
        {"upperAlarmBox", "Тревога", "Alarm"},
        {"lowerAlarmBox", "Тревога", "Alarm"},
        {"intervalLabel", "Интервал, c", "Period, s", " Интервал, c"},
        {"upperLabel", "Если >", "If >"},
        {"lowerLabel", "Если <", "If <"},
    };
    return table;
}

// The collapse button's captions say what it does next, in Russian whatever the language.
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
    setObjectName(QStringLiteral("logWindow"));
    setWindowTitle(caption(logWindowCaptions(), "logWindow", Language::Russian));
    setFont(sansFont(11));
    // resize() cannot go below this minimum, so a collapse that asks for 265 ends at 273 and the
    // button lands at 273 - 25 = 248, clear of the last row of fields.
    setMinimumSize(kClientWidth, kCollapsedHeight);
    move(522, 147);
    resize(kClientWidth, kExpandedHeight);
    if (controls == Controls::Now)
        buildControls();
}

void LogWindow::buildControls()
{
    // collapseButton is the last control created, so once it is set the others exist too; without
    // this test a second call would lay a duplicate set over the first.
    if (collapseButton)
        return;
    const QFont label10 = sansFont(13);
    const QFont label12Bold = sansFont(16, true);

    // Captions come from the language table once every control is there.
    const auto label = [this](const char *name, int l, int t, int w, int h, const QFont &font) {
        auto *widget = place(new QLabel(this), name, l, t, w, h);
        widget->setFont(font);
        return widget;
    };
    const auto field = [this](const char *name, const QString &text, int l, int t, int w, int h) {
        return place(new QLineEdit(text, this), name, l, t, w, h);
    };
    const auto box = [this](const char *name, int l, int t, int w, int h) {
        return place(new CheckBox(this), name, l, t, w, h);
    };

    intervalLabel = label("intervalLabel", 8, 16, 81, 16, label10);
    intervalField = field("intervalField", QStringLiteral("5"), 96, 12, 57, 21);
    saveToFileBox = box("saveToFileBox", 8, 40, 113, 17);
    fileNameField = field("fileNameField", QStringLiteral("c:\\"), 8, 56, 377, 21);
    identificationBox = box("identificationBox", 8, 88, 201, 17);
    numberingBox = box("numberingBox", 8, 128, 81, 17);
    powerBox = box("powerBox", 96, 128, 73, 17);
    powerBox->setChecked(true);
    minMaxBox = box("minMaxBox", 184, 128, 65, 17);
    timeBox = box("timeBox", 264, 128, 57, 17);
    dateBox = box("dateBox", 336, 128, 49, 17);

    upperLabel = label("upperLabel", 32, 168, 58, 20, label12Bold);
    upperThresholdField = field("upperThresholdField", QStringLiteral("16"), 96, 168, 41, 21);
    upperUnitsLabel = label("upperUnitsLabel", 144, 168, 63, 20, label12Bold);
    upperMarkerField = field("upperMarkerField", QStringLiteral("Max"), 216, 168, 57, 21);
    upperAlarmBox = box("upperAlarmBox", 288, 168, 97, 17);

    lowerLabel = label("lowerLabel", 32, 200, 58, 20, label12Bold);
    lowerThresholdField = field("lowerThresholdField", QStringLiteral("-70"), 96, 200, 41, 21);
    lowerUnitsLabel = label("lowerUnitsLabel", 144, 200, 63, 20, label12Bold);
    lowerMarkerField = field("lowerMarkerField", QStringLiteral("Min"), 216, 200, 57, 21);
    lowerAlarmBox = box("lowerAlarmBox", 288, 200, 97, 17);
    // Until the main window's units list gives them, the thresholds read in dBm.
    setThresholdUnits(QStringLiteral("дБм"));

    memo = place(new Memo(this), "memo", 0, kMemoTop, kClientWidth - kRightGap, kMemoHeight);
    memo->setFont(monoFont(11));
    // Tab stops every eight average characters, as in a Windows edit control.
    memo->setTabStopDistance(8 * memo->fontMetrics().averageCharWidth());
    // Tab moves the focus on from the memo, which the order below relies on: the two alarm boxes
    // come after it.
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
    // setTabOrder() links one pair at a time, so each call starts from the widget the previous one
    // ended on; 17 widgets take 16 calls.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    applyCaptions(this, logWindowCaptions(), Language::Russian, CaptionTime::Construction);
    intervalField->installEventFilter(this);
    connect(collapseButton, &QPushButton::clicked, this, handler([this] { toggleCollapsed(); }));
    connect(saveToFileBox, &CheckBox::toggled, this, handler([this] { chooseLogFile(); }));
}

void LogWindow::onCreate()
{
    // The memo has just been built at its full height, so this first toggle collapses; a second
    // call would expand the window again.
    toggleCollapsed();
}

// The memo's height decides the direction. The order of steps matters in both branches, because
// setMemoHeight() measures the gap from the window's height at that moment.
void LogWindow::toggleCollapsed()
{
    if (memo->height() != 0) {
        // Taken at full height, the gap becomes 698 - 232 - 0 = 466, so the memo stays at zero
        // until the window grows past 698. Shrinking first would give 273 - 232 = 41, and the memo
        // would open as soon as the collapsed window got taller.
        setMemoHeight(0);
        resizeClient(kClientWidth, kCollapseRequest);
        collapseButton->setText(kExpand);
    } else {
        // The window grows before the memo: at 698 the gap is 698 - 232 - 433 = 33. Setting the
        // memo first, at 273, would store -392, and the resize would then stretch the memo to 858
        // pixels, far past the bottom edge.
        resizeClient(width(), kExpandedHeight);
        setMemoHeight(kMemoHeight);
        collapseButton->setText(kCollapse);
    }
}

void LogWindow::chooseLogFile()
{
    const QString filter = QStringLiteral("Table files (*.txt)");
    // Unticking lands here too, for instance through clearSaveToFile() when a run stops, and must
    // not open the dialog.
    if (!saveToFileBox->isChecked())
        return;
    // The name field is overwritten either way and the box stays ticked: cancelling the dialog
    // selects the dated default name, it does not give up saving.
    if (const std::optional<QString> chosen = dialogs().saveFileName(filter))
        fileNameField->setText(*chosen);
    else
        fileNameField->setText(defaultLogFileName(localClock().localNow().date()));
}

bool LogWindow::isExpanded() const
{
    return collapseButton->text() == kCollapse;
}

void LogWindow::setLanguage(Language language)
{
    applyCaptions(this, logWindowCaptions(), language);
}

void LogWindow::setThresholdUnits(const QString &units)
{
    const QString caption = units + QStringLiteral("  ->");
    upperUnitsLabel->setText(caption);
    lowerUnitsLabel->setText(caption);
}

// Thresholds go out as typed text. recordLine() converts them only with Min/Max on, so a field
// that holds no number does no harm while that box is off.
RecordSettings LogWindow::recordSettings() const
{
    RecordSettings settings;
    settings.fields.numbering = numberingBox->isChecked();
    settings.fields.value = powerBox->isChecked();
    settings.fields.minMax = minMaxBox->isChecked();
    settings.fields.time = timeBox->isChecked();
    settings.fields.date = dateBox->isChecked();
    settings.upperThreshold = upperThresholdField->text();
    settings.upperMarker = upperMarkerField->text();
    settings.upperAlarm = upperAlarmBox->isChecked();
    settings.lowerThreshold = lowerThresholdField->text();
    settings.lowerMarker = lowerMarkerField->text();
    settings.lowerAlarm = lowerAlarmBox->isChecked();
    return settings;
}

// An empty field comes back as "5" with 5000 ms, and "900" as "600" with 600000 ms. When
// intervalFromText() raises, the field keeps the operator's text, since nothing is written before
// it returns.
int LogWindow::intervalForRun()
{
    const IntervalSetting interval = intervalFromText(intervalField->text());
    if (intervalField->text() != interval.fieldText)
        intervalField->setText(interval.fieldText);
    return interval.milliseconds;
}

bool LogWindow::savesToFile() const
{
    return saveToFileBox->isChecked();
}

QString LogWindow::fileName() const
{
    return fileNameField->text();
}

bool LogWindow::addsIdentification() const
{
    return identificationBox->isChecked();
}

void LogWindow::clearSaveToFile()
{
    setCheckedFromCode(saveToFileBox, false);
}

void LogWindow::addMemoLine(const QString &line)
{
    memo->addLine(line);
}

void LogWindow::queueMemoLine(const QString &line)
{
    memo->queueLine(line);
}

void LogWindow::flushMemo()
{
    memo->flush();
}

bool LogWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == intervalField && event->type() == QEvent::KeyPress) {
        // Starts as true so that, if the filter breaks off inside runHandler() before giving an
        // answer, the key is swallowed and not passed to the field.
        bool taken = true;
        runHandler([&] { taken = filterIntervalKey(static_cast<QKeyEvent *>(event)); });
        return taken;
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true to swallow the key and false to let the line edit handle it. Text pasted with
// Ctrl+V is not filtered, as that key press carries no printable character, so intervalForRun()
// can still meet a text that is no number.
bool LogWindow::filterIntervalKey(QKeyEvent *event)
{
    // Only typed characters are filtered; Tab, Backspace, Delete, the arrows and the editing
    // shortcuts keep their usual meaning.
    const QString text = event->text();
    // A surrogate half does not count as printable, so without the second test a character outside
    // the basic plane would pass as if it were an editing key.
    if (text.isEmpty() || (!text.front().isPrint() && !text.front().isSurrogate()))
        return false;
    // Such a character arrives as two units, which the one-character filter cannot judge, so it is
    // discarded.
    const std::optional<QChar> taken =
        text.size() == 1 ? intervalKeyFilter(text.front(), decimalSeparator()) : std::nullopt;
    if (!taken)
        return true;
    if (*taken == text.front())
        return false;
    // The replacement goes in at the cursor, over any selection, and the key press itself is
    // swallowed; otherwise both characters would appear.
    intervalField->insert(QString(*taken));
    return true;
}

void LogWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyAnchors();
}

// Closing only hides the window, so the settings and the memo's lines are still there when it is
// shown again.
void LogWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

// The height is stored as a bottom gap for the window's present height; from then on
// applyAnchors() works the height back out of the gap.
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
    // With Controls::Later a resize may come before the controls exist.
    if (!memo || !collapseButton)
        return;
    const int w = width();
    const int h = height();
    // For a collapsed window the sum is 273 - 232 - 466 = -425; the limit makes it the zero that
    // toggleCollapsed() tests for.
    memo->setGeometry(0, kMemoTop, w - kRightGap, qMax(0, h - kMemoTop - m_memoBottomGap));
    collapseButton->setGeometry(0, h - kButtonHeight, w - kRightGap, kButtonHeight);
}
