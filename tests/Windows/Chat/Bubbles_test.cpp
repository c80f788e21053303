// Message bubbles: sizes before a bubble exists, the parts behind the bubble interfaces, and
// the bubbles filled the way the conversation delegate fills them.
#include <QElapsedTimer>
#include <QTextOption>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QStandardItemModel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "ChatTestSupport.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/OrientedImage.h"
#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/chat_display_items/BubbleSize.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_display/chat_display_items/MessageBubble.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"
#include "Windows/Chat/chat_widget/ChatFonts.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"
#include "Windows/QtGUI/DateTexts.h"
#include "support/LogCapture.h"

namespace {

// Arial is mapped to Liberation Sans before each test, so that text measured in Arial has a font
// of matching widths on machines without it. The mapping belongs to the whole process, not to one
// widget.
class BubbleTest : public ChatModelTest {
protected:
    void SetUp() override {
        ChatModelTest::SetUp();
        QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
    }
    static QString Sheet(QWidget* w) { return w->styleSheet(); }
};

// The four documented rows, then overflow and missing sizes.
TEST_F(BubbleTest, ImageBubbleSizeTable) {
    struct Row {
        int64_t w, h;
        int available;
        QSize expected;
    };
    // The first two rows show the rule: 100 x 50 gains 18 in width and 12 in height, and 400 x 400
    // is first scaled down to 200 x 200. A wide picture stops at 12 more than the available width,
    // so 412 for 400. A side of 0 gives the fixed card even when only 3 px are available.
    const Row rows[] = {
        {100, 50, 400, {118, 62}},
        {400, 400, 400, {218, 212}},
        {1000, 100, 400, {412, 57}},
        {1000, 400, 300, {312, 129}},
        {20000000, 300, 600, {612, 12}},      // w * 200 does not fit an int
        {300, 20000000, 600, {18, 212}},
        {3000000000LL, 3000000000LL, 600, {218, 212}},
        {0, 300, 600, {118, 112}},            // the placeholder's card
        {300, 0, 600, {118, 112}},
        {0, 0, 3, {118, 112}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CalcImageBubbleSize(r.w, r.h, r.available), r.expected) << r.w << "x" << r.h << " in " << r.available;
}

TEST_F(BubbleTest, FileAndRowExtraHeights) {
    // The card takes the available width less 61, so 100 leaves 39, and stops at 250: 400 would
    // leave 339. Priority adds 21 to the height and nothing to the width.
    EXPECT_EQ(CalcFileBubbleSize(100, false), QSize(39, 100));
    EXPECT_EQ(CalcFileBubbleSize(400, false), QSize(250, 100));
    EXPECT_EQ(CalcFileBubbleSize(400, true), QSize(250, 121));
    const int row = TimestampLineHeight();
    const int name = DisplaynameLineHeight();
    EXPECT_EQ(row, GetChatSmallFontMetrics().height() + 7);
    EXPECT_EQ(name, QFontMetrics(GetChatMessageFont()).height() + 4);
    struct Extra {
        bool name, time, marker, reactions, pinned;
        int expected;
    };
    // Time and marker share one line, so either or both cost a single row height, and 1 px remains
    // when neither is shown. The name adds its own line, reactions 20 and the pin 12; all five
    // together give row + name + 32.
    const Extra rows[] = {
        {false, false, false, false, false, 1},
        {true, true, true, true, true, row + name + 32},
        {false, false, true, false, false, row},
        {true, false, false, false, true, 1 + name + 12},
        {false, true, false, true, false, row + 20},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CalcRowExtraHeight(r.name, r.time, r.marker, r.reactions, r.pinned), r.expected);
}

TEST_F(BubbleTest, TextBubbleSizeRelations) {
    QWidget view;
    const std::string hi = ConvertToHtml("hi", {}, true, false);
    // Starts at -1 so that the check for 0 proves the function writes the quote height even when
    // there is no quote.
    int quote = -1;
    const QSize plain = CalcBubbleSize(hi, &view, 600, false, 0, "", "", &quote);
    EXPECT_EQ(quote, 0);
    const QSize priority = CalcBubbleSize(hi, &view, 600, true, 0, "", "", &quote);
    EXPECT_EQ(priority.height(), plain.height() + 21);
    const int header = GetChatSmallFontMetrics().horizontalAdvance(QStringLiteral("PRIORITY MESSAGE"));
    // Even a text as short as "hi" must leave room for the whole priority header: its text width,
    // 10 and 16.5 more, rounded up.
    EXPECT_GE(priority.width(), int(std::ceil(header + 10 + 16.5)));
    // A long quote is capped; a short text widens to its quote.
    const std::string longQuote(2000, 'w');
    const QSize capped = CalcBubbleSize(hi, &view, 600, false, 1, "alice", longQuote, &quote);
    // For 600 px this is 523 + 0.5 + 16 = 539.5, rounded up to 540. The quote of 2000 letters has
    // to end within the last 10 px below that limit.
    const int maxW = int(std::ceil(float(600 - 77) + 0.5f + 16.0f));
    EXPECT_LE(capped.width(), maxW);
    EXPECT_GT(capped.width(), maxW - 10);
    EXPECT_GT(quote, 0);
    // The quote's height is reported through the pointer and is also part of the returned size, so
    // a caller must not add it a second time.
    EXPECT_EQ(capped.height(), plain.height() + quote);
    const QSize widened = CalcBubbleSize(hi, &view, 600, false, 1, "alice", "a quote somewhat longer", &quote);
    EXPECT_GT(widened.width(), plain.width());
    EXPECT_LT(widened.width(), maxW);
    // When the quote is wider than the text, the quote alone decides the bubble's width, here
    // measured with 600 - 61 = 539 available.
    EXPECT_EQ(widened.width(), CalcReplyWidth(&view, 600 - 61, "alice", "a quote somewhat longer"));
    // An image quote at 100 px: both widths clamp to 0, 36 + 100 before the cap.
    EXPECT_EQ(CalcReplyWidth(&view, -61, "alice", "x"), 36);
    // Reused documents measure as fresh ones do.
    EXPECT_EQ(CalcBubbleSizeFreshDocuments(hi, &view, 600), plain);
}

// Words from outside never become markup and never make a document fetch anything.
TEST_F(BubbleTest, HostileTextShowsLiterallyAndLoadsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Opening a pipe for reading blocks until someone writes to it, and nobody does here. Any
    // attempt to load this path as a picture would hang the test instead of passing unnoticed.
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // This one is a real, readable picture: if a document did load it, the resource checks below
    // would find an image and fail.
    const QString png = dir.filePath(QStringLiteral("probe.png"));
    QImage probe(8, 8, QImage::Format_RGB32);
    probe.fill(Qt::red);
    ASSERT_TRUE(probe.save(png));
    const QString pngUrl = QUrl::fromLocalFile(png).toString();
    // Both paths appear as a file URL and as a bare path, because a text document may resolve
    // either form. The leading bold tag makes it visible whether markup was taken as markup.
    const std::string hostile = "<b>bold</b><img src=\"" + pngUrl.toStdString() + "\"><img src=\"file://" +
                                fifo.toStdString() + "\"><img src=\"" + fifo.toStdString() + "\"><img src=\"" +
                                png.toStdString() + "\">";

    CMessageFromRemote bubble;
    bubble.resize(600, 300);
    bubble.SetContentKind(1);
    // The same words go through every way in: as the message, as the sender's name, and as sender
    // and text of the quote.
    bubble.SetContentText(ConvertToHtml(hostile, {}, true, false));
    bubble.SetDisplayname(hostile);
    bubble.SetReply(1, hostile, hostile);
    // Markup that did reach a box (a message formatted elsewhere) still fetches nothing.
    bubble.replyTextPart->SetContentText("<p>" + hostile + "</p>");
    bubble.show();
    QWidget view;
    int quote = 0;
    // Measuring lays out documents of its own, so it is given the raw, unconverted words too; its
    // result is not needed, only that it returns without fetching.
    CalcBubbleSize(hostile, &view, 600, false, 1, hostile, hostile, &quote);
    bubble.UpdateGeometry(CalcBubbleSize(ConvertToHtml(hostile, {}, true, false), &view, 600, false, 1, hostile,
                                         hostile, &quote),
                          quote);
    (void)bubble.grab();

    // The tags appear in the plain text only if the conversion escaped them; had they been read as
    // markup, toPlainText would have dropped them.
    EXPECT_TRUE(bubble.ContentText()->toPlainText().contains(QStringLiteral("<b>bold</b><img src=")));
    EXPECT_EQ(bubble.displayname->textFormat(), Qt::PlainText);
    EXPECT_EQ(bubble.displayname->text().toStdString(), hostile);
    EXPECT_EQ(bubble.replySender->textFormat(), Qt::PlainText);
    // With both link settings off the boxes neither navigate nor open anything on a click; they
    // only emit anchorClicked, and the bubble decides what to do with it.
    for (QTextBrowser* box : {static_cast<QTextBrowser*>(bubble.ContentText()), static_cast<QTextBrowser*>(bubble.replyText)}) {
        EXPECT_FALSE(box->openLinks());
        EXPECT_FALSE(box->openExternalLinks());
        EXPECT_TRUE(box->document()->resource(QTextDocument::ImageResource, QUrl(pngUrl)).isNull());
    }
    // Asks the quote box directly, not by way of layout, so the refusal holds even for a picture
    // that exists and can be read.
    EXPECT_TRUE(bubble.replyText->loadResource(QTextDocument::ImageResource, QUrl(pngUrl)).isNull());

    CMessageFromSelf file;
    file.SetContentKind(3);
    file.SetFileInfo("https://files.example.com/f", "", hostile, "<i>x</i>", 5, "");
    // The labels are read only after pending events have run, so that anything the card posted to
    // itself is done.
    QCoreApplication::processEvents();
    EXPECT_EQ(file.contentFile->labFilename->textFormat(), Qt::PlainText);
    EXPECT_EQ(file.contentFile->labFileExt->textFormat(), Qt::PlainText);
    EXPECT_EQ(file.contentFile->labFileExt->text(), QStringLiteral("<i>x</i>"));
    // The file name must not put its raw tag into the tip, because Qt draws a tip as rich text
    // once it looks like markup.
    EXPECT_FALSE(file.contentFile->labFilename->toolTip().contains(QStringLiteral("<b>")));

    SystemMessage notice;
    notice.setText(hostile);
    notice.resize(600, 60);
    notice.show();
    (void)notice.grab();
    // A system notice has its own text box, so the same rules are checked on it again.
    EXPECT_FALSE(notice.message->openExternalLinks());
    EXPECT_FALSE(notice.message->openLinks());
    EXPECT_TRUE(notice.message->toPlainText().contains(QStringLiteral("<img src=")));
    EXPECT_TRUE(notice.message->document()->resource(QTextDocument::ImageResource, QUrl(pngUrl)).isNull());
}

TEST_F(BubbleTest, LinkClicksOpenOnlyWebAddresses) {
    std::mutex lock;
    std::vector<std::string> opened;
    // The handler takes the place of really opening a page. It can run on pool threads, several at
    // a time, hence the lock around the list.
    SetOpenLinkHandlerForTesting([&](const std::string& url) {
        std::lock_guard<std::mutex> g(lock);
        opened.push_back(url);
        return true;
    });
    zumi_test::LogCapture log;
    CMessageFromRemote bubble;
    SystemMessage notice;
    for (const char* url : {"https://example.com/a?secret=1", "file:///etc/passwd", "javascript:alert(1)", "http://example.org/"}) {
        // The signal is emitted directly, so no link has to be laid out or hit with the mouse.
        // Four addresses on two widgets make eight clicks, of which the two web addresses account
        // for four openings.
        emit bubble.ContentText()->anchorClicked(QUrl(QString::fromLatin1(url)));
        emit notice.message->anchorClicked(QUrl(QString::fromLatin1(url)));
    }
    // The wait comes before the handler is removed: a task still running would otherwise miss the
    // handler, and it would write to the list while the test reads it.
    QThreadPool::globalInstance()->waitForDone();
    SetOpenLinkHandlerForTesting(nullptr);
    // Pool tasks finish in no fixed order, so the list is sorted before it is compared.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/", "http://example.org/",
                                                 "https://example.com/a?secret=1", "https://example.com/a?secret=1"}));
    // The log may name the host of an opened link but not its query, which can carry private
    // values.
    EXPECT_FALSE(log.Has("secret"));
    EXPECT_TRUE(log.Has("host \"example.com\""));
}

