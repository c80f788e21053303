// The preview strip: attachments or the reply, entry removal, size hints, and outside text
// shown as text.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ComposeTestSupport.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"
#include "Windows/main/ImageViewer.h"
#include "support/TestFolders.h"
#include "support/QtWaitUntil.h"

namespace {

// Builds preview strips directly and checks their mode, entries, visible parts and signals.
// Pictures and files share mode 1, a reply uses mode 2, and adding content of one kind drops the
// other. A reply's picture comes through a static fetch function, which the tests replace with one
// that stores the callbacks and runs them later on a worker thread. As that function is shared by
// the whole process, each test that sets it puts it back to null at its end.
QPixmap PreviewPixmap(int w, int h) {
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::darkCyan);
    return pixmap;
}

class PreviewStripTest : public QtTest {};

TEST_F(PreviewStripTest, ModesDropTheOtherContent) {
    struct Step {
        const char* action;
        int mode;
        size_t entries;
        bool listVisible;
        bool replyVisible;
    };
    // All steps run on one strip, so each count depends on the step before. A file joins the
    // picture, a reply replaces both, and a second reply replaces the first instead of adding to
    // it. Mode 7 is reported back as it is and leaves the reply in place.
    const Step steps[] = {
        {"picture", 1, 1, true, false}, {"file", 1, 2, true, false},    {"reply", 2, 1, false, true},
        {"reply", 2, 1, false, true},   {"picture", 1, 1, true, false}, {"mode 0", 0, 0, false, false},
        {"reply", 2, 1, false, true},   {"mode 7", 7, 1, false, true},
    };
    zumi_test::TempFolder root("zumi-preview");
    const std::string file = root.path() + "/notes";
    // The temporary stream closes at the end of this statement, so the five bytes are written
    // before the strip looks at the file.
    std::ofstream(file) << "12345";
    ChatInputPreview strip;
    // A child of a hidden window reports isVisible() as false, so the strip must be shown before
    // the checks on its parts mean anything.
    strip.show();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        const std::string action = step.action;
        if (action == "picture") strip.AddImageItem(PreviewPixmap(30, 20), "/p.png");
        if (action == "file") strip.AddFileItem(file);
        if (action == "reply") strip.ShowReplyMessage(1, "Ann", "hello", "");
        if (action == "mode 0") strip.SetMode(0);
        if (action == "mode 7") strip.SetMode(7);
        EXPECT_EQ(step.mode, strip.Mode());
        EXPECT_EQ(step.entries, strip.Entries().size());
        EXPECT_EQ(step.listVisible, strip.listWidget->isVisible());
        EXPECT_EQ(step.replyVisible, strip.replyMsgWidget->isVisible());
    }
}

TEST_F(PreviewStripTest, RemovingTheLastEntryEmitsEmptiedOnceAndCloseResets) {
    ChatInputPreview strip;
    strip.show();
    QSignalSpy emptied(&strip, &ChatInputPreview::OnListEmpied);
    strip.AddImageItem(PreviewPixmap(30, 20), "/a.png");
    strip.AddImageItem(PreviewPixmap(30, 20), "/b.png");
    ASSERT_EQ(2u, strip.Entries().size());
    // Emitting the signal by hand runs the removal without needing the entry's position on screen.
    // Entries() is read again after each removal because "/b.png" moves down to index 0.
    emit strip.Entries()[0].second->RemoveButton()->clicked();
    EXPECT_EQ(0, emptied.count());
    ASSERT_EQ(1u, strip.Entries().size());
    EXPECT_EQ("/b.png", static_cast<ChatInputPreviewImage*>(strip.Entries()[0].second)->Path());
    emit strip.Entries()[0].second->RemoveButton()->clicked();
    EXPECT_EQ(1, emptied.count());
    EXPECT_TRUE(strip.Entries().empty());
    EXPECT_EQ(0, strip.listWidget->count());

    strip.ShowReplyMessage(3, "Ann", "report.pdf", "");
    QTest::mouseClick(strip.btnClose, Qt::LeftButton);
    // The spy counts from the start of the test: one signal for the last picture removed and one
    // for closing the reply.
    EXPECT_EQ(2, emptied.count());
    EXPECT_EQ(0, strip.Mode());
    EXPECT_TRUE(strip.Entries().empty());
    EXPECT_FALSE(strip.replyMsgWidget->isVisible());
}

