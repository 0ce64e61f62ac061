#include "mainwindow.h"

#include "autodetect.h"
#include "checkbox.h"
#include "combobox.h"
#include "cp1251.h"
#include "devicemonitor.h"
#include "devicesource.h"
#include "dialogs.h"
#include "language.h"
#include "logwindow.h"
#include "numconv.h"
#include "performancegraph.h"
#include "reading.h"
#include "timer.h"
#include "windowlayout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QWindow>

#include <initializer_list>

TfVarnel *fVarnel = nullptr;

namespace {

constexpr unsigned clBlack = 0x000000;
constexpr unsigned clRed = 0x0000FF;

QStringList numberItems(int first, int last)
{
    QStringList items;
    for (int i = first; i <= last; ++i)
        items.append(QString::number(i));
    return items;
}

} // namespace

TfVarnel::TfVarnel(QWidget *parent)
    : QMainWindow(parent, windowWithoutMaximise())
{
    setObjectName(QStringLiteral("fVarnel"));
    setWindowTitle(QStringLiteral("Измеритель мощности СВЧ"));
    setFont(sansFont(11));
    buildLayout();
    buildMenu();

    Timer1 = new Timer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    m_link = std::make_unique<InstrumentLink>(ComPort1, CheckBox2, CheckBox1);
    m_log = std::make_unique<MeasurementLog>(*m_link, Timer1, CheckBox1);
    connectHandlers();

    // Fixed size: the client area under the menu bar is exactly the layout's 273 x 457.
    setFixedSize(273, 457 + menuBar()->sizeHint().height());
    move(174, 271);
}

TfVarnel::~TfVarnel() = default;

