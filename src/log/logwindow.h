#pragma once

#include <QWidget>

class CheckBox;
class Memo;
class QLabel;
class QLineEdit;
class QPushButton;

// The log window "Протоколирование": the settings of the measurement log and the memo that shows
// its lines. Sizes are those of the client area (the frame is the window system's).
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kClientWidth = 392;
    static constexpr int kExpandedHeight = 698;
    static constexpr int kCollapsedHeight = 273;
    static constexpr int kMemoHeight = 433;

    explicit TForm1(QWidget *parent = nullptr);

    // Runs once, after Form1 has been set: the window starts collapsed.
    void FormCreate();
    // Collapse when the memo shows, expand when it does not.
    void Button1Click();
    // The choice of the log file, on every change of CheckBox6.
    void CheckBox6Click();

    // The memo receives records only while Button1 reads "Свернуть".
    bool isExpanded() const;

    QLabel *Label1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    CheckBox *CheckBox6 = nullptr;
    QLineEdit *Edit1 = nullptr;
    CheckBox *CheckBox5 = nullptr;
    CheckBox *CheckBox1 = nullptr;
    CheckBox *CheckBox2 = nullptr;
    CheckBox *CheckBox7 = nullptr;
    CheckBox *CheckBox3 = nullptr;
    CheckBox *CheckBox4 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *Edit4 = nullptr;
    CheckBox *CheckBox8 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *Edit6 = nullptr;
    CheckBox *CheckBox9 = nullptr;
    Memo *Memo1 = nullptr;
    QPushButton *Button1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Edit2's key filter; true when the key press was taken here.
    bool Edit2KeyPress(QKeyEvent *event);
    void setMemoHeight(int height);
    void resizeClient(int width, int height);
    // Memo1 follows all four edges of the window, Button1 the left, right and bottom ones.
    void applyAnchors();

    // Distance from the memo's bottom edge to the window's, kept while the window is resized.
    int m_memoBottomGap = kExpandedHeight - 232 - kMemoHeight;
};

// The log window, set by start-up right after the window is constructed.
extern TForm1 *Form1;
