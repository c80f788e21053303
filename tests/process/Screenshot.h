#pragma once
// Pictures of a test's own X server, kept for a person to look at.
#include <QColor>
#include <QImage>

#include <string>

namespace zumiproc {

struct ScreenPicture {
    int width = 0, height = 0;
    int distinctColours = 0;  // a blank screen has one
};

// The area of the screen of `display` at (x, y) of size w × h, the whole screen when w or h is
// not positive; what of it lies off the screen is black. Null when the display cannot be read
// or none of the area is on the screen.
QImage GrabScreen(const std::string& display, int x = 0, int y = 0, int w = 0, int h = 0);

// The mean colour of `picture`'s pixels; invalid for a null or empty picture.
QColor MeanColour(const QImage& picture);

// How many of `picture`'s pixels lie within 40 of `colour` in each of red, green and blue.
int PixelsNear(const QImage& picture, const QColor& colour);

// Saves `picture` as `name` (PNG) in the folder the run names for such files
// (TEST_ARTEFACT_DIR); true when none is named or the file was written.
bool KeepPicture(const QImage& picture, const std::string& name);

// Grabs the whole screen of `display` and keeps it as `name`. Width 0 when the display
// cannot be read.
ScreenPicture KeepScreenshot(const std::string& display, const std::string& name);

}  // namespace zumiproc
