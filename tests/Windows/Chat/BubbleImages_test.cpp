// Every kind of row drawn offscreen at 600 px, pairwise over its variations; the pictures are
// kept as artefacts for review.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "ChatTestSupport.h"
#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/chat_display_items/BubbleSize.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_display/chat_display_items/MessageBubble.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

// Each test gets a new fixture object, so theme_ holds the theme in force before the body switches
// it. TearDown runs even when an ASSERT leaves the body early, so the theme chosen for the last
// row drawn does not reach later tests in the process.
class BubbleImagesTest : public ChatModelTest {
protected:
    void TearDown() override {
        SetUIThemeName(theme_);
        ChatModelTest::TearDown();
    }
    std::string theme_ = UIThemeName();
};

// Takes the top left pixel as the background and looks at every second pixel of every second line
// for another colour; the first difference ends the search. A picture of one flat colour gives
// false.
bool BubbleImageNonBlank(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first) return true;
    return false;
}

TEST_F(BubbleImagesTest, EveryKindDrawsItsBubble) {
    enum Kind { kText, kImage, kFile, kSystem, kDate, kTyping };
    struct Row {
        Kind kind;
        bool own;
        bool priority;
        // Zero means no quote; the other values go to SetReply as they are. Below, 1 has its
        // height measured from the words, 2 takes a fixed 100 px and 3 a fixed 80 px.
        int quote;
        const char* theme;
        bool rtl;
    };
    // Pairwise: every pair of values of two columns appears in some row.
    const Row rows[] = {
        {kText, false, false, 0, "lightBlue", false}, {kText, true, true, 1, "darkBlue", true},
        {kText, false, true, 2, "lightBlue", true},   {kText, true, false, 3, "darkBlue", false},
        {kImage, false, true, 1, "darkBlue", false},  {kImage, true, false, 0, "lightBlue", true},
        {kImage, true, true, 3, "lightBlue", false},  {kFile, true, false, 2, "lightBlue", false},
        {kFile, false, true, 0, "darkBlue", true},    {kFile, false, false, 1, "lightBlue", true},
        {kSystem, false, false, 0, "lightBlue", false}, {kSystem, true, true, 0, "darkBlue", true},
        {kDate, false, false, 0, "darkBlue", false},  {kDate, true, false, 0, "lightBlue", true},
        {kTyping, false, false, 0, "lightBlue", false}, {kTyping, true, false, 0, "darkBlue", true},
    };
    // Declared before the loop so that the picture file still exists while the image rows read it
    // on a worker; the directory is removed when the test ends.
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(QStringLiteral("p.png"));
    QImage sample(320, 180, QImage::Format_RGB32);
    sample.fill(QColor(40, 120, 200));
    ASSERT_TRUE(sample.save(picture));
    QString out;
    // An unset or empty variable leaves out empty, and an empty out turns off saving at the end of
    // each row; the checks run either way.
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
        out = QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("bubbles"));
        QDir().mkpath(out);
    }
    QWidget view;
    const int available = 600;
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(n);
        // The theme is switched before the row's widget is built, so that construction and styling
        // both happen under it.
        SetUIThemeName(r.theme);
        std::unique_ptr<QWidget> widget;
        int bodyWidth = -1;
        if (r.kind == kText || r.kind == kImage || r.kind == kFile) {
            std::unique_ptr<CMessageBubble> bubble;
            if (r.own) bubble = std::make_unique<CMessageFromSelf>();
            else bubble = std::make_unique<CMessageFromRemote>();
            bubble->setLayoutDirection(r.rtl ? Qt::RightToLeft : Qt::LeftToRight);
            // The height of 10 is only provisional: the final one depends on the content size and
            // the extra lines, which are worked out further down.
            bubble->resize(available, 10);
            messageStyle_t style;
            style.messageType = r.priority ? 1 : 0;
            bubble->SetMessageStyle(style);
            bubble->SetDisplayname(r.own ? "Me" : "Alice Example");
            bubble->SetTimestamp(At(2026, 3, 1, 10, 5));
            bubble->SetMarkerVisible(true);
            bubble->SetDeliveryState(r.own ? 1 : 0);
            const std::string sender = "Bob Quoted";
            const std::string preview = "the words being answered, long enough to wrap a little in the quote";
            if (r.quote) bubble->SetReply(r.quote, sender, preview);
            QSize size;
            int quoteHeight = 0;
            if (r.kind == kText) {
                bubble->SetContentKind(1);
                const std::string html = ConvertToHtml(
                    "A message with a link https://example.com and enough words to wrap onto a second line of the "
                    "bubble at this width, then some more.", {}, true, false);
                bubble->SetContentText(html);
                // For text the returned size already holds the quote and the priority header,
                // which is why the quote block below leaves text rows out.
                size = CalcBubbleSize(html, &view, available, r.priority, r.quote, sender, preview, &quoteHeight);
            } else if (r.kind == kImage) {
                bubble->SetContentKind(2);
                bubble->SetImageFile(picture.toStdString());
                // The file is read on a worker; the picture is drawn once it is back.
                EXPECT_TRUE(QTest::qWaitFor([&] { return !bubble->GetImageSize().isEmpty(); }, 10000));
                // The image calculation knows nothing of priority, so the header's 21 px are added
                // by hand on the next line; CalcFileBubbleSize takes the flag and adds them
                // itself.
                size = CalcImageBubbleSize(320, 180, available - 61);
                if (r.priority) size.setHeight(size.height() + 21);
            } else {
                bubble->SetContentKind(3);
                bubble->SetFileInfo("https://files.example.com/report", "", "quarterly report final version.pdf", "PDF",
                                    3456789, "");
                // Both are resting states: an uploaded file and one not yet downloaded show their
                // buttons and no progress bar.
                bubble->SetFileContentState(r.own ? kFileUploaded : kFileNotDownloaded);
                size = CalcFileBubbleSize(available, r.priority);
            }
            if (r.quote && r.kind != kText) {
                // A text quote is measured at the body's own width, so it must come after the
                // content size is known. Quotes 2 and 3 have the same height whatever the preview
                // says.
                quoteHeight = r.quote == 1 ? CalcReplyTextHeight(&view, size.width(), QString::fromStdString(sender),
                                                                 QString::fromStdString(preview))
                                           : (r.quote == 2 ? 100 : 80);
                size.setHeight(size.height() + quoteHeight);
            }
            bubble->UpdateGeometry(size, quoteHeight);
            bubble->SetReactions({{alice, {"\xF0\x9F\x91\x8D"}}, {bob, {"\xF0\x9F\x91\x8D", "\xE2\x9D\xA4"}}});
            // The same condition goes to CalcRowExtraHeight, so the space kept for the pin matches
            // the pin shown. The bubbles are rows 0 to 9, of which 0, 3, 6 and 9 are pinned.
            bubble->SetPinned(n % 3 == 0);
            const int extra = CalcRowExtraHeight(true, true, true, true, n % 3 == 0);
            bubble->resize(available, size.height() + extra + (r.priority ? 21 : 0));
            bodyWidth = size.width();
            bubble->show();
            QCoreApplication::processEvents();
            // The body must take exactly the calculated width once pending layout events have run,
            // since the view reserves space from the calculation and not from the widget.
            EXPECT_EQ(bubble->contentContainer->width(), bodyWidth);
            if (r.kind == kText) {
                // The laid out text may exceed the viewport by one pixel at most, which allows for
                // the fractional document height; more would cut off the last line.
                const qreal docHeight = bubble->ContentText()->document()->size().height();
                EXPECT_LE(docHeight, bubble->ContentText()->viewport()->height() + 1);
            }
            // Ownership moves to the common pointer so that showing, grabbing and saving are
            // written once for all kinds; bubble is empty from here on.
            widget = std::move(bubble);
        } else if (r.kind == kSystem) {
            auto notice = std::make_unique<SystemMessage>();
            const std::string text = "Alice Example left the chat.\nThe chat was renamed.";
            notice->setText(text);
            // Only the height of the hint is used; the notice takes the full row width, as in a
            // view.
            notice->resize(available, SystemMessage::sizeHintForText(text, QRect(0, 0, available, 0)).height());
            widget = std::move(notice);
        } else if (r.kind == kDate) {
            auto date = std::make_unique<MessageDate>();
            date->SetDate(At(2026, 3, 1, 0, 0));
            date->resize(available, 37);
            widget = std::move(date);
        } else {
            auto typing = std::make_unique<ChatStateDisplay>();
            typing->labChatState->setText(ChatStateDisplay::TypingText({QStringLiteral("alice"), QStringLiteral("bob")}));
            typing->resize(available, 30);
            widget = std::move(typing);
        }
        widget->show();
        QCoreApplication::processEvents();
        const QImage image = widget->grab().toImage();
        EXPECT_TRUE(BubbleImageNonBlank(image));
        // The name spells out the row's values: row 4 gives
        // row04_kind1_remote_p1_q1_darkBlue_ltr.png, and its number is the one SCOPED_TRACE prints
        // when a check fails.
        if (!out.isEmpty())
            image.save(QDir(out).filePath(QStringLiteral("row%1_kind%2_%3_p%4_q%5_%6_%7.png")
                                              .arg(n, 2, 10, QLatin1Char('0'))
                                              .arg(int(r.kind))
                                              .arg(r.own ? QStringLiteral("own") : QStringLiteral("remote"))
                                              .arg(int(r.priority))
                                              .arg(r.quote)
                                              .arg(QLatin1String(r.theme))
                                              .arg(r.rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"))));
        ++n;
    }
}

}  // namespace
