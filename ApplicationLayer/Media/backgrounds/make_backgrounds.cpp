// Draws the background pictures shipped beside the program (resources/virtual_background):
// plain, calm scenes that keep a person in front of them easy to see.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cstdio>
#include <string>

namespace {

// The scenes' positions are plain numbers chosen for this size; a different size keeps the
// gradients fitting but leaves hills and shelves where they are.
constexpr int kWidth = 1280, kHeight = 720;

QImage Dawn() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(38, 64, 122));
    sky.setColorAt(0.55, QColor(236, 150, 110));
    sky.setColorAt(1, QColor(250, 214, 160));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 70, 96));
    // Both hills are ellipses centred below the picture, so just their caps show: this one peaks
    // at 900 - 320 = 580, the next at 960 - 340 = 620. The darker one is painted second and covers
    // the first where they overlap.
    p.drawEllipse(QPoint(300, 900), 700, 320);
    p.setBrush(QColor(44, 52, 76));
    p.drawEllipse(QPoint(1050, 960), 640, 340);
    return image;
}

QImage Shelves() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(214, 204, 188));
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 4; ++row) {
        const int y = 120 + row * 150;
        p.fillRect(QRect(80, y, kWidth - 160, 14), QColor(120, 88, 60));
        for (int i = 0; i < 26; ++i) {
            // Each row is shifted by 0, 13, 6 or 19 pixels so the books do not line up. The last
            // book of the fourth row ends at 100 + 25 * 42 + 19 + 30 = 1199, just inside the
            // shelf's end at 1200.
            const int x = 100 + i * 42 + (row * 13) % 20;
            // Heights stay within 70 to 119, so the top row (y = 120) keeps inside the picture and
            // lower rows stay clear of the shelf above.
            const int h = 70 + (i * 37 + row * 11) % 50;
            p.fillRect(QRect(x, y - h, 30, h),
                       QColor::fromHsv((i * 47 + row * 90) % 360, 90 + (i * 13) % 60, 150 + (i * 7) % 60));
        }
    }
    return image;
}

QImage Studio() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QRadialGradient light(QPointF(kWidth / 2.0, kHeight * 0.4), kWidth * 0.7);
    light.setColorAt(0, QColor(120, 150, 160));
    light.setColorAt(1, QColor(28, 40, 52));
    p.fillRect(image.rect(), light);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_backgrounds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Dawn().save(QString::fromStdString(folder + "/background-Dawn.png"));
    // The save stands before "&& ok" so that an earlier failure does not skip the remaining
    // pictures; one failure still makes the exit code 1.
    ok = Shelves().save(QString::fromStdString(folder + "/background-Shelves.png")) && ok;
    ok = Studio().save(QString::fromStdString(folder + "/background-Studio.png")) && ok;
    return ok ? 0 : 1;
}