TEST_F(BubbleTest, InterfacesReachableFromAWidget) {
    CMessageFromRemote remote;
    CMessageFromSelf self;
    // The bubbles are handled as plain QWidget pointers, the way a delegate holds them.
    // qobject_cast then finds an interface only if the class declares it to the meta-object
    // system; inheriting it is not enough.
    for (QWidget* w : {static_cast<QWidget*>(&remote), static_cast<QWidget*>(&self)}) {
        EXPECT_TRUE(qobject_cast<MessageDisplaynameInterface*>(w));
        EXPECT_TRUE(qobject_cast<MessageTimestampInterface*>(w));
        EXPECT_TRUE(qobject_cast<MessageContentTextInterface*>(w));
        EXPECT_TRUE(qobject_cast<MessageContentImageInterface*>(w));
        EXPECT_TRUE(qobject_cast<MessageContentFileInterface*>(w));
        EXPECT_TRUE(qobject_cast<MessageStyleInterface*>(w));
        EXPECT_TRUE(qobject_cast<MessageMarkerInterface*>(w));
        EXPECT_TRUE(qobject_cast<MessageReplyInterface*>(w));
    }
    // The upload interface belongs to the user's own messages; on a received one the cast has to
    // give null, which callers can use as the test for it.
    EXPECT_FALSE(qobject_cast<MessageImageUploadInterface*>(static_cast<QWidget*>(&remote)));
    EXPECT_TRUE(qobject_cast<MessageImageUploadInterface*>(static_cast<QWidget*>(&self)));
    EXPECT_TRUE(qobject_cast<MessageFileUploadInterface*>(static_cast<QWidget*>(&self)));
    // No reply has been set on this bubble, so no point counts as inside a quote.
    EXPECT_FALSE(remote.IsInReplyContent(QPoint(0, 0)));

    // Unbound parts do nothing.
    CMessageDisplaynameImpl name;
    name.SetDisplayname("x");
    name.SetDisplaynameVisible(true);
    CMessageTimestampImpl time;
    time.SetTimestamp(QDateTime::currentDateTimeUtc());
    CMessageContentTextImpl text;
    text.SetContentText("x");
    CMessageFileUploadImpl upload;
    upload.SetUploadPercentage(5);

    // The same html twice reports nothing and leaves the box alone.
    remote.SetContentKind(1);
    remote.SetContentText(ConvertToHtml("hello", {}, true, false));
    // The spy is attached after the first text is in place, so it counts only the two calls that
    // follow.
    QSignalSpy changed(remote.ContentText(), &QTextEdit::textChanged);
    // The box's own html is handed back, which differs in form from what the converter produced
    // but stands for the same content.
    remote.SetContentText(remote.ContentText()->toHtml().toStdString());
    // This text is different and does replace the content, yet textChanged stays silent: the
    // bubble writes to the box without reporting it as an edit.
    remote.SetContentText(ConvertToHtml("other", {}, true, false));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(remote.ContentText()->toPlainText(), QStringLiteral("other"));

    // One file, loaded once, and read on a worker: a full-size picture never holds up the view.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("p.png"));
    QImage(30, 20, QImage::Format_RGB32).save(png);
    // Atomic because the observer runs on whichever thread reads the file, while the test reads
    // the counts on its own.
    std::atomic<int> reads{0}, guiReads{0};
    SetOrientedImageFileReadObserverForTesting([&](const std::string&) {
        ++reads;
        if (QThread::currentThread() == qApp->thread()) ++guiReads;
    });
    self.SetContentKind(2);
    self.SetImageFile(png.toStdString());
    self.SetImageFile(png.toStdString());
    // Asking for the same path again must not start a second load, and this holds at once, before
    // the first read has come back.
    EXPECT_EQ(self.contentImagePart->FileLoadCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return self.GetImageSize() == QSize(30, 20); }, 10000));
    // The observer refers to local counters, so it is removed before they go out of scope.
    SetOrientedImageFileReadObserverForTesting(nullptr);
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(guiReads.load(), 0);
    QPixmap mine(5, 5);
    // SetImage exchanges the two pictures: the caller's pixmap comes back holding the former 30 x
    // 20 one, and the bubble now shows the 5 x 5 one.
    self.SetImage(mine);
    EXPECT_EQ(mine.size(), QSize(30, 20));
    EXPECT_EQ(self.GetImageSize(), QSize(5, 5));
    self.SetUploadingVisible(true);
    self.SetUploadPercentage(40);
    EXPECT_TRUE(self.contentImg->ProgressVisible());
    EXPECT_EQ(self.contentImg->Progress(), 40);
}