void TfVarnel::buildLayout()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(273, 457);
    setCentralWidget(client);

    auto label = [client](const char *name, const QString &caption, int l, int t, int w, int h) {
        auto *widget = place(new QLabel(caption, client), name, l, t, w, h);
        widget->setWordWrap(false);
        return widget;
    };
    auto checkBox = [client](const char *name, const QString &caption, int l, int t, int w, int h) {
        return place(new CheckBox(caption, client), name, l, t, w, h);
    };
    auto list = [client](const char *name, const QStringList &items, int l, int t, int w, int h) {
        auto *widget = place(new ComboBox(client), name, l, t, w, h);
        widget->addItems(items);
        widget->setMaxVisibleItems(8);
        return widget;
    };

    Label1 = label("Label1", QStringLiteral("Частотная корр-я"), 8, 88, 90, 13);
    Label2 = label("Label2", QStringLiteral("Единицы изм-я"), 8, 136, 77, 13);
    Label3 = label("Label3", QStringLiteral("Кол-во усреднений"), 8, 112, 96, 13);
    Label4 = label("Label4", QStringLiteral("Компенс. ослабления"), 8, 160, 111, 13);
    Label6 = label("Label6", QString(), 136, 200, 3, 13);

    PerformanceGraph1 = place(new PerformanceGraph(client), "PerformanceGraph1", 8, 232, 257, 217);
    PerformanceGraph1->setGradient(100);
    PerformanceGraph1->setPenWidth(1);

    Label5 = label("Label5", QStringLiteral("Относительно:"), 184, 88, 75, 13);

    Button1 =
        place(new QPushButton(QStringLiteral("Состояние"), client), "Button1", 184, 61, 75, 25);
    Button2 =
        place(new QPushButton(QStringLiteral("Мощность"), client), "Button2", 168, 184, 97, 33);
    Button2->setFont(sansFont(16, true));
    {
        QPalette palette = Button2->palette();
        palette.setColor(QPalette::ButtonText, Qt::red);
        Button2->setPalette(palette);
    }

    Edit1 = place(new QLineEdit(QStringLiteral("989,9мкВт"), client), "Edit1", 16, 32, 161, 45);
    Edit1->setFont(sansFont(32));
    {
        QPalette palette = Edit1->palette();
        palette.setColor(QPalette::Base, Qt::black);
        palette.setColor(QPalette::Text, Qt::red);
        Edit1->setPalette(palette);
    }

    CheckBox1 = checkBox("CheckBox1", QStringLiteral("Непрерывно"), 184, 160, 89, 17);

    ComboBox1 = list("ComboBox1", frequencyItems(Language::Russian), 112, 80, 65, 21);
    ComboBox1->selectIndex(0);
    ComboBox2 = list("ComboBox2", unitItems(Language::Russian), 120, 128, 57, 21);
    ComboBox2->selectIndex(0);
    ComboBox3 =
        list("ComboBox3",
             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8"),
              QStringLiteral("16"), QStringLiteral("32"), QStringLiteral("64")},
             120, 104, 57, 21);
    // The design shows the text "1" with no item selected.
    ComboBox3->selectIndex(-1);
    ComboBox3->setEditText(QStringLiteral("1"));
    ComboBox4 = list("ComboBox4", numberItems(0, 60), 120, 152, 57, 21);
    ComboBox4->selectIndex(0);
    QStringList ports;
    for (int i = 1; i <= 9; ++i)
        ports.append(QStringLiteral("COM%1").arg(i));
    ports.append(QString());
    ComboBox5 = list("ComboBox5", ports, 16, 184, 57, 21);
    ComboBox5->selectIndex(3);

    CheckBox2 = checkBox("CheckBox2", QStringLiteral("Установить связь"), 16, 208, 121, 17);
    Button3 = place(new QPushButton(QStringLiteral("Сброс"), client), "Button3", 184, 32, 75, 25);
    CheckBox3 = checkBox("CheckBox3", QStringLiteral("Свет"), 16, 8, 49, 17);
    CheckBox4 = checkBox("CheckBox4", QStringLiteral("ССПУ"), 184, 144, 89, 17);
    CheckBox4->setToolTip(QStringLiteral("Считывание С Предварительным Усреднением"));
    CheckBox5 = checkBox("CheckBox5", QStringLiteral("Макс. знач."), 184, 128, 89, 17);
    ComboBox6 = list("ComboBox6", {}, 88, 5, 169, 21);
    ComboBox7 = list("ComboBox7", referenceItems(Language::Russian), 184, 104, 73, 21);
    ComboBox7->selectIndex(0);

    // Locked until the first connect that opens the port.
    for (QWidget *control : std::initializer_list<QWidget *>{
             Button1, Button2, Button3, CheckBox1, CheckBox3, CheckBox4, CheckBox5, ComboBox1,
             ComboBox2, ComboBox3, ComboBox4, ComboBox7})
        control->setEnabled(false);

    const QList<QWidget *> tabOrder{
        Button1,   Button2,   Edit1,   CheckBox1, ComboBox1, ComboBox2, ComboBox3, ComboBox4,
        ComboBox5, CheckBox2, Button3, CheckBox3, CheckBox4, CheckBox5, ComboBox6, ComboBox7};
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TfVarnel::buildMenu()
{
    QMenuBar *bar = menuBar();
    auto action = [this](const char *name, const QString &caption) {
        auto *item = new QAction(caption, this);
        item->setObjectName(QLatin1String(name));
        return item;
    };
    AutoDetect1 = action("AutoDetect1", QStringLiteral("АвтоПоиск"));
    English1 = action("English1", QStringLiteral("English"));
    N1 = action("N1", QStringLiteral("Протокол"));
    bar->addAction(AutoDetect1);
    bar->addAction(English1);
    bar->addAction(N1);
    N2 = bar->addMenu(QStringLiteral("Память"));
    N2->setObjectName(QStringLiteral("N2"));
    N2->menuAction()->setObjectName(QStringLiteral("N2Action"));
    N3 = N2->addMenu(QStringLiteral("Сохранить в:"));
    N3->setObjectName(QStringLiteral("N3"));
    N3->menuAction()->setObjectName(QStringLiteral("N3Action"));
    N11 = action("N11", QStringLiteral("Память 1"));
    N21 = action("N21", QStringLiteral("Память 2"));
    N31 = action("N31", QStringLiteral("Память 3"));
    N3->addAction(N11);
    N3->addAction(N21);
    N3->addAction(N31);
}

void TfVarnel::connectHandlers()
{
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Timer1, &Timer::Tick, this, [this] { Button2Click(Timer1); });

    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
    connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
    connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
    connect(CheckBox5, &QCheckBox::toggled, this, [this] { CheckBox5Click(); });

    connect(ComboBox1, &ComboBox::Change, this, &TfVarnel::ComboBox1Change);
    connect(ComboBox2, &ComboBox::Change, this, &TfVarnel::ComboBox2Change);
    connect(ComboBox3, &ComboBox::Change, this, &TfVarnel::ComboBox3Change);
    connect(ComboBox4, &ComboBox::Change, this, &TfVarnel::ComboBox4Change);
    connect(ComboBox5, &ComboBox::Change, this, &TfVarnel::ComboBox5Change);
    connect(ComboBox6, &ComboBox::Change, this, &TfVarnel::ComboBox6Change);
    connect(ComboBox7, &ComboBox::Change, this, &TfVarnel::ComboBox7Change);

    connect(AutoDetect1, &QAction::triggered, this, [this] { AutoDetect1Click(); });
    connect(English1, &QAction::triggered, this, [this] { English1Click(); });
    connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    for (QAction *item : {N11, N21, N31})
        connect(item, &QAction::triggered, this, [this, item] { N11Click(item); });
}

