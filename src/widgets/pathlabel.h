#pragma once

#include <QLabel>
#include <QStringList>

#include <functional>

// The lines `text` takes in `width`: broken after a space or after a "/" of a path, inside a word
// only where the word alone is wider than the line. A space at a break is dropped. `advance`
// measures a text.
QStringList
pathLines(const QString &text, int width, const std::function<int(const QString &)> &advance);

// A label whose text wraps as pathLines() breaks it, so that a device path is cut between its
// folders rather than inside a name ("usb-FTDI_..."). Its text stays as it was set.
class PathLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PathLabel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