// The body of a shown bubble as drawn, with nothing behind it.
QImage DrawnBody(CMessageBubble& bubble) {
    QWidget* body = bubble.contentContainer;
    QImage image(body->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only the children are drawn, without the window background. Pixels outside the rounded shape
    // therefore stay transparent, and DrawnCornerRadius can read the shape from their alpha.
    body->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The radius a corner of the body is drawn with (0 top left, 1 top right, 2 bottom left,
// 3 bottom right): 0 fills the corner pixel, 2 leaves it partly empty and fills the next one
// in, 11 leaves that one empty too.
int DrawnCornerRadius(const QImage& body, int corner) {
    // Walks from the corner towards the middle along the diagonal: corner % 2 picks the right side
    // and corner / 2 the bottom, so corner 2 starts at x = 0, y = height - 1.
    auto alphaAt = [&](int d) {
        const int x = corner % 2 ? body.width() - 1 - d : d;
        const int y = corner / 2 ? body.height() - 1 - d : d;
        return qAlpha(body.pixel(x, y));
    };
    if (alphaAt(0) == 255) return 0;
    if (alphaAt(1) == 255) return 2;
    if (alphaAt(1) == 0) return 11;
    // The second pixel is partly filled, which fits none of the radii in use; -1 equals no
    // expected value, so the comparison fails.
    return -1;
}

// Size and contents are the same for every style, so two pictures differ only by style. Events are
// processed before returning so that the body has its final geometry when it is drawn.
void ShowStyled(CMessageBubble& bubble, const messageStyle_t& style) {
    bubble.SetMessageStyle(style);
    bubble.UpdateGeometry(QSize(200, 60), 0);
    bubble.resize(600, 120);
    bubble.show();
    QCoreApplication::processEvents();
}

// Each style draws its corners and colour; a shown bubble given another style draws exactly
// as a new bubble of that style (a kept bubble shows rows of every style in turn).
TEST_F(BubbleTest, StyleTable) {
    struct Row {
        int roundSide;
        bool first, last;
        int type;
        int tl, tr, bl, br;
        const char* typeName;
        bool header;
        const char* colour;
    };
    // Side 0 keeps the right corners at 11 and gives the left ones 2, except that the first of a
    // group has 11 at the top left and the last has 11 at the bottom left. A priority message that
    // opens a group has square top corners, because its header sits on them. The final row repeats
    // the first, so the kept bubble also has to find its way back from priority to normal.
    const Row rows[] = {
        {0, false, false, 0, 2, 11, 2, 11, "normal", false, "#EBEBEB"},
        {1, false, false, 0, 11, 2, 11, 2, "normal", false, "#EBEBEB"},
        {0, true, true, 0, 11, 11, 11, 11, "normal", false, "#EBEBEB"},
        {1, true, true, 0, 11, 11, 11, 11, "normal", false, "#EBEBEB"},
        {0, true, false, 0, 11, 11, 2, 11, "normal", false, "#EBEBEB"},
        {1, false, true, 0, 11, 2, 11, 11, "normal", false, "#EBEBEB"},
        {0, true, true, 1, 0, 0, 11, 11, "priority", true, "#FBC99C"},
        {0, false, true, 1, 2, 11, 11, 11, "priority", false, "#FBC99C"},
        {1, false, false, 1, 11, 2, 11, 2, "priority", false, "#FBC99C"},
        {0, false, false, 0, 2, 11, 2, 11, "normal", false, "#EBEBEB"},
    };
    CMessageFromRemote restyled;
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(n++);
        CMessageFromRemote bubble;
        messageStyle_t style;
        style.roundSide = r.roundSide;
        style.firstInGroup = r.first;
        style.lastInGroup = r.last;
        style.messageType = r.type;
        ShowStyled(bubble, style);
        const QImage drawn = DrawnBody(bubble);
        const int want[] = {r.tl, r.tr, r.bl, r.br};
        for (int corner = 0; corner < 4; ++corner)
            EXPECT_EQ(DrawnCornerRadius(drawn, corner), want[corner]) << "corner " << corner;
        // No text has been set, so the middle pixel shows the plain fill. QColor writes the name
        // in lower case, hence the conversion.
        EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)).name(QColor::HexRgb).toUpper(),
                  QLatin1String(r.colour));
        EXPECT_EQ(bubble.contentContainer->property("type").toString(), QLatin1String(r.typeName));
        // The header is built only for a style that shows it.
        EXPECT_EQ(bubble.labPriority && !bubble.labPriority->isHidden(), r.header);
        if (r.type == 1) {
            EXPECT_TRUE(bubble.ContentText()->styleSheet().contains(QStringLiteral("color:#000000;")));
        }
        // The header takes over the rounded top corners that the body gave up.
        if (r.type == 1 && r.first) {
            EXPECT_TRUE(bubble.labPriority->styleSheet().contains(QStringLiteral("border-top-left-radius: 11px;")));
        }
        ShowStyled(restyled, style);
        // The pictures are compared pixel by pixel, so anything left over from an earlier style in
        // the kept bubble shows up here.
        EXPECT_EQ(DrawnBody(restyled), drawn) << "a bubble given this style after another draws otherwise";
        EXPECT_EQ(restyled.labPriority && !restyled.labPriority->isHidden(), r.header);
        // Placed again with the same record: nothing is restyled; styleExtra alone restyles.
        const int applied = bubble.stylePart->ApplyCount();
        bubble.SetMessageStyle(style);
        EXPECT_EQ(bubble.stylePart->ApplyCount(), applied);
        // The field is part of what counts as a change even though the other values stay equal; it
        // must cause exactly one more restyling.
        style.styleExtra = 7;
        bubble.SetMessageStyle(style);
        EXPECT_EQ(bubble.stylePart->ApplyCount(), applied + 1);
    }
}

