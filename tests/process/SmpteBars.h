#pragma once
// Reading a call window's picture of the SMPTE test bars back from the screen: the tests
// whose caller's own camera comes back to her (the echo contacts) check the bars arrived the
// right way round.
#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <string>

namespace zumiproc {

// The mean colours of seven bars across the middle row of a window's picture (its lit span:
// the picture keeps its shape inside a larger canvas).
inline std::array<QColor, 7> EchoCallBars(const QImage& picture) {
    std::array<QColor, 7> bars{};
    if (picture.isNull()) return bars;
    const int row = picture.height() * 45 / 100;
    int left = -1, right = -1;
    for (int x = 0; x < picture.width(); ++x)
        if (QColor c = picture.pixelColor(x, row); std::max({c.red(), c.green(), c.blue()}) > 40) {
            if (left < 0) left = x;
            right = x;
        }
    if (left < 0 || right - left < 14) return bars;
    const int span = right - left + 1;
    for (int bar = 0; bar < 7; ++bar) {
        long r = 0, g = 0, b = 0, n = 0;
        for (int y = row - 4; y <= row + 4; ++y)
            for (int x = left + span * bar / 7 + span / 28; x < left + span * (bar + 1) / 7 - span / 28; ++x, ++n) {
                const QColor c = picture.pixelColor(x, y);
                r += c.red(), g += c.green(), b += c.blue();
            }
        if (n) bars[bar] = QColor(int(r / n), int(g / n), int(b / n));
    }
    return bars;
}

// The SMPTE bars at 75 % (grey, yellow, cyan, green, magenta, red, blue), the right way round:
// each channel clearly on or off, whatever the codec did to the values.
inline bool EchoCallIsSmpte(const std::array<QColor, 7>& bars) {
    static const int kOn[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 7; ++i) {
        const int got[3] = {bars[i].red(), bars[i].green(), bars[i].blue()};
        for (int ch = 0; ch < 3; ++ch)
            if (kOn[i][ch] ? got[ch] < 120 : got[ch] > 90) return false;
    }
    return true;
}

inline std::string EchoCallText(const std::array<QColor, 7>& bars) {
    std::string out;
    for (const QColor& c : bars)
        out += "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
    return out;
}

}  // namespace zumiproc