TEST_F(PreviewStripTest, PictureHintsAndABoundedThumbnail) {
    struct Row {
        QSize picture, hint;
    };
    // A picture of 100 by 50 keeps its size, while one of 50 by 400 is held to a height of 80,
    // which makes it 10 wide.
    const Row rows[] = {{{100, 50}, {100, 50}}, {{1000, 500}, {120, 62}}, {{239, 100}, {120, 80}}, {{50, 400}, {10, 80}}};
    for (const Row& row : rows) EXPECT_EQ(row.hint, ChatInputPreviewImage::HintForPictureSize(row.picture));
    ChatInputPreviewImage big(PreviewPixmap(4000, 1000), "/big.png", nullptr);
    EXPECT_EQ(QSize(120, 30), big.sizeHint());
    // The stored thumbnail has twice the hint's width and height and the same four-to-one shape,
    // so the full 4000 by 1000 pixels are not what is kept here.
    EXPECT_EQ(QSize(240, 60), big.Thumbnail().size());
}

TEST_F(PreviewStripTest, ReplyTextAndNamesAreShownAsTextAndNothingIsFetched) {
    ChatInputPreview strip;
    strip.show();
    const std::string hostile = "<b>bold</b><img src=\"https://tracker.example/x.png\">";
    strip.ShowReplyMessage(1, "<i>Eve</i>", hostile, "");
    EXPECT_EQ(QString::fromStdString(hostile), strip.replyMsgWidget->contentText->toPlainText());
    EXPECT_EQ(Qt::PlainText, strip.replyMsgWidget->displayname->textFormat());
    // Tags taken as text come out of toHtml() escaped, so a literal "<img" would mean that the
    // markup had been parsed.
    EXPECT_FALSE(strip.replyMsgWidget->contentText->document()->toHtml().contains("<img"));
    // Asks for the picture as a document with an image in it would. An invalid result means the
    // widget supplies no data for it.
    EXPECT_FALSE(strip.replyMsgWidget->contentText->loadResource(QTextDocument::ImageResource,
                                                                 QUrl("https://tracker.example/x.png"))
                     .isValid());
    EXPECT_FALSE(strip.replyMsgWidget->RemoveButton()->isVisible());

    zumi_test::TempFolder root("zumi-preview-name");
    const std::string file = root.path() + "/<b>x<b>.pdf";
    std::ofstream(file) << std::string(2048, 'x');
    strip.AddFileItem(file);
    // Adding the file dropped the reply, so entry 0 is the file and the cast holds.
    auto* entry = static_cast<ChatInputPreviewFile*>(strip.Entries()[0].second);
    EXPECT_EQ(Qt::PlainText, entry->labFilename->textFormat());
    EXPECT_EQ("<b>x<b>.pdf", entry->labFilename->text());
    EXPECT_EQ(".pdf", entry->labFileExt->text());
    // The file has 2048 bytes, which is 2 units of 1024.
    EXPECT_EQ("2KB", entry->labFileSize->text());
    strip.AddFileItem(root.path() + "/gone.txt");
    // A path with no file behind it still gets an entry, with the size left empty.
    EXPECT_EQ("", static_cast<ChatInputPreviewFile*>(strip.Entries()[1].second)->labFileSize->text());
}