// Fills only the base part with a number, through a base reference, and gives no account name.
// That makes a reader for whom no identifier can be looked up.
UIDBare ReaderNotRegistered() {
    UIDBare reader;
    static_cast<UIDBase&>(reader) = UIDBase(0x7777123412340000ULL);
    return reader;
}

TEST_F(BubbleTest, ReadLineTable) {
    const UIDBare carol("carol", "example.com");
    const UIDBare longName("averyveryverylongaccountnamethatgoesonandon", "example.com");
    std::vector<UIDBare> many;
    // Thirteen readers allow for both limits: the first six names joined with commas make 52
    // characters, just over 50, and all thirteen make 118, over 100.
    for (int i = 0; i < 13; ++i) many.emplace_back("reader" + std::to_string(i), "example.com");
    const QDateTime t = At(2026, 3, 1, 10, 0);
    // Builds one marker: this user has got as far as this row. The list helper below does the same
    // for several users on one row.
    auto at = [&](const UIDBare& u, int row) { return markerEntry_t{u, row, t}; };
    auto list = [&](const std::vector<UIDBare>& users, int row) {
        std::vector<markerEntry_t> v;
        for (const auto& u : users) v.push_back(at(u, row));
        return v;
    };
    // One case of the read line. A chat kind of 1 is used for the single-partner cases and 2 for
    // the group ones; the delivery values are 0 nothing, 1 delivered, 2 failed and 3 sending.
    struct Row {
        const char* what;
        int chatKind;
        int delivery;
        std::vector<markerEntry_t> displayed;
        std::vector<markerEntry_t> acknowledged;
        bool priority;
        QString text;
        const char* colour;
        bool seenIcon;
        bool deliveredIcon;
    };
    // The bubble's own row. A marker on R was set on this message, one on R + 2 on a later
    // message.
    const int R = 4;
    // A failed delivery wins over every marker. A marker further down leaves a normal message
    // blank, but a priority message keeps "Seen" until an acknowledgement reaches it or goes past
    // it. In a group, names are listed until they grow too long and are then replaced by a count;
    // a reader without an identifier is left out, and if none remain the delivery state shows
    // again.
    const std::vector<Row> rows = {
        {"sending", 1, 3, {}, {}, false, QStringLiteral("Sending..."), "#C7C7C7", false, false},
        {"delivered", 1, 1, {}, {}, false, QStringLiteral("Delivered"), "#C7C7C7", false, true},
        {"nothing", 1, 0, {}, {}, false, QString(), "#404143", false, false},
        {"seen here", 1, 1, {at(alice, R)}, {}, false, QStringLiteral("Seen"), "#828385", true, false},
        {"seen later", 1, 1, {at(alice, R + 2)}, {}, false, QString(), "#404143", false, false},
        {"priority seen later", 1, 1, {at(alice, R + 2)}, {}, true, QStringLiteral("Seen"), "#828385", true, false},
        {"priority acked later", 1, 1, {at(alice, R + 2)}, {at(alice, R + 1)}, true, QString(), "#404143", false, false},
        {"acknowledged", 1, 1, {at(alice, R + 3)}, {at(alice, R)}, false, QStringLiteral("Acknowledged"), "#3F4549", true, false},
        {"not delivered", 1, 2, {at(alice, R)}, {}, false, QStringLiteral("!Not Delivered"), "#FF0000", false, false},
        {"group three", 2, 1, list({alice, bob, carol}, R), {}, false, QStringLiteral(" alice, bob, carol seen till here "),
         "#828385", false, false},
        {"group over 50 bytes", 2, 1, list({many.begin(), many.begin() + 6}, R), {}, false,
         QStringLiteral("6 persons seen till here"), "#828385", false, false},
        {"one long name", 2, 1, {at(longName, R)}, {}, false,
         QStringLiteral(" averyveryverylongaccountnamethatgoesonandon seen till here "), "#828385", false, false},
        {"group ack", 2, 1, {}, list({alice, bob}, R), false, QStringLiteral("Acknowledged by alice, bob"), "#3F4549", false, false},
        {"group ack over 100 bytes", 2, 1, {}, list(many, R), false, QStringLiteral("Acknowledged by 13 persons"), "#3F4549",
         false, false},
        {"unregistered reader", 2, 1, {at(ReaderNotRegistered(), R), at(bob, R)}, {}, false,
         QStringLiteral(" bob seen till here "), "#828385", false, false},
        {"only unregistered", 2, 1, {at(ReaderNotRegistered(), R)}, {}, false, QStringLiteral("Delivered"), "#C7C7C7", false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        zumi_test::LogCapture log;
        CMessageFromSelf bubble;
        // The bubble has no model index here, so its row has to be given by hand before the
        // markers are compared with it.
        bubble.markerPart->SetRowNumberForTesting(R);
        bubble.SetDeliveryState(r.delivery);
        bubble.SetMarkers({{"displayed", r.displayed}, {"acknowledged", r.acknowledged}}, r.priority, r.chatKind);
        // The delivery state is set on both sides of the markers: a state that arrives later must
        // not wipe out a "Seen" that is already shown.
        bubble.SetDeliveryState(r.delivery);
        EXPECT_EQ(bubble.labMessageMarker->text(), r.text);
        // The colour #404143 belongs to the rows whose text is empty, so for those the style sheet
        // is not checked.
        EXPECT_TRUE(bubble.labMessageMarker->styleSheet().contains(QStringLiteral("color:%1;").arg(QLatin1String(r.colour))) ||
                    (QLatin1String(r.colour) == QLatin1String("#404143")))
            << bubble.labMessageMarker->styleSheet().toStdString();
        EXPECT_EQ(!bubble.labSeen->isHidden(), r.seenIcon);
        EXPECT_EQ(!bubble.labDelivered->isHidden(), r.deliveredIcon);
        if (std::string(r.what) == "group three") {
            const QString tip = bubble.labMessageMarker->toolTip();
            EXPECT_TRUE(tip.startsWith(QStringLiteral("Seen up to this message<br/>alice (alice) ")));
            // A heading followed by one line per reader: three readers give three breaks.
            EXPECT_EQ(tip.count(QStringLiteral("<br/>")), 3);
        }
        // A reader that is left out is not dropped silently; the log has to say why.
        if (std::string(r.what).find("unregistered") != std::string::npos) {
            EXPECT_TRUE(log.Has("no registered identifier"));
        }
    }
}

// A parent widget that also is the send interface, so that a bubble below it can find it. Only
// resend requests are recorded; the other calls do nothing or return a fixed answer.
class ResendRecordingConversation : public QWidget, public ChatSendInterface {
public:
    bool HasPreviewItems() override { return false; }
    void SendPreviewItems() override {}
    void AddImagePreview(const QPixmap&, const std::string&) override {}
    void AddFilePreview(const std::string&) override {}
    void ShowReplyPreview(int, const std::string&, const std::string&, const std::string&) override {}
    void SendImage(const QPixmap&, const std::string&, std::string) override {}
    void SendFile(const std::string&, std::string) override {}
    void CancelFileUpload(int) override {}
    void ResendMessage(const QModelIndex& index) override { resent.push_back(index); }
    void scrollToBottom() override {}
    bool CanSendPriorityMessage() override { return true; }
    void SendText(const std::string&, const XMPP::ChatMessageMarkup&) override {}
    std::vector<QModelIndex> resent;
};

TEST_F(BubbleTest, DeliveryStatesDriveTheButtons) {
    struct Row {
        int state;
        bool resend;
        bool keepSize;
        const char* text;
    };
    // Only a failed message offers to send again, and only a delivered one keeps space for its
    // hover buttons. A message still being sent has neither.
    const Row rows[] = {{0, false, false, ""}, {1, false, true, "Delivered"}, {2, true, false, "!Not Delivered"},
                        {3, false, false, "Sending..."}};
    for (const auto& r : rows) {
        CMessageFromSelf bubble;
        bubble.SetDeliveryState(r.state);
        EXPECT_EQ(!bubble.btnResend->isHidden(), r.resend) << r.state;
        // The 22 px are held open before any button exists, so that the row does not shift when
        // the pointer enters.
        EXPECT_EQ(bubble.reactionWidget->minimumWidth(), r.keepSize ? 22 : 0) << r.state;
        EXPECT_EQ(bubble.labMessageMarker->text(), QString::fromUtf8(r.text));
        // The buttons come with the first hover; a failed message offers none.
        QEvent enter(QEvent::Enter);
        // The event goes straight to the container, with no real pointer involved. The two buttons
        // are created in answer to it, and the ASSERT stops the test before a null pointer is
        // used.
        QCoreApplication::sendEvent(bubble.msgContainer, &enter);
        ASSERT_TRUE(bubble.btnMore && bubble.btnReaction);
        // With this policy a hidden button still takes up its place in the layout; without it the
        // contents would move each time the button appears.
        EXPECT_EQ(bubble.btnMore->sizePolicy().retainSizeWhenHidden(), r.keepSize) << r.state;
        EXPECT_EQ(bubble.btnReaction->sizePolicy().retainSizeWhenHidden(), r.keepSize) << r.state;
        EXPECT_EQ(!bubble.btnMore->isHidden(), !r.resend) << r.state;
    }

    auto model = NewModel();
    Add(*model, me, "hello", "m1", At(2026, 3, 1, 10, 0), kDeliveryFailed);
    ResendRecordingConversation conversation;
    // A plain widget lies between the conversation and the bubble, so looking at the direct parent
    // alone would not find the interface. It also owns the bubble and, being declared later, is
    // destroyed before the conversation.
    QWidget middle(&conversation);
    auto* bubble = new CMessageFromSelf(&middle);
    // The message is addressed as the last row, whatever rows the model places before it.
    bubble->SetItemIndex(model->index(model->rowCount() - 1, 0), nullptr);
    bubble->SetDeliveryState(2);
    bubble->btnResend->click();
    ASSERT_EQ(conversation.resent.size(), 1u);
    EXPECT_EQ(conversation.resent[0].row(), model->rowCount() - 1);

    zumi_test::LogCapture log;
    // With no parent there is nobody to pass the request to; the click must do no more than log
    // it.
    CMessageFromSelf orphan;
    orphan.SetDeliveryState(2);
    orphan.btnResend->click();
    orphan.btnResend->click();
    // Logged once for the process, not once a click: a repeat of this case in the same process
    // finds it logged already.
    static bool loggedBefore = false;
    EXPECT_EQ(log.Count("no conversation above the bubble"), loggedBefore ? 0u : 1u);
    loggedBefore = true;
}

TEST_F(BubbleTest, ReactionsOrderedByCountThenArrival) {
    ReactionsBubbleWidget pill;
    pill.setReactions({});
    EXPECT_EQ(pill.Total(), 0);
    EXPECT_EQ(pill.sizeHint(), QSize(0, 0));
    // The empty string is ignored and a repeated emoji from one person counts each time. The one
    // bob lists first gets 1 from him and 2 from me, so 3; the one alice gives gets 2; the last
    // gets 1. That makes 6 in all and also sets the order.
    pill.setReactions({{alice, {"", "\xF0\x9F\x91\x8D"}}, {bob, {"\xE2\x9D\xA4", "\xF0\x9F\x91\x8D"}}, {me, {"\xE2\x9D\xA4", "\xE2\x9D\xA4", "\xF0\x9F\x98\x82"}}});
    EXPECT_EQ(pill.Total(), 6);
    EXPECT_EQ(pill.Emojis(), (QList<QString>{QString::fromUtf8("\xE2\x9D\xA4"), QString::fromUtf8("\xF0\x9F\x91\x8D"),
                                             QString::fromUtf8("\xF0\x9F\x98\x82")}));
    EXPECT_EQ(pill.Count(QString::fromUtf8("\xE2\x9D\xA4")), 3);
    // With one vote each, the emoji that arrived first stays in front; sorting by the text would
    // put "a" before "b".
    pill.setReactions({{alice, {"b"}}, {bob, {"a"}}});
    EXPECT_EQ(pill.Emojis(), (QList<QString>{QStringLiteral("b"), QStringLiteral("a")}));
    pill.setReactions({{alice, {"a"}}});
    QFont emoji;
    emoji.setPointSize(11);
    // The width is 10 of padding, the emoji at 11 points, a gap of 2 and the count in the widget's
    // own font. Two different fonts are measured, so neither can stand for the whole.
    EXPECT_EQ(pill.sizeHint().width(), 10 + QFontMetrics(emoji).horizontalAdvance(QStringLiteral("a")) + 2 +
                                           pill.fontMetrics().horizontalAdvance(QStringLiteral("1")));

    CMessageFromRemote bubble;
    bubble.SetReactions({{alice, {"a"}}});
    // These 20 px are the same that CalcRowExtraHeight adds for reactions. The two must agree, or
    // the row is too short or leaves a gap.
    EXPECT_EQ(bubble.reactionsSpacer->height(), 20);
    bubble.SetReactions({});
    EXPECT_EQ(bubble.reactionsSpacer->maximumHeight(), 0);
}

TEST_F(BubbleTest, PinMarkerAndSystemNotice) {
    PinnedBubbleWidget pin;
    // A marker that is not pinned asks for no space at all, so an ordinary row does not grow
    // because of it.
    EXPECT_EQ(pin.sizeHint(), QSize(0, 0));
    pin.setPinned(true);
    EXPECT_FALSE(pin.isHidden());
    EXPECT_NE(pin.sizeHint(), QSize(0, 0));
    pin.setPinned(false);
    EXPECT_TRUE(pin.isHidden());
    EXPECT_EQ(pin.sizeHint(), QSize(0, 0));

    // An empty notice still has its margins, 10 across and 14 down, which are also the amounts
    // taken off in the checks below.
    EXPECT_EQ(SystemMessage::sizeHintForText("", QRect(0, 0, 200, 20)), QSize(10, 14));
    const QSize two = SystemMessage::sizeHintForText("one\n\ntwo", QRect(0, 0, 400, 20));
    const QSize one = SystemMessage::sizeHintForText("one", QRect(0, 0, 400, 20));
    // Empty lines are dropped: the text has three lines when split but measures as two. The 14 px
    // margin is counted once per notice, so it is removed before the heights are compared.
    EXPECT_EQ(two.height() - 14, 2 * (one.height() - 14));
    // A 110-pixel row lays out at 100 pixels: a long text wraps within it.
    const QSize narrow = SystemMessage::sizeHintForText(std::string(200, 'x'), QRect(0, 0, 110, 20));
    EXPECT_LE(narrow.width(), 110);
    EXPECT_GT(narrow.height(), one.height());

    CMessageFromRemote bubble;
    bubble.SetPinned(true);
    EXPECT_FALSE(bubble.pinnedSpacer->isHidden());
    bubble.SetPinned(false);
    // The spacer is hidden along with the marker, otherwise an unpinned row would keep the gap.
    EXPECT_TRUE(bubble.pinnedSpacer->isHidden());
}

TEST_F(BubbleTest, FileCardStatesAndSizes) {
    struct SizeRow {
        int64_t bytes;
        const char* text;
    };
    // Units are steps of 1024. Kilobytes are rounded to whole numbers, so 1600 / 1024 = 1.56 reads
    // 2KB, while 1572864 bytes are exactly 1.5 megabytes and keep the decimal.
    const SizeRow sizes[] = {{500, "500B"}, {1600, "2KB"}, {1572864, "1.5MB"}, {1073741824, "1GB"},
                             {5368709120LL, "5GB"}, {0, "0B"}};
    for (const auto& s : sizes) EXPECT_EQ(FormatChatFileSize(s.bytes), QLatin1String(s.text));

    CMessageFromRemote bubble;
    bubble.SetContentKind(3);
    bubble.SetFileInfo("https://files.example.com/big", "", "big.iso", "ISO", 5368709120LL, "/nonexistent/big.iso");
    // This size does not fit in 32 bits, so it shows that the value stays 64 bits wide all the way
    // from the call to the label.
    EXPECT_EQ(bubble.contentFilePart->FileSize(), 5368709120LL);
    EXPECT_EQ(bubble.contentFile->labFileSize->text(), QStringLiteral("5GB"));
    struct StateRow {
        FileContentState state;
        bool open, download, progress;
    };
    // Each state shows just one of the three: open, download or progress. The local path does not
    // exist, which is what turns a downloaded file back into one to download.
    const StateRow states[] = {{kFileNotDownloaded, false, true, false}, {kFileDownloading, false, false, true},
                               {kFileDownloaded, false, true, false},  // the local file is gone
                               {kFileUploading, false, false, true},    {kFileUploaded, true, false, false}};
    for (const auto& s : states) {
        bubble.SetFileContentState(s.state);
        EXPECT_EQ(!bubble.contentFile->btnOpen->isHidden(), s.open) << s.state;
        EXPECT_EQ(!bubble.contentFile->btnDownload->isHidden(), s.download) << s.state;
        EXPECT_EQ(!bubble.contentFile->progressBar->isHidden(), s.progress) << s.state;
    }
    CMessageFromSelf self;
    self.SetContentKind(3);
    // On a file message the upload percentage goes to the card's own bar.
    self.SetUploadPercentage(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(self.contentFile->progressBar->value(), 50);

    // A card driven from another thread is written on its own thread.
    CImageWidget card;
    // Both calls are made off the thread that owns the widget, so the card has to pass them on to
    // its own thread.
    std::thread worker([&card] {
        card.SetProgressVisible(true);
        card.SetProgress(70);
    });
    worker.join();
    // The worker has finished, yet nothing has changed: the updates wait in the event queue until
    // the next line lets them run.
    EXPECT_FALSE(card.ProgressVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(card.ProgressVisible());
    EXPECT_EQ(card.Progress(), 70);
}

// A received file's card draws its buttons as buttons: each one in each state a light face with
// its label on it, never a dark block (the card's clear background on the buttons' bevel painted
// them black, their labels black on black).
TEST_F(BubbleTest, FileCardButtonsShowTheirLabels) {
    // The downloading card joins a download: one of a fetcher of this case's own that starts
    // only after the case, so the card stays in each state as the case set it, whenever the
    // file's host name fails to resolve (at once, once the process's first downloads no longer
    // wait).
    CChatContentFetcher::Options options;
    options.startDelay = std::chrono::minutes(10);
    // Undoes the setup in its destructor, so it also happens when an ASSERT leaves the test early.
    // It is declared before the bubble and therefore goes after it, and it removes the fetcher
    // from use before stopping it.
    struct OwnFetcher {
        std::shared_ptr<CChatContentFetcher> fetcher;
        ~OwnFetcher() {
            SetChatPictureFetcherForTesting(nullptr);
            fetcher->Stop();
        }
    } own{std::make_shared<CChatContentFetcher>(options)};
    SetChatPictureFetcherForTesting(own.fetcher);
    CMessageFromRemote bubble;
    bubble.SetContentKind(3);
    bubble.SetFileInfo("https://files.example.com/notes", "", "notes.txt", "TXT", 2048, "/nonexistent/notes.txt");
    bubble.resize(400, 200);
    bubble.show();
    // A state together with the buttons that are visible in it; between them the three rows cover
    // five buttons.
    struct Row {
        FileContentState state;
        std::vector<QPushButton*> buttons;
    };
    CFileWidget* card = bubble.contentFile;
    const Row rows[] = {{kFileNotDownloaded, {card->btnDownload, card->btnDownloadAs}},
                        {kFileDownloading, {card->btnCancel}},
                        {kFileUploaded, {card->btnOpenFolder, card->btnOpen}}};
    // Weighted brightness from 0 for black to 255 for white: the three weights add up to 1000.
    const auto luminance = [](QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; };
    for (const Row& row : rows) {
        bubble.SetFileContentState(row.state);
        QCoreApplication::processEvents();
        for (QPushButton* b : row.buttons) {
            SCOPED_TRACE(b->text().toStdString());
            ASSERT_TRUE(b->isVisible());
            const QImage shot = b->grab().toImage();
            ASSERT_FALSE(shot.isNull());
            std::map<QRgb, int> counts;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
            // The most frequent colour is taken as the button's face, since the label covers far
            // less of it than the background does.
            const QRgb face = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                  return a.second < b.second;
                              })->first;
            EXPECT_GT(luminance(face), 160) << "the button's face is dark: " << QColor(face).name().toStdString();
            int label = 0;
            // Counts the pixels whose brightness is more than 100 away from the face in either
            // direction. A label in nearly the same colour as its button therefore counts as
            // missing.
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) label += std::abs(luminance(shot.pixel(x, y)) - luminance(face)) > 100;
            EXPECT_GT(label, 15) << "no label drawn on " << QColor(face).name().toStdString();
        }
    }
}

