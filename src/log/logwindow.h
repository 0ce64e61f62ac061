#pragma once

#include <QWidget>

enum class Language;
struct RecordSettings;
class CheckBox;
class Memo;
class QLabel;
class QLineEdit;
class QPushButton;

// The log window "Протоколирование": the settings of the measurement log and the memo that shows
// its lines. Sizes are those of the client area (the frame is the window system's).
class LogWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kClientWidth = 392;
    static constexpr int kExpandedHeight = 698;
    static constexpr int kCollapsedHeight = 273;
    static constexpr int kMemoHeight = 433;

    // Controls::Later builds only the window itself; buildControls() adds the controls, which
    // must be there before the window is shown or any of them is used. Start-up uses it to show
    // the main window first.
    enum class Controls { Now, Later };

    explicit LogWindow(QWidget *parent = nullptr, Controls controls = Controls::Now);

    // Builds the controls unless they are built.
    void buildControls();

    // Runs once, after the window is built: the window starts collapsed.
    void onCreate();
    // Collapse when the memo shows, expand when it does not.
    void toggleCollapsed();
    // The choice of the log file, on every change of saveToFileBox.
    void chooseLogFile();

    // The memo receives records only while collapseButton reads "Свернуть".
    bool isExpanded() const;

    // Captions in `language`, by the language switch.
    void setLanguage(Language language);
    // The threshold unit labels read "<units>  ->".
    void setThresholdUnits(const QString &units);

    // The settings a run and its records read, at the moment they are read.
    RecordSettings recordSettings() const;
    // The interval of a run in milliseconds; intervalField then shows it as the run takes it.
    // Raises ConversionError for a text that is no number.
    int intervalForRun();
    bool savesToFile() const;
    QString fileName() const;
    bool addsIdentification() const;
    // Clears saveToFileBox; its handler runs.
    void clearSaveToFile();

    // The memo's lines: at once, with the next batch, or the batch now.
    void addMemoLine(const QString &line);
    void queueMemoLine(const QString &line);
    void flushMemo();

    QLabel *intervalLabel = nullptr;
    QLineEdit *intervalField = nullptr;
    CheckBox *saveToFileBox = nullptr;
    QLineEdit *fileNameField = nullptr;
    CheckBox *identificationBox = nullptr;
    CheckBox *numberingBox = nullptr;
    CheckBox *powerBox = nullptr;
    CheckBox *minMaxBox = nullptr;
    CheckBox *timeBox = nullptr;
    CheckBox *dateBox = nullptr;
    QLabel *upperLabel = nullptr;
    QLineEdit *upperThresholdField = nullptr;
    QLabel *upperUnitsLabel = nullptr;
    QLineEdit *upperMarkerField = nullptr;
    CheckBox *upperAlarmBox = nullptr;
    QLabel *lowerLabel = nullptr;
    QLineEdit *lowerThresholdField = nullptr;
    QLabel *lowerUnitsLabel = nullptr;
    QLineEdit *lowerMarkerField = nullptr;
    CheckBox *lowerAlarmBox = nullptr;
    Memo *memo = nullptr;
    QPushButton *collapseButton = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // intervalField's key filter; true when the key press was taken here.
    bool filterIntervalKey(QKeyEvent *event);
    void setMemoHeight(int height);
    void resizeClient(int width, int height);
    // memo follows all four edges of the window, collapseButton the left, right and bottom ones.
    void applyAnchors();

    // Distance from the memo's bottom edge to the window's, kept while the window is resized.
    int m_memoBottomGap = kExpandedHeight - 232 - kMemoHeight;
};
