// The floating Share button's face: it wears the user's theme, like the program's own windows.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

#include "Windows/AppShare/share_button.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

// A pixel of the button's face, clear of its text.
QColor FaceOf(QPushButton* button) {
    const QImage image = button->grab().toImage();
    return image.pixelColor(1, image.height() / 2);
}

TEST(AppShareButtonFace, TheButtonWearsTheUsersTheme) {
    TestApp();
    struct Case {
        const char* theme;
        const char* face;
    } cases[] = {
        {"", "#86bf2e"},  // no theme chosen: the green of the default look
        {"lightBlue", "#155197"},
        {"darkBlue", "#2477bd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        SetUIThemeName(c.theme);
        AppShareButton button;
        EXPECT_EQ(button.ShareButton()->property("theme").toString().toStdString(), c.theme);
        EXPECT_EQ(button.MoveButton()->property("theme").toString().toStdString(), c.theme);
        EXPECT_EQ(FaceOf(button.ShareButton()).name().toStdString(), c.face);
        EXPECT_EQ(FaceOf(button.MoveButton()).name().toStdString(), c.face);
    }
    SetUIThemeName("");
}

}  // namespace