// A transfer's bar fills in its own colour from the left as the percentage grows, whatever
// the card's clear background: at 0 % nothing of it is filled.
TEST_F(BubbleTest, FileCardProgressBarFillsInItsColour) {
    CFileWidget card;
    card.resize(584, 141);
    card.show();
    card.SetFileContentState(kFileDownloading);
    const QColor fill("#6BC9E1");
    // Sets the percentage and then counts the pixels of exactly the fill colour along the bar's
    // middle line, left and right of the centre. Two pixels at each end are left out to keep the
    // border from counting.
    const auto filled = [&](int percent) {
        card.SetLoadingPercentage(percent);
        QCoreApplication::processEvents();
        EXPECT_EQ(card.progressBar->value(), percent);
        const QImage shot = card.progressBar->grab().toImage();
        int left = 0, right = 0;
        const int y = shot.height() / 2;
        for (int x = 2; x < shot.width() - 2; ++x)
            if (QColor(shot.pixel(x, y)).name() == fill.name()) ++(x < shot.width() / 2 ? left : right);
        return std::make_pair(left, right);
    };
    const auto none = filled(0);
    EXPECT_EQ(none.first + none.second, 0);
    const auto half = filled(50);
    // At 50 % the filled part must cover more than a quarter of the bar, all of it in the left
    // half. One pixel in the right half would mean filling from the wrong side or too far.
    EXPECT_GT(half.first, card.progressBar->width() / 4);
    EXPECT_EQ(half.second, 0);
}

