#include "logwindow.h"

#include "checkbox.h"
#include "clock.h"
#include "dialogs.h"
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

TForm1 *Form1 = nullptr;

namespace {

const QString kCollapse = QStringLiteral("Свернуть");
const QString kExpand = QStringLiteral("Развернуть");
constexpr int kMemoTop = 232;
constexpr int kRightGap = 3; // the memo and the button stop short of the right edge
constexpr int kButtonHeight = 25;
// The height the collapse asks for; the minimum height raises it to the collapsed height.
constexpr int kCollapseRequest = 265;

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent, windowWithoutMaximise())
{
    setWindowTitle(QStringLiteral("Протоколирование"));
    setFont(sansFont(11));
    setMinimumSize(kClientWidth, kCollapsedHeight);
    move(522, 147);
    resize(kClientWidth, kExpandedHeight);

    const QFont label10 = sansFont(13);
    const QFont label12Bold = sansFont(16, true);

    Label1 = place(new QLabel(QStringLiteral(" Интервал, c"), this), "Label1", 8, 16, 81, 16);
    Label1->setFont(label10);
    Edit2 = place(new QLineEdit(QStringLiteral("5"), this), "Edit2", 96, 12, 57, 21);
    CheckBox6 =
        place(new CheckBox(QStringLiteral("Сохранять в файл:"), this), "CheckBox6", 8, 40, 113, 17);
    Edit1 = place(new QLineEdit(QStringLiteral("c:\\"), this), "Edit1", 8, 56, 377, 21);
    CheckBox5 = place(new CheckBox(QStringLiteral("Добавить информацию о приборе"), this),
                      "CheckBox5", 8, 88, 201, 17);
    CheckBox1 = place(new CheckBox(QStringLiteral("Нумерация"), this), "CheckBox1", 8, 128, 81, 17);
    CheckBox2 = place(new CheckBox(QStringLiteral("Мощность"), this), "CheckBox2", 96, 128, 73, 17);
    CheckBox2->setChecked(true);
    CheckBox7 = place(new CheckBox(QStringLiteral("Min/Max"), this), "CheckBox7", 184, 128, 65, 17);
    CheckBox3 = place(new CheckBox(QStringLiteral("Время"), this), "CheckBox3", 264, 128, 57, 17);
    CheckBox4 = place(new CheckBox(QStringLiteral("Дата"), this), "CheckBox4", 336, 128, 49, 17);

    Label2 = place(new QLabel(QStringLiteral("Если >"), this), "Label2", 32, 168, 58, 20);
    Label2->setFont(label12Bold);
    Edit3 = place(new QLineEdit(QStringLiteral("16"), this), "Edit3", 96, 168, 41, 21);
    Label4 = place(new QLabel(QStringLiteral("дБм  ->"), this), "Label4", 144, 168, 63, 20);
    Label4->setFont(label12Bold);
    Edit4 = place(new QLineEdit(QStringLiteral("Max"), this), "Edit4", 216, 168, 57, 21);
    CheckBox8 = place(new CheckBox(QStringLiteral("Тревога"), this), "CheckBox8", 288, 168, 97, 17);

    Label3 = place(new QLabel(QStringLiteral("Если <"), this), "Label3", 32, 200, 58, 20);
    Label3->setFont(label12Bold);
    Edit5 = place(new QLineEdit(QStringLiteral("-70"), this), "Edit5", 96, 200, 41, 21);
    Label5 = place(new QLabel(QStringLiteral("дБм  ->"), this), "Label5", 144, 200, 63, 20);
    Label5->setFont(label12Bold);
    Edit6 = place(new QLineEdit(QStringLiteral("Min"), this), "Edit6", 216, 200, 57, 21);
    CheckBox9 = place(new CheckBox(QStringLiteral("Тревога"), this), "CheckBox9", 288, 200, 97, 17);

    Memo1 = place(new Memo(this), "Memo1", 0, kMemoTop, kClientWidth - kRightGap, kMemoHeight);
    Memo1->setFont(monoFont(11));
    // Tab stops every eight average characters, as in a Windows edit control.
    Memo1->setTabStopDistance(8 * Memo1->fontMetrics().averageCharWidth());
    Memo1->setTabChangesFocus(true);
    Button1 = place(new QPushButton(kCollapse, this), "Button1", 0, kExpandedHeight - kButtonHeight,
                    kClientWidth - kRightGap, kButtonHeight);
    Button1->setFont(sansFont(13, true));
    Button1->setAutoDefault(false);

    QWidget *const tabOrder[] = {Edit2,     CheckBox6, Edit1,     CheckBox5, CheckBox1, CheckBox2,
                                 CheckBox7, CheckBox3, CheckBox4, Edit3,     Edit4,     Edit5,
                                 Edit6,     Button1,   Memo1,     CheckBox8, CheckBox9};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    Edit2->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(CheckBox6, &CheckBox::toggled, this, &TForm1::CheckBox6Click);
}

void TForm1::FormCreate()
{
    Button1Click();
}

void TForm1::Button1Click()
{
    if (Memo1->height() != 0) {
        setMemoHeight(0);
        resizeClient(kClientWidth, kCollapseRequest);
        Button1->setText(kExpand);
    } else {
        resizeClient(width(), kExpandedHeight);
        setMemoHeight(kMemoHeight);
        Button1->setText(kCollapse);
    }
}

void TForm1::CheckBox6Click()
{
    const QString filter = QStringLiteral("Table files (*.txt)");
    if (!CheckBox6->isChecked())
        return;
    if (const std::optional<QString> chosen = dialogs().saveFileName(filter))
        Edit1->setText(*chosen);
    else
        Edit1->setText(defaultLogFileName(localClock().localNow().date()));
}

bool TForm1::isExpanded() const
{
    return Button1->text() == kCollapse;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit2 && event->type() == QEvent::KeyPress)
        return Edit2KeyPress(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

bool TForm1::Edit2KeyPress(QKeyEvent *event)
{
    // Only typed characters are filtered; Tab, Backspace, Delete, the arrows and the editing
    // shortcuts keep their usual meaning.
    const QString text = event->text();
    if (text.isEmpty() || (!text.front().isPrint() && !text.front().isSurrogate()))
        return false;
    const std::optional<QChar> taken =
        text.size() == 1 ? intervalKeyFilter(text.front(), DecimalSeparator()) : std::nullopt;
    if (!taken)
        return true;
    if (*taken == text.front())
        return false;
    Edit2->insert(QString(*taken));
    return true;
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyAnchors();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void TForm1::setMemoHeight(int height)
{
    m_memoBottomGap = this->height() - kMemoTop - height;
    applyAnchors();
}

void TForm1::resizeClient(int width, int height)
{
    // A hidden window gets its resize event only when shown, so the anchors follow at once.
    resize(width, height);
    applyAnchors();
}

void TForm1::applyAnchors()
{
    if (!Memo1 || !Button1)
        return;
    const int w = width();
    const int h = height();
    Memo1->setGeometry(0, kMemoTop, w - kRightGap, qMax(0, h - kMemoTop - m_memoBottomGap));
    Button1->setGeometry(0, h - kButtonHeight, w - kRightGap, kButtonHeight);
}
