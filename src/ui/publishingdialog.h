#pragma once

#include "platform/settings.h"
#include "widgets/captions.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;

// "Публикация…": the broker the window publishes its readings to (its URL in the command line's
// --publish forms, QoS, a lab's CA file, the meter's name). OK keeps the settings only when the
// command line would take them; otherwise the dialog says why and stays open. The password is
// never asked for: it comes from the environment.
class PublishingDialog final : public QDialog
{
    Q_OBJECT

public:
    // `defaultMeter` is the name the meter has when none is given (the device's).
    PublishingDialog(const PublishSettings &settings,
                     const QString &defaultMeter,
                     Language language,
                     QWidget *parent);

    // The settings as the fields hold them.
    PublishSettings settings() const;
    // Why OK did not close the dialog; empty before and after an OK that did.
    QString problemText() const;

private:
    void tryAccept();

    Language m_language;
    QLineEdit *m_url = nullptr;
    QComboBox *m_qos = nullptr;
    QLineEdit *m_caFile = nullptr;
    QLineEdit *m_meter = nullptr;
    QLabel *m_problem = nullptr;
};