// The name on a file card's tip reads as the sender named the file. A tip is drawn as markup
// only when it looks like markup (as Qt's tip label decides); either way the user sees the name.
TEST_F(BubbleTest, FileCardTipShowsTheNameAsWritten) {
    // Renders a tip the way Qt would and returns what the user reads: as markup if Qt takes it for
    // markup, otherwise as plain text.
    const auto shown = [](const QString& tip) {
        QTextDocument page;
        if (Qt::mightBeRichText(tip))
            page.setHtml(tip);
        else
            page.setPlainText(tip);
        return page.toPlainText().toStdString();
    };
    // The names cover an ordinary one, a lone ampersand, one that already contains an entity and
    // one made of tags. The third must read a&lt;b.txt and not a<b.txt, so escaping has to depend
    // on how the tip will be drawn.
    for (const char* name : {"report.pdf", "Q&A notes.pdf", "a&lt;b.txt", "<b>bold</b> <img src=x>.txt"}) {
        SCOPED_TRACE(name);
        CFileWidget card;
        card.resize(584, 141);
        card.SetFileInfo(name, "pdf", 1600);
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(card.labFilename->toolTip()), name);
    }
}

// A list view that also answers for the selection across messages. The test writes the public
// field, and a bubble given this view reads it through the interface.
class SelectingView : public QListView, public ChatContentSelectionModelInterface {
public:
    ChatContentSelection GetContentSelection() const override { return selection; }
    ChatContentSelection selection;
};

