// Writes the picture fixtures of the image-row tests (run once by hand, output committed):
//   g++ -std=c++20 -fPIC makeimages.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/makeimages &&
//   /tmp/makeimages
// logo.jpg 40x20 red and logo_alpha.png 40x20 (left half black, right half white) make the
// "logo" picture with a transparent left half; logo.png 10x30 blue is loaded on its own.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QImage jpg(40, 20, QImage::Format_RGB32);
    jpg.fill(Qt::red);
    jpg.save("logo.jpg", "JPG", 100);
    QImage alpha(40, 20, QImage::Format_RGB32);
    alpha.fill(Qt::white);
    QPainter(&alpha).fillRect(0, 0, 20, 20, Qt::black);
    alpha.save("logo_alpha.png");
    QImage png(10, 30, QImage::Format_RGB32);
    png.fill(Qt::blue);
    png.save("logo.png");
    return 0;
}
