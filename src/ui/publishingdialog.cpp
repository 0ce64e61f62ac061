/*
 * Builds the form in which publishing settings are edited and holds it open until they pass the
 * check. The constructor fills the fields from the given settings, then captions them by object
 * name and limits the width of the message labels. settings() reads the fields back, and
 * tryAccept() puts that result through checkPublishSettings(), then closes the dialog or shows the
 * reason under the note.
 */
#include "ui/publishingdialog.h"

#include "ui/publishingrules.h"
#include "widgets/windowlayout.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Wide enough for a URL with a user, a host name and a prefix of two levels.
constexpr int kFieldWidth = 300;

QLineEdit *field(QWidget *parent, const char *name, const QString &text)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMinimumWidth(kFieldWidth);
    return edit;
}

QLabel *caption(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

PublishingDialog::PublishingDialog(const PublishSettings &settings,
                                   const QString &defaultMeter,
                                   Language language,
                                   QWidget *parent)
    : QDialog(parent)
    , m_language(language)
{
    setObjectName(QStringLiteral("publishingDialog"));
    setFont(sansFont(11));
    m_url = field(this, "urlField", settings.url);
    m_url->setPlaceholderText(QStringLiteral("mqtt://broker/lab/pm1"));
    m_qos = new QComboBox(this);
    m_qos->setObjectName(QStringLiteral("qosList"));
    m_qos->addItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
    // The list's index is the QoS itself, as the items stand in the order 0, 1, 2; settings()
    // reads it back the same way, so the order must stay.
    m_qos->setCurrentIndex(settings.qos);
    m_caFile = field(this, "caFileField", settings.caFile);
    m_meter = field(this, "meterField", settings.meter);
    // Only a hint: the field's text stays empty, so settings() returns an empty name and the
    // default is not stored as if it were typed.
    m_meter->setPlaceholderText(defaultMeter);

    auto *rows = new QFormLayout;
    rows->setLabelAlignment(Qt::AlignLeft);
    rows->addRow(caption(this, "urlLabel"), m_url);
    rows->addRow(caption(this, "qosLabel"), m_qos);
    rows->addRow(caption(this, "caFileLabel"), m_caFile);
    rows->addRow(caption(this, "meterLabel"), m_meter);

    QLabel *note = caption(this, "passwordNote");
    note->setWordWrap(true);
    m_problem = caption(this, "problemLabel");
    m_problem->setWordWrap(true);
    // The message can quote what was typed, which must not be taken for rich text.
    m_problem->setTextFormat(Qt::PlainText);
    QPalette palette = m_problem->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    m_problem->setPalette(palette);
    m_problem->hide();

    auto *ok = new QPushButton(this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(ok, &QPushButton::clicked, this, [this] { tryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(rows);
    layout->addWidget(note);
    layout->addWidget(m_problem);
    layout->addLayout(buttons);
    // What the dialog said no to is gone once the operator changes a field.
    for (QLineEdit *edit : {m_url, m_caFile, m_meter})
        connect(edit, &QLineEdit::textEdited, m_problem, &QWidget::hide);
    connect(m_qos, &QComboBox::activated, m_problem, &QWidget::hide);
    // Before the widths are measured below, so that the labels' text in this language counts in
    // the size hint.
    applyCaptions(this, publishingDialogCaptions(), language);
    // The note wraps within the fields' width, not the other way round.
    note->setMaximumWidth(layout->sizeHint().width());
    m_problem->setMaximumWidth(layout->sizeHint().width());
}

PublishSettings PublishingDialog::settings() const
{
    PublishSettings settings;
    // A field of blanks alone becomes empty, which for the URL means that nothing is published.
    settings.url = m_url->text().trimmed();
    settings.qos = m_qos->currentIndex();
    settings.caFile = m_caFile->text().trimmed();
    settings.meter = m_meter->text().trimmed();
    return settings;
}

QString PublishingDialog::problemText() const
{
    // The label keeps its last text while hidden, so the hidden flag decides. isHidden() asks
    // about this label alone; isVisible() would also be false while the dialog itself is not
    // shown.
    return m_problem->isHidden() ? QString() : m_problem->text();
}

void PublishingDialog::tryAccept()
{
    const PublishingCheck check = checkPublishSettings(settings());
    if (check.isFine()) {
        m_problem->hide();
        accept();
        return;
    }
    m_problem->setText(publishingProblemText(check, m_language));
    m_problem->show();
    adjustSize();
}