TEST_F(BubbleTest, SelectionPaintedAcrossBubbles) {
    QStandardItemModel rows(10, 1);
    SelectingView view;
    view.setModel(&rows);
    std::vector<std::unique_ptr<CMessageFromRemote>> bubbles;
    for (int i = 0; i < 10; ++i) {
        bubbles.push_back(std::make_unique<CMessageFromRemote>());
        bubbles.back()->SetContentKind(1);
        bubbles.back()->SetContentText(ConvertToHtml("abcdefghij", {}, false, false));
    }
    // Reads the selection back from the bubble's own text cursor, so it checks what the box really
    // marks.
    auto selected = [&](int row) { return bubbles[size_t(row)]->ContentText()->textCursor().selectedText(); };
    struct Row {
        int startRow, startPos, endRow, endPos;
        std::vector<QString> expected;  // rows 2 to 7
    };
    // A selection from row 3, position 5 to row 6, position 2 marks the end of row 3, rows 4 and 5
    // whole and two letters of row 6; dragged the other way it gives the same. Position 99 lies
    // beyond the ten letters of its row and must do no harm. Within a single row both positions
    // apply, so 2 to 6 gives "cdef".
    const Row cases[] = {
        {3, 5, 6, 2, {"", "fghij", "abcdefghij", "abcdefghij", "ab", ""}},
        {6, 2, 3, 5, {"", "fghij", "abcdefghij", "abcdefghij", "ab", ""}},
        {0, 0, 9, 99, {"abcdefghij", "abcdefghij", "abcdefghij", "abcdefghij", "abcdefghij", "abcdefghij"}},
        {4, 2, 4, 6, {"", "", "cdef", "", "", ""}},
    };
    for (const auto& c : cases) {
        view.selection = {rows.index(c.startRow, 0), c.startPos, rows.index(c.endRow, 0), c.endPos};
        for (int i = 0; i < 10; ++i) {
            // Marking text on behalf of the view must not be reported as a selection made by the
            // user, since that report could change the very selection being painted.
            QSignalSpy reported(bubbles[size_t(i)]->ContentText(), &QTextEdit::selectionChanged);
            // Assigning the index is what paints the selection. The bubbles are kept between the
            // cases, so marks from the case before must also be cleared.
            bubbles[size_t(i)]->SetItemIndex(rows.index(i, 0), &view);
            EXPECT_EQ(reported.count(), 0);
        }
        for (int i = 2; i < 8; ++i) EXPECT_EQ(selected(i), c.expected[size_t(i - 2)]) << c.startRow << " row " << i;
    }
}