void TfVarnel::FormCreate()
{
    AutoDetect1Click();
    m_deviceMonitor = std::make_unique<DeviceMonitor>();
    connect(m_deviceMonitor.get(), &DeviceMonitor::DeviceChange, this, &TfVarnel::WMDeviceChange);
}

// --- Reading -----------------------------------------------------------------------------------

void TfVarnel::Button2Click(QObject *Sender)
{
    const bool byTimer = Sender == Timer1;
    if (byTimer)
        Timer1->setEnabled(false);
    if (m_link->ConnectPort()) {
        ReplyBuffer buffer{};
        const int count = ReadingExchange(ComPort1, buffer);
        if (count == 0) {
            ErrorBox(QStringLiteral("Проверьте питание"), QStringLiteral("ERROR!"));
            CheckBox1->setChecked(false);
        } else {
            const ReplyTexts texts = splitReply(buffer);
            Edit1->setText(fromCp1251(texts.display));
            const QString value = normaliseValueText(fromCp1251(texts.value), DecimalSeparator());
            if (const std::optional<GraphUnit> unit = graphUnitOf(texts.unit))
                PerformanceGraph1->DataPoint(clRed, graphValue(*unit, StrToFloat(value)));
            PerformanceGraph1->Update();
            m_log->AddLogRecord(value, fromCp1251(texts.unit), Sender == Button2);
        }
        m_link->ClosePort();
    }
    if (byTimer && CheckBox1->isChecked())
        Timer1->setEnabled(true);
}

// --- Connect toggle ----------------------------------------------------------------------------

void TfVarnel::CheckBox2Click()
{
    PerformanceGraph1->DataPoint(clBlack, 2);
    PerformanceGraph1->Update();
    if (CheckBox2->isChecked())
        ComPort1.setPort(ComboBox5->currentText());
    if (!m_link->ConnectPort()) {
        ComPort1.setConnected(false);
        Timer1->setEnabled(false);
        CheckBox1->setChecked(false);
        return;
    }
    Button1->setEnabled(true);
    ComPort1.setConnected(false);
    Button1Click();
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    ComboBox7->setEnabled(true);
    ComPort1.setConnected(false);
    for (QWidget *control :
         std::initializer_list<QWidget *>{ComboBox1, ComboBox2, ComboBox3, ComboBox4, CheckBox1,
                                          CheckBox3, CheckBox4, CheckBox5})
        control->setEnabled(true);
}

// --- Status query and settings commands --------------------------------------------------------

void TfVarnel::Button1Click()
{
    if (m_link->ConnectPort()) {
        const int count = m_link->StatusExchange();
        if (count > 0) {
            applyStatus(count);
        } else {
            CheckBox2->setChecked(false);
            ComPort1.setConnected(CheckBox2->isChecked());
            const QString port = ComPort1.Port();
            ErrorBox(port == QLatin1String("COM1") || port == QLatin1String("COM2")
                         ? QStringLiteral("COM1 и COM2 - чаще всего физические порты. "
                                          "Проверьте питание")
                         : QStringLiteral("Проверьте питание"),
                     QStringLiteral("ERROR!"));
        }
        m_link->ClosePort();
    }
    RefreshThresholdUnits();
}

void TfVarnel::applyStatus(int count)
{
    // Only the positions that arrived: the rest of the buffer still holds the request.
    const auto &reply = m_link->CommandBuffer;
    if (count > 0)
        ComboBox1->selectIndex(reply[0]);
    if (count > 2)
        ComboBox2->selectIndex(reply[2]);
    if (count > 1)
        ComboBox3->selectIndex(averagingIndex(reply[1]));
    if (count > 3)
        ComboBox4->selectIndex(reply[3]);
}

void TfVarnel::sendCommand(CommandLetters letters, int argument)
{
    // A list with no selection (-1) goes out as 255: only the low byte is sent.
    m_link->SendCommand(letters.first, letters.second, static_cast<std::uint8_t>(argument & 0xFF));
}

void TfVarnel::ComboBox1Change()
{
    sendCommand(Command::FrequencyCorrection, ComboBox1->currentIndex());
}

void TfVarnel::ComboBox2Change()
{
    sendCommand(Command::Units, ComboBox2->currentIndex());
    RefreshThresholdUnits();
}

void TfVarnel::ComboBox3Change()
{
    // With no item selected there is no count to send.
    const int index = ComboBox3->currentIndex();
    if (index >= 0)
        sendCommand(Command::Averaging, 1 << index);
}

