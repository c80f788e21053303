// A picture of the compose area as the user sees it: the strip with a picture and a file,
// the bar with text, and the open emoji picker above them. Kept as a test artefact.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <map>

#include "ComposeTestSupport.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/EmojiPicker.h"
#include "support/TestFolders.h"

// Lays the grabbed picker and conversation into one image and counts distinct colours, so it tells
// drawn from blank without comparing against a stored picture.
TEST(ComposePicture, BarStripAndPickerDrawSomething) {
    // Qt needs its application object before a widget or pixmap is made, so this stays first.
    TestApp();
    zumi_test::TempFolder root("zumi-compose-picture");
    const std::string file = root.path() + "/minutes.pdf";
    // The stream is a temporary and closes at the end of the statement, so the 5000 bytes are on
    // disk before the strip is given the path.
    std::ofstream(file) << std::string(5000, 'x');
    QImage photo(160, 120, QImage::Format_RGB32);
    // The gradient gives many colours; y * 2 reaches 238 at most and stays within a colour byte.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x, y * 2, 180));
    RecordingConversation conversation;
    // Declared after its parent, the bar is destroyed first and leaves the parent's child list, so
    // the parent does not delete a stack object.
    ChatInputBoxBar bar(&conversation);
    conversation.layout()->addWidget(&bar);
    bar.SetChatSendInterface(&conversation);
    bar.inputbox->SetConnected(true);
    conversation.AddImagePreview(QPixmap::fromImage(photo), root.path() + "/photo.png");
    conversation.AddFilePreview(file);
    conversation.resize(520, 170);
    conversation.show();
    bar.inputbox->setPlainText("Minutes attached, teh rest follows");
    QTest::mouseClick(bar.btnEmoji, Qt::LeftButton);
    auto* picker = qobject_cast<EmojiPicker*>(bar.OpenEmojiPicker());
    ASSERT_NE(nullptr, picker);
    QCoreApplication::processEvents();

    const QImage below = conversation.grab().toImage();
    const QImage above = picker->grab().toImage();
    // As wide as the wider grab and as high as both together.
    QImage image(std::max(below.width(), above.width()), below.height() + above.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The scope ends the painter before the pixels are read and the image is saved.
        QPainter painter(&image);
        painter.drawImage(0, 0, above);
        painter.drawImage(0, above.height(), below);
    }
    std::map<QRgb, int> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++colours[image.pixel(x, y)];
    EXPECT_GT(colours.size(), 50u);
    std::map<QRgb, int> pickerColours;
    for (int y = 0; y < above.height(); ++y)
        for (int x = 0; x < above.width(); ++x) ++pickerColours[above.pixel(x, y)];
    EXPECT_GT(pickerColours.size(), 10u);  // emoji glyphs in colour, not an empty frame
    // The picture is written when the variable is set and not empty; the colour checks run either
    // way.
    if (const char* artefacts = std::getenv("TEST_ARTEFACT_DIR"); artefacts && *artefacts) {
        EXPECT_TRUE(image.save(QString::fromLocal8Bit(artefacts) + "/chat-compose.png", "PNG"));
    }
    picker->close();
}