TEST_F(PreviewStripTest, AReplyToAPictureShowsItsOwnThumbnailDeliveredFromAWorker) {
    std::vector<std::string> asked;
    std::vector<std::function<void(const QImage&)>> pending;
    // Keeps each callback instead of answering, so the test decides which picture arrives first.
    // The stored function refers to local variables and must be replaced before they go, which the
    // last line does.
    ChatInputPreviewReplyMsg::SetPictureFetch([&](const std::string& url, std::function<void(const QImage&)> done) {
        asked.push_back(url);
        pending.push_back(std::move(done));
    });
    auto deliver = [&](size_t i, Qt::GlobalColor colour) {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(colour);
        // Calls back from another thread, as a download would. After join() the callback has
        // returned, but its effect on the widget may still wait in the event queue, so the checks
        // below wait for it.
        std::thread([done = pending[i], image] { done(image); }).join();
    };
    ChatInputPreview strip;
    strip.show();
    strip.ShowReplyMessage(2, "Ann", "[Image]", "https://files.example/p1");
    EXPECT_TRUE(strip.replyMsgWidget->replyImg->isVisible());
    strip.ShowReplyMessage(2, "Bob", "[Image]", "https://files.example/p2");
    EXPECT_EQ((std::vector<std::string>{"https://files.example/p1/thumbnail", "https://files.example/p2/thumbnail"}),
              asked);
    // The first picture arrives last, after the second reply was chosen: it is not shown.
    deliver(1, Qt::blue);
    deliver(0, Qt::red);
    ZUMI_TRY_VERIFY(!strip.replyMsgWidget->replyImg->pixmap().isNull());
    // Gives the late red picture one more chance to be handled, so that the colour check would
    // notice if it replaced the blue one.
    QCoreApplication::processEvents();
    const QPixmap shown = strip.replyMsgWidget->replyImg->pixmap();
    // The 200 by 100 picture is shown at half size. The size is compared in device-independent
    // pixels, so the screen's scale does not matter.
    EXPECT_EQ(QSize(100, 50), shown.deviceIndependentSize().toSize());
    EXPECT_EQ(QColor(Qt::blue), shown.toImage().pixelColor(5, 5));

    strip.ShowReplyMessage(1, "Cy", "text only", "");
    EXPECT_TRUE(strip.replyMsgWidget->replyImg->pixmap().isNull());
    EXPECT_FALSE(strip.replyMsgWidget->replyImg->isVisible());
    ChatInputPreviewReplyMsg::SetPictureFetch(nullptr);
}

// The reply's thumbnail is a door to the picture: a click opens it in the viewer. Before the
// thumbnail has come, and for a reply to text, a click opens nothing.
TEST_F(PreviewStripTest, ClickingTheRepliedPictureOpensItInTheViewer) {
    std::vector<std::function<void(const QImage&)>> pending;
    ChatInputPreviewReplyMsg::SetPictureFetch(
        [&](const std::string&, std::function<void(const QImage&)> done) { pending.push_back(std::move(done)); });
    ChatInputPreview strip;
    strip.resize(600, 140);
    strip.show();
    ChatInputPreviewReplyMsg* reply = strip.replyMsgWidget;

    strip.ShowReplyMessage(1, "Cy", "text only", "");
    QTest::mouseClick(reply->replyImg, Qt::LeftButton);
    EXPECT_EQ(nullptr, reply->replyImagePart->Viewer());

    strip.ShowReplyMessage(2, "Ann", "[Image]", "https://files.example/p1");
    // The earlier text reply asked for no picture, so the only stored callback belongs to this
    // one.
    ASSERT_EQ(1u, pending.size());
    ASSERT_TRUE(reply->replyImg->isVisible());
    QTest::mouseClick(reply->replyImg, Qt::LeftButton);
    EXPECT_EQ(nullptr, reply->replyImagePart->Viewer()) << "nothing to show yet";

    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::blue);
    std::thread([done = pending[0], image] { done(image); }).join();
    ZUMI_TRY_VERIFY(!reply->replyImg->pixmap().isNull());
    QTest::mouseClick(reply->replyImg, Qt::LeftButton);
    // A QPointer turns null if the viewer is destroyed, so the check and the delete below cannot
    // meet a dangling pointer.
    QPointer<ImageViewer> viewer = reply->replyImagePart->Viewer();
    ASSERT_FALSE(viewer.isNull());
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->CurrentImage().isNull());
    EXPECT_EQ(QColor(Qt::blue), viewer->CurrentImage().toImage().pixelColor(2, 2));
    delete viewer.data();
    ChatInputPreviewReplyMsg::SetPictureFetch(nullptr);
}

}  // namespace