void TfVarnel::ComboBox4Change()
{
    sendCommand(Command::AttenuationOffset, ComboBox4->currentIndex());
}

void TfVarnel::ComboBox7Change()
{
    sendCommand(Command::Reference, ComboBox7->currentIndex());
    ComboBox2->selectIndex(0);
}

void TfVarnel::CheckBox3Click()
{
    sendCommand(Command::Light, CheckBox3->isChecked() ? 1 : 0);
}

void TfVarnel::CheckBox4Click()
{
    sendCommand(Command::PreAveraging, CheckBox4->isChecked() ? Command::PreAveragingOn : 0);
}

void TfVarnel::CheckBox5Click()
{
    sendCommand(Command::PeakHold, CheckBox5->isChecked() ? 1 : 0);
}

void TfVarnel::N11Click(QObject *Sender)
{
    if (Sender == N11)
        sendCommand(Command::Reference, Command::StoreBase + 1);
    else if (Sender == N21)
        sendCommand(Command::Reference, Command::StoreBase + 2);
    else if (Sender == N31)
        sendCommand(Command::Reference, Command::StoreBase + 3);
}

void TfVarnel::Button3Click()
{
    Timer1->setEnabled(false);
    CheckBox1->setChecked(false);
    sendCommand(Command::Reset, Command::ResetArgument);
}

// --- Continuous measurement --------------------------------------------------------------------

void TfVarnel::CheckBox1Click()
{
    m_log->CheckBox1Click(CheckBox1->isChecked());
}

// --- Port discovery ----------------------------------------------------------------------------

void TfVarnel::AutoDetect1Click()
{
    AutoDetectPass(deviceSource(), ComboBox6, ComboBox5);
}

void TfVarnel::ComboBox6Change()
{
    PickedEntryPort(ComboBox6, ComboBox5);
}

void TfVarnel::WMDeviceChange()
{
    AutoDetect1Click();
}

// --- Interface language ------------------------------------------------------------------------

void TfVarnel::English1Click()
{
    // The lists keep their selections by position; their texts stay while the items change.
    ComboBox *const lists[] = {ComboBox7, ComboBox2, ComboBox1};
    int remembered[3];
    for (int i = 0; i < 3; ++i) {
        remembered[i] = lists[i]->currentIndex();
        lists[i]->clearItems();
    }

    const Language target =
        English1->text() == QStringLiteral("Русский") ? Language::Russian : Language::English;
    sendCommand(Command::Language, target == Language::Russian ? 0 : 1);

    ComboBox7->addItems(referenceItems(target));
    ComboBox1->addItems(frequencyItems(target));
    ComboBox2->addItems(unitItems(target));

    applyCaptions(this, mainWindowCaptions(), target);
    applyCaptions(Form1, logWindowCaptions(), target);

    for (int i = 0; i < 3; ++i)
        lists[i]->selectIndex(remembered[i]);
    RefreshThresholdUnits();
}

// --- Log window --------------------------------------------------------------------------------

void TfVarnel::N1Click()
{
    Form1->setVisible(!Form1->isVisible());
}

void TfVarnel::RefreshThresholdUnits()
{
    const QString caption = ComboBox2->currentText() + QStringLiteral("  ->");
    Form1->Label4->setText(caption);
    Form1->Label5->setText(caption);
}

void TfVarnel::FormStartDock(const QPoint &start)
{
    DockStartLeft = start.x();
    DockStartTop = start.y();
}

void TfVarnel::FormEndDock(const QPoint &end)
{
    if (!Form1)
        return;
    Form1->move(Form1->x() + (end.x() - DockStartLeft), Form1->y() + (end.y() - DockStartTop));
}

void TfVarnel::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (QWindow *window = windowHandle())
        window->installEventFilter(this);
}

bool TfVarnel::eventFilter(QObject *watched, QEvent *event)
{
    // The window manager places the window before it is first exposed; that is not a move.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed())
        m_tracksMoves = true;
    return QMainWindow::eventFilter(watched, event);
}

void TfVarnel::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // The window manager moves the window and reports the end of the move only: each move of
    // the shown window counts as one finished title-bar move.
    if (!m_tracksMoves || !isVisible())
        return;
    // Both ends as the event gives them, so the frame offset cancels out.
    FormStartDock(event->oldPos());
    FormEndDock(event->pos());
}

void TfVarnel::closeEvent(QCloseEvent *event)
{
    // Closing the main window ends the program, whatever else is open.
    event->accept();
    QCoreApplication::exit(0);
}