TEST_F(BubbleTest, TypingTextTable) {
    struct Row {
        QStringList names;
        QString text;
    };
    const QString longName(150, QLatin1Char('n'));
    // A single name is shown whole even at 150 characters. Six names of 20 characters are too long
    // together and become a count.
    const Row rows[] = {
        {{}, QString()},
        {{QStringLiteral("alice")}, QStringLiteral("alice typing...")},
        {{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")}, QStringLiteral("alice, bob, carol typing...")},
        {{longName}, longName + QStringLiteral(" typing...")},
        {QStringList(6, QString(20, QLatin1Char('x'))), QStringLiteral("6 persons typing...")},
    };
    for (const auto& r : rows) EXPECT_EQ(ChatStateDisplay::TypingText(r.names), r.text);
    ChatStateData row(ItemKey{});
    // Only entries with state 2 are listed as typing, so carol with state 1 is left out. The names
    // come out in alphabetical order although bob was entered first.
    row.states["bob"] = {2, {}};
    row.states["alice"] = {2, {}};
    row.states["carol"] = {1, {}};
    ChatStateDisplay widget;
    widget.Update(row);
    EXPECT_EQ(widget.labChatState->text(), QStringLiteral("alice, bob typing..."));
    EXPECT_EQ(widget.labChatState->textFormat(), Qt::PlainText);
    // In a web session account names are never shown: the signed-in account reads "Me",
    // another account the unknown-user name.
    ZumiRuntimeSettings::Instance().webSession = true;
    ChatStateData own(ItemKey{});
    own.states[me.account_name()] = {2, {}};
    own.states["nobody"] = {2, {}};
    widget.Update(own);
    EXPECT_EQ(widget.labChatState->text().toStdString(), "Me, Zumi User typing...");
}

}  // namespace

namespace {

// One long word without a place to break is laid out in a time that grows with its length, as
// a text of the same size with spaces is (it grew with the square: 200 KB took seconds); a
// text of words still wraps between them.
TEST_F(BubbleTest, ALongWordWithoutABreakIsLaidOutInLinearTime) {
    struct Case {
        const char* what;
        QString text;
        QTextOption::WrapMode mode;
    };
    // The limit lies between the second and third rows: a run of 1000 letters still wraps at
    // words, one of 1001 wraps anywhere. What counts is the longest run and not the whole length,
    // so 200000 letters with a space in every eighth place stay with word wrapping, and a short
    // word before a long run does not help.
    const Case cases[] = {
        {"words", QStringLiteral("hello world, how are you"), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"a run of 1000", QString(1000, QLatin1Char('w')), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"a run of 1001", QString(1001, QLatin1Char('w')), QTextOption::WrapAnywhere},
        {"200 KB of words", QString(200000, QLatin1Char('w')).replace(QStringLiteral("wwwwwwww"), QStringLiteral("wwwwwww ")),
         QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"a long run after words", QStringLiteral("see ") + QString(5000, QLatin1Char('x')), QTextOption::WrapAnywhere},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatWrapModeFor(c.text), c.mode) << c.what;

    // Measured through the size computation and the bubble that shows it; each the quickest of
    // three, so a busy machine's pauses do not count.
    const auto layOut = [](const std::string& text) {
        // The conversion is done once and outside the timer, so only measuring, filling and
        // drawing count.
        const std::string html = ConvertToHtml(text, {}, true, false);
        qint64 best = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            // The view and the bubble are new in each round, so no round profits from a layout
            // that an earlier one left in its widgets.
            QWidget view;
            int quote = 0;
            CalcBubbleSize(html, &view, 600, false, 0, "", "", &quote);
            CMessageFromRemote bubble;
            bubble.resize(600, 300);
            bubble.SetContentKind(1);
            bubble.SetContentText(html);
            bubble.show();
            (void)bubble.grab();
            best = std::min(best, t.elapsed());
        }
        return best;
    };
    std::string spaced(200000, 'w');
    // Puts a space at positions 7, 15, 23 and so on, which gives words of seven letters and
    // exactly the same length as the unbroken text.
    for (size_t i = 7; i < spaced.size(); i += 8) spaced[i] = ' ';
    const qint64 words = layOut(spaced);
    const qint64 word = layOut(std::string(200000, 'w'));
    // The unbroken word may take eight times as long as the words. The reference counts as at
    // least 5 ms, so the bound never falls below 40 ms and a very fast run cannot make it too
    // strict; growth with the square of the length would go far past it.
    EXPECT_LT(word, 8 * std::max<qint64>(words, 5)) << word << " ms against " << words << " ms";
}

}  // namespace
