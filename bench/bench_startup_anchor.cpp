// The start-up benchmark's anchor: a bare Qt main window holding one text label, shown and
// painted once.
#include "firstpaint.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Измеритель мощности СВЧ")));
    FirstPaintReporter reporter(&window);
    window.show();
    return app.exec();
}
