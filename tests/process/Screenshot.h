#pragma once
// A picture of a test's own X server, kept for a person to look at.
#include <string>

namespace zumiproc {

struct ScreenPicture {
    int width = 0, height = 0;
    int distinctColours = 0;  // a blank screen has one
};

// Grabs the whole screen of `display` and, when the run names a folder for such files
// (TEST_ARTEFACT_DIR), saves it there as `name` (PNG). Width 0 when the display cannot be read.
ScreenPicture KeepScreenshot(const std::string& display, const std::string& name);

}  // namespace zumiproc
