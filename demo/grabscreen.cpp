// Saves a picture of what an X display shows once it holds something that has stopped changing:
// the Windows build's window under wine on Xvfb, for scripts/demo. The picture is cut to what is
// drawn (Xvfb's screen is black around it).
// Usage: pmeter-grabscreen FILE.png [SECONDS]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

QRect drawnArea(const QImage &image)
{
    QRect area;
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != background)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: pmeter-grabscreen FILE.png [SECONDS]\n");
        return 2;
    }
    const int seconds = arguments.size() > 2 ? arguments.at(2).toInt() : 60;
    QScreen *screen = QGuiApplication::primaryScreen();
    QElapsedTimer clock;
    clock.start();
    QImage last;
    while (clock.elapsed() < seconds * 1000) {
        const QImage now = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area = drawnArea(now);
        // Two looks a second apart that agree: the window is up and drawn.
        if (area.width() > 100 && area.height() > 100 && now == last)
            return now.copy(area).save(arguments.at(1)) ? 0 : 1;
        last = now;
        QThread::msleep(1000);
    }
    std::fprintf(stderr, "pmeter-grabscreen: nothing steady on the screen in %d s\n", seconds);
    return 1;
}
