// Pictures of a conversation fetched from the HTTPS test server into the bubbles of the real
// view: the row takes the picture's size, the view keeps its bottom, one download serves two
// bubbles, a refused picture keeps the placeholder, and a bubble gone before its picture
// arrives is never touched. Files download, resume, cancel and open.
// Widgets, so not among the thread-sanitised suites: Qt's own threads behind a shown window
// are not instrumented there.
#include <QPixmapCache>
#include <QScrollBar>
#include <QThread>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatSaveDialog.h"
#include "Windows/Chat/Transfer/ChatTransferTestSupport.h"
#include "Windows/main/ImageViewer.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

// The checksum that closes a PNG chunk: CRC-32 in its reflected form, worked out bit by bit
// without a table. The register starts as all ones and is inverted at the end. With either step
// left out the sum would be wrong, and a reader could refuse the picture for its checksum instead
// of for its size.
uint32_t ConversationPicturesCrc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    // The byte is taken as unsigned: a signed char such as 0x89 would be sign-extended and would
    // flip the upper 24 bits of the register as well.
    for (unsigned char c : bytes) {
        crc ^= c;
        // 0u - (crc & 1u) is a mask without a branch: a low bit of 1 gives 0xFFFFFFFF and lets the
        // polynomial through, a low bit of 0 gives 0 and leaves just the shift.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims w x h and which carries no picture data.
std::string ConversationPicturesHeaderOnly(uint32_t w, uint32_t h) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](std::string& out, uint32_t v) {
        // PNG numbers are big-endian, so the highest byte goes out first: 20000 is 0x4E20 and
        // becomes 00 00 4E 20.
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    std::string chunk = "IHDR";
    be32(chunk, w);
    be32(chunk, h);
    // The length is given because these bytes contain zeros: built from the bare literal, the
    // string would end before the first of them and the header would be three bytes short.
    chunk += std::string("\x08\x02\x00\x00\x00", 5);
    // The length field counts the data alone, 4 + 4 + 5 = 13 bytes, without the four letters of
    // the type. The checksum below does cover the type, which is why the letters are part of
    // chunk.
    be32(png, 13);
    png += chunk;
    be32(png, ConversationPicturesCrc(chunk));
    return png;
}

// Puts one fetcher behind the pictures of all views in a test, so that a test can ask that fetcher
// when its downloads are over. The server, the gate that holds answers back and the test folders
// come from the base fixture.
class ConversationPicturesTest : public chat_test::TransferFixture {
protected:
    // Runs before the first test object of the suite is made, and Qt needs its application object
    // before any widget is built. The derived file suite inherits this function and gets its own
    // run of it.
    static void SetUpTestSuite() { TestApp(); }
    void SetUp() override {
        chat_test::TransferFixture::SetUp();
        UID::SetMyself(UID("me", "example.com", "desk"));
        SetChatPictureFetcherForTesting(fetcher);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp. The fetcher hook and the own identity are global
        // and outlive the test object, so leaving them set would carry this test's state into the
        // next one.
        SetChatPictureFetcherForTesting(nullptr);
        UID::SetMyself(UID());
        chat_test::TransferFixture::TearDown();
    }

    // 40 text rows, then one picture row per URL.
    std::unique_ptr<ChatMessageListModel> Conversation(const std::vector<std::string>& urls) {
        auto model = std::make_unique<ChatMessageListModel>();
        // Fixed times keep the order of rows independent of the clock. Text rows are a minute
        // apart, so the last (i = 39) stands at 9:39, and the first picture, 3600 s after the
        // start, at 10:00. The pictures are therefore the bottom rows.
        const QDateTime t0(QDate(2024, 3, 5), QTime(9, 0));
        const UIDBare alice("alice", "example.com");
        for (int i = 0; i < 40; ++i) {
            const MessageContent text = TextContent{"line " + std::to_string(i)};
            model->InsertOrUpdateMessage(alice, &text, "t" + std::to_string(i), t0.addSecs(60LL * i), 0, {}, false);
        }
        int n = 0;
        for (const auto& url : urls) {
            const MessageContent picture = ImageContent{"", url};
            // The ids p0, p1 and so on follow the order of the URLs; the tests find their rows by
            // these names.
            model->InsertOrUpdateMessage(alice, &picture, "p" + std::to_string(n), t0.addSecs(3600 + 60LL * n), 0, {},
                                         false);
            ++n;
        }
        return model;
    }
    // Handling one event may post others, such as a new layout after a row has grown, so a single
    // pass is not enough. repaint() paints at once, where update() would only queue the painting
    // for a later pass.
    static void Settle(ChatDisplayBox& view) {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            view.viewport()->repaint();
        }
    }
    // Gives null when the row is not a picture. Callers use the result unchecked, so the id must
    // belong to a picture row of the model; an unknown id would ask for row -1.
    static std::shared_ptr<ImageMessageData> PictureRow(ChatMessageListModel& model, const std::string& id) {
        return std::dynamic_pointer_cast<ImageMessageData>(model.MessageAt(model.IndexOfMessage(id).row()));
    }
    // Processes events until the condition holds, at most 60 s.
    template <class F>
    static bool Until(ChatDisplayBox& view, F&& condition) {
        // A steady clock, so that setting the system time during the test neither shortens nor
        // stretches the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The condition is looked at before the deadline, so one that already holds returns
        // without waiting, and one met during the last pause still counts.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Settle(view);
            // Gives the download and server threads 5 ms between looks instead of spinning, and
            // goes on handling events meanwhile.
            QTest::qWait(5);
        }
        return true;
    }

    // Made anew with each test object, so ActiveCount() speaks of this test's downloads. The
    // initialiser runs once the base fixture is constructed but before SetUp, so FetcherOptions()
    // can rely on no more than the base constructor.
    std::shared_ptr<CChatContentFetcher> fetcher = std::make_shared<CChatContentFetcher>(FetcherOptions());
};

TEST_F(ConversationPicturesTest, PictureGrowsItsRowAndTheViewStaysAtTheBottom) {
    server.Route("GET", "/v1/assets/pic", zumitest::TestResponse{200, {{"Content-Type", "image/png"}},
                                                                chat_test::PngBytes(400, 300)});
    const std::string url = server.Url("/v1/assets/pic");
    auto model = Conversation({url, url});
    ChatDisplayBox view;
    view.resize(600, 500);
    view.setModel(model.get());
    view.show();
    // The view has to stand at the bottom before the picture arrives: the scroll bar check below
    // is about keeping that place while the rows grow.
    view.scrollToBottom();
    Settle(view);
    ASSERT_TRUE(Until(view, [&] { return PictureRow(*model, "p1")->width == 400; }));
    EXPECT_EQ(PictureRow(*model, "p1")->height, 300);
    Settle(view);
    // The taller rows raise the maximum of the bar. A view that merely kept its old value would
    // now stand above the end.
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    auto* bubble = qobject_cast<CMessageBubble*>(view.indexWidget(model->IndexOfMessage("p1")));
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->GetImageSize(), QSize(400, 300));
    // Both bubbles of the URL: one request.
    ASSERT_TRUE(Until(view, [&] { return PictureRow(*model, "p0")->width == 400; }));
    size_t requests = 0;
    // The comparison adds 0 or 1, so this counts the requests for this path and passes over others
    // the server may have had.
    for (const auto& r : server.Requests()) requests += r.Path() == "/v1/assets/pic";
    EXPECT_EQ(requests, 1U);
}

TEST_F(ConversationPicturesTest, RefusedPicturesKeepThePlaceholder) {
    // The body is a std::string because the header holds zero bytes, at which a plain C string
    // would end.
    struct Case {
        const char* path;
        std::string body;
    };
    // The two are extreme in different ways: 20000 x 20000 is 400 million pixels, some 1.6 GB at
    // four bytes each, while 20000000 x 1 has a twentieth of that area but one enormous side. A
    // check of the area alone could let the second pass.
    const std::vector<Case> cases = {
        {"/v1/assets/huge", ConversationPicturesHeaderOnly(20000, 20000)},
        {"/v1/assets/long", ConversationPicturesHeaderOnly(20000000, 1)},
    };
    std::vector<std::string> urls;
    for (const auto& c : cases) {
        server.Route("GET", c.path, zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, c.body});
        urls.push_back(server.Url(c.path));
    }
    auto model = Conversation(urls);
    ChatDisplayBox view;
    view.resize(600, 900);
    view.setModel(model.get());
    view.show();
    view.scrollToBottom();
    Settle(view);
    // Both halves are needed. ActiveCount() is also 0 before any download has begun, and the
    // number of requests alone does not say that the answers have been dealt with.
    ASSERT_TRUE(Until(view, [&] { return server.Requests().size() >= cases.size() && fetcher->ActiveCount() == 0; }));
    Settle(view);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        const auto row = PictureRow(*model, "p" + std::to_string(i));
        // 100 x 100 is the placeholder's size; a row that believed the header would have taken
        // 20000 here.
        EXPECT_EQ(row->width, 100);
        EXPECT_EQ(row->height, 100);
        auto* bubble = qobject_cast<CMessageBubble*>(view.indexWidget(model->IndexOfMessage("p" + std::to_string(i))));
        // indexWidget() gives null for a row without a bubble at the moment. The row's own size
        // has been checked by then, so such a case loses just the check of the bubble.
        if (bubble) {
            EXPECT_EQ(bubble->GetImageSize(), QSize(0, 0));
        }
    }
}

// The bubble is closed while its picture is on the way: the answer finds nobody to touch.
TEST_F(ConversationPicturesTest, BubbleGoneBeforeThePictureArrives) {
    RouteHeld("/v1/assets/slow", chat_test::PngBytes(320, 200));
    auto model = Conversation({server.Url("/v1/assets/slow")});
    {
        // The view lives in a block of its own so that it and its bubbles are destroyed at the
        // closing brace, while the model lives on for the last check.
        ChatDisplayBox view;
        view.resize(600, 500);
        view.setModel(model.get());
        view.show();
        view.scrollToBottom();
        Settle(view);
        // Waits until the request is held in the server. Closing the view earlier could mean that
        // no picture was ever on its way.
        ASSERT_TRUE(gate.WaitEntered(1));
    }
    gate.ReleaseAll();
    ASSERT_TRUE(chat_test::Eventually([&] { return fetcher->ActiveCount() == 0; }));
    // A result may still be queued for the GUI thread when the count drops to 0. These passes
    // deliver it inside the test, where touching the dead bubble would show.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(PictureRow(*model, "p0")->width, 100);
}


// A click on a picture opens the viewer with the cached picture; once the cache has let it
// go, the viewer starts with the card's picture and shows the one fetched again.
TEST_F(ConversationPicturesTest, PictureClickOpensTheViewer) {
    // Atomic because the route counts while the server answers and the test reads the count from
    // its own thread.
    std::atomic<int> served{0};
    server.Route("GET", "/v1/assets/view", [&](const zumitest::TestRequest&) {
        // served++ yields the old value, so the first request gets 400 x 300 and each later one
        // 800 x 600. The size of a picture therefore tells which download it came from.
        const bool first = served++ == 0;
        return zumitest::TestResponse{200, {{"Content-Type", "image/png"}},
                                      first ? chat_test::PngBytes(400, 300) : chat_test::PngBytes(800, 600)};
    });
    auto model = Conversation({server.Url("/v1/assets/view")});
    ChatDisplayBox view;
    view.resize(600, 500);
    view.setModel(model.get());
    view.show();
    view.scrollToBottom();
    Settle(view);
    ASSERT_TRUE(Until(view, [&] { return PictureRow(*model, "p0")->width == 400; }));
    Settle(view);
    auto* bubble = qobject_cast<CMessageBubble*>(view.indexWidget(model->IndexOfMessage("p0")));
    ASSERT_NE(bubble, nullptr);
    QTest::mouseClick(bubble->contentImg, Qt::LeftButton);
    // A QPointer turns null by itself when the viewer is destroyed, so the test never holds a
    // dangling pointer.
    QPointer<ImageViewer> first = bubble->contentImagePart->Viewer();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->windowTitle(), "Zumi Image Viewer");
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->CurrentImage().size(), QSize(400, 300));
    EXPECT_EQ(served.load(), 1);

    // Gone from memory and from disk: the viewer fetches the picture again.
    QPixmapCache::clear();
    // Memory and disk have to be emptied together: a copy left in either could answer the click,
    // and the second request would not come.
    std::filesystem::remove_all(ImagesFolder());
    QTest::mouseClick(bubble->contentImg, Qt::LeftButton);
    QPointer<ImageViewer> second = bubble->contentImagePart->Viewer();
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(second, first);
    EXPECT_EQ(second->CurrentImage().size(), QSize(400, 300));
    // The wait handles events, during which the viewer could close and be deleted; the first
    // operand keeps the condition from using it then.
    ASSERT_TRUE(Until(view, [&] { return second && second->CurrentImage().size() == QSize(800, 600); }));
    EXPECT_EQ(served.load(), 2);
    delete first.data();
    delete second.data();
}

// Bombs and broken pictures: the header is read first and the picture refused before any
// decoding; a JPEG cut short in its header is refused, one cut in its data shows what arrived.
TEST_F(ConversationPicturesTest, TruncatedJpegs) {
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(QColor(10, 200, 30));
    const QByteArray jpeg = chat_test::EncodeImage(photo, "jpeg", 90);
    // Guards the two cuts below: 100 bytes must be a small part of the file, and half of it must
    // be far more than that.
    ASSERT_GT(jpeg.size(), 1000);
    struct Case {
        const char* path;
        QByteArray body;
        QSize row;
    };
    // The picture's size stands in the JPEG's header. Half of the data is therefore enough to give
    // the row its full 400 x 300, while 100 bytes end before the size can be relied on and the row
    // keeps its 100 x 100.
    const std::vector<Case> cases = {
        {"/v1/assets/cut-header", jpeg.left(100), QSize(100, 100)},
        {"/v1/assets/cut-data", jpeg.left(jpeg.size() / 2), QSize(400, 300)},
    };
    std::vector<std::string> urls;
    for (const auto& c : cases) {
        server.Route("GET", c.path, zumitest::TestResponse{200, {{"Content-Type", "image/jpeg"}}, c.body.toStdString()});
        urls.push_back(server.Url(c.path));
    }
    auto model = Conversation(urls);
    ChatDisplayBox view;
    view.resize(600, 900);
    view.setModel(model.get());
    view.show();
    view.scrollToBottom();
    Settle(view);
    ASSERT_TRUE(Until(view, [&] { return server.Requests().size() >= cases.size() && fetcher->ActiveCount() == 0; }));
    for (int i = 0; i < 5; ++i) Settle(view);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        const auto row = PictureRow(*model, "p" + std::to_string(i));
        EXPECT_EQ(QSize(row->width, row->height), cases[i].row);
    }
}
}  // namespace

namespace {

// Takes the identity and the fetcher set-up from the picture suite and puts file cards in place of
// pictures. Tests emit the signals of a card themselves, which stands for pressing its buttons.
class ConversationFilesTest : public ConversationPicturesTest {
protected:
    // One file row per (url, name), after a few text rows.
    std::unique_ptr<ChatMessageListModel> Files(const std::vector<std::pair<std::string, std::string>>& files) {
        auto model = std::make_unique<ChatMessageListModel>();
        const QDateTime t0(QDate(2024, 3, 5), QTime(9, 0));
        const UIDBare alice("alice", "example.com");
        int n = 0;
        for (const auto& [url, name] : files) {
            // The 5 equals the length of the short bodies served in these tests, such as "first"
            // or "12345", and the checks of the size on disk expect the same number.
            const MessageContent file = FileContent{"", FileMessageData{url, name, "application/pdf", 5, "", 0}};
            model->InsertOrUpdateMessage(alice, &file, "f" + std::to_string(n), t0.addSecs(60LL * n), 0, {}, false);
            ++n;
        }
        return model;
    }
    static std::shared_ptr<FileMessageData> FileRow(ChatMessageListModel& model, const std::string& id) {
        return std::dynamic_pointer_cast<FileMessageData>(model.MessageAt(model.IndexOfMessage(id).row()));
    }
    // Null when the row has no bubble or the bubble holds no file card. The card belongs to its
    // bubble, so it is asked for again after anything that may rebuild the bubbles.
    static CFileWidget* Card(ChatDisplayBox& view, ChatMessageListModel& model, const std::string& id) {
        auto* bubble = qobject_cast<CMessageBubble*>(view.indexWidget(model.IndexOfMessage(id)));
        return bubble ? bubble->contentFile : nullptr;
    }
    // The view keeps a plain pointer to the model and does not own it, so a test must declare the
    // model first. Returning the view by unique_ptr lets a test drop it and open another on the
    // same model.
    std::unique_ptr<ChatDisplayBox> Show(ChatMessageListModel& model) {
        auto view = std::make_unique<ChatDisplayBox>();
        view->resize(600, 700);
        view->setModel(&model);
        view->show();
        Settle(*view);
        return view;
    }
};

// Two files of one name from different addresses land in two files; open and show in folder
// get the downloaded path.
TEST_F(ConversationFilesTest, DownloadsKeepTheirOwnNamesAndOpen) {
    server.Route("GET", "/v1/assets/one", zumitest::TestResponse{200, {{"Content-Type", "application/pdf"}}, "first"});
    server.Route("GET", "/v1/assets/two", zumitest::TestResponse{200, {{"Content-Type", "application/pdf"}}, "secnd"});
    auto model = Files({{server.Url("/v1/assets/one"), "a.pdf"}, {server.Url("/v1/assets/two"), "a.pdf"}});
    auto view = Show(*model);
    for (const char* id : {"f0", "f1"}) {
        CFileWidget* card = Card(*view, *model, id);
        ASSERT_NE(card, nullptr) << id;
        emit card->OnBtnDownload();
    }
    ASSERT_TRUE(Until(*view, [&] {
        return FileRow(*model, "f0")->contentState == kFileDownloaded &&
               FileRow(*model, "f1")->contentState == kFileDownloaded;
    }));
    const std::string a = FileRow(*model, "f0")->localPath;
    const std::string b = FileRow(*model, "f1")->localPath;
    EXPECT_NE(a, b);
    for (const std::string& path : {a, b}) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(downloads));
        EXPECT_EQ(std::filesystem::file_size(path), 5U);
    }
    // The desktop is asked from a worker: asking the file manager may take seconds.
    std::mutex lock;
    std::vector<std::string> opened, shown;
    bool onGuiThread = false;
    const auto record = [&](std::vector<std::string>& into, const std::string& p) {
        std::lock_guard<std::mutex> g(lock);
        into.push_back(p);
        // The flag stays set once one call has run on the GUI thread, so a later call on a worker
        // cannot hide it.
        onGuiThread = onGuiThread || QThread::currentThread() == qApp->thread();
        return true;
    };
    SetChatFileOpeners({[&](const std::string& p) { return record(opened, p); },
                        [&](const std::string& p) { return record(shown, p); }});
    emit Card(*view, *model, "f0")->OnBtnOpen();
    emit Card(*view, *model, "f1")->OnBtnOpenFolder();
    // EXPECT and not ASSERT: a failed ASSERT would return before the openers are reset, and they
    // hold references to locals of this test.
    EXPECT_TRUE(Until(*view, [&] {
        std::lock_guard<std::mutex> g(lock);
        return opened.size() == 1 && shown.size() == 1;
    }));
    SetChatFileOpeners({});
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(opened, std::vector<std::string>{a});
    EXPECT_EQ(shown, std::vector<std::string>{b});
    EXPECT_FALSE(onGuiThread);
}

// A download outlives its bubble: the bubble made again joins it; cancel stops waiting.
TEST_F(ConversationFilesTest, DownloadResumesInANewBubbleAndCancels) {
    RouteHeld("/v1/assets/held", "12345", "application/pdf");
    RouteHeld("/v1/assets/dropped", "12345", "application/pdf");
    auto model = Files({{server.Url("/v1/assets/held"), "held.pdf"}, {server.Url("/v1/assets/dropped"), "d.pdf"}});
    {
        auto view = Show(*model);
        emit Card(*view, *model, "f0")->OnBtnDownload();
        emit Card(*view, *model, "f1")->OnBtnDownload();
        // A layout refreshes every bubble from its row: the clicks must already be in the rows.
        view->doItemsLayout();
        // Both requests must be held in the server before the cancel, so that it meets a transfer
        // under way and not one still to start.
        ASSERT_TRUE(gate.WaitEntered(2));
        Settle(*view);
        EXPECT_EQ(FileRow(*model, "f0")->contentState, kFileDownloading);
        EXPECT_EQ(FileRow(*model, "f1")->contentState, kFileDownloading);
        emit Card(*view, *model, "f1")->OnBtnCancel();
        Settle(*view);
        EXPECT_EQ(FileRow(*model, "f1")->contentState, kFileNotDownloaded);
    }
    auto view = Show(*model);
    // The answers are let go after the second view exists. Released earlier, the download could
    // end with no bubble to join it.
    gate.ReleaseAll();
    ASSERT_TRUE(Until(*view, [&] { return FileRow(*model, "f0")->contentState == kFileDownloaded; }));
    size_t requests = 0;
    for (const auto& r : server.Requests()) requests += r.Path() == "/v1/assets/held";
    // A single request shows that the new bubble joined the running download; starting afresh
    // would have made it two.
    EXPECT_EQ(requests, 1U);
    ASSERT_TRUE(chat_test::Eventually([&] { return fetcher->ActiveCount() == 0; }));
    // The cancelled file was released as well; these passes give a late answer the chance to turn
    // its row to downloaded, which the check below rules out.
    for (int i = 0; i < 5; ++i) Settle(*view);
    EXPECT_EQ(FileRow(*model, "f1")->contentState, kFileNotDownloaded);
}

// A file declared larger than 4 GiB: the percentage is computed in 64 bits (a 32-bit size
// would read 4 MiB of it as 100 %), and the transfer cut short leaves nothing behind.
TEST_F(ConversationFilesTest, ProgressOfAFileBeyondFourGiBNeverWraps) {
    const std::string body(4 * 1024 * 1024, 'x');
    zumitest::TestResponse answer{200, {{"Content-Type", "application/octet-stream"}}, body};
    // 4294967296 + 4194304 = 4299161600. The low 32 bits of that are 4194304, exactly the body's
    // size, so a truncated total would give 100 %, while the real share is about 0.1 % and rounds
    // down to 0.
    answer.declaredLength = (int64_t{1} << 32) + static_cast<int64_t>(body.size());
    server.Route("GET", "/v1/assets/big", answer);
    auto model = Files({{server.Url("/v1/assets/big"), "big.iso"}});
    auto view = Show(*model);
    CFileWidget* card = Card(*view, *model, "f0");
    ASSERT_NE(card, nullptr);
    std::vector<int> percents;
    // Connected before the download is started, so that the first percentage is not missed.
    QObject::connect(card, &CFileWidget::SetLoadingPercentage, card, [&](int p) { percents.push_back(p); });
    emit card->OnBtnDownload();
    EXPECT_EQ(FileRow(*model, "f0")->contentState, kFileDownloading);
    ASSERT_TRUE(Until(*view, [&] { return fetcher->ActiveCount() == 0 && !server.Requests().empty(); }));
    ASSERT_TRUE(Until(*view, [&] { return FileRow(*model, "f0")->contentState == kFileNotDownloaded; }));
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(percents.empty());
    for (int p : percents) EXPECT_EQ(p, 0);
    EXPECT_EQ(FilesIn(downloads), std::vector<std::string>{});
}

// Names a peer sends: every download lands directly in the downloads folder under a name
// that is neither hidden nor carries control or direction characters, at most 255 bytes.
TEST_F(ConversationFilesTest, DownloadNamesStayInTheirFolder) {
    // 296 + 4 = 300 bytes, well past the limit of 255, with an extension that has to survive the
    // cut.
    const std::string longName = std::string(296, 'n') + ".pdf";
    const std::vector<std::string> names = {"../../.config/autostart/x.desktop", "..", "", "\u202Etxt.exe", longName};
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = "/v1/assets/n" + std::to_string(i);
        server.Route("GET", path, zumitest::TestResponse{200, {{"Content-Type", "application/pdf"}}, "12345"});
        files.emplace_back(server.Url(path), names[i]);
    }
    auto model = Files(files);
    auto view = Show(*model);
    for (size_t i = 0; i < names.size(); ++i) {
        CFileWidget* card = Card(*view, *model, "f" + std::to_string(i));
        ASSERT_NE(card, nullptr) << i;
        emit card->OnBtnDownload();
    }
    ASSERT_TRUE(Until(*view, [&] {
        for (size_t i = 0; i < names.size(); ++i)
            if (FileRow(*model, "f" + std::to_string(i))->contentState != kFileDownloaded) return false;
        return true;
    }));
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        const std::filesystem::path path = FileRow(*model, "f" + std::to_string(i))->localPath;
        EXPECT_EQ(path.parent_path(), std::filesystem::path(downloads));
        const std::string name = path.filename().string();
        // insert() reports false for a name already seen. The names ".." and "" leave nothing
        // usable of their own, yet must still end in two different files.
        EXPECT_TRUE(seen.insert(name).second) << name;
        ASSERT_FALSE(name.empty());
        EXPECT_NE(name[0], '.');
        EXPECT_LE(name.size(), 255U);
        EXPECT_EQ(name.find("\u202E"), std::string::npos);
        // Read as unsigned: the bytes of UTF-8 letters are 0x80 and above, and as signed chars
        // they would be negative and fail the comparison.
        for (unsigned char c : name) EXPECT_GE(c, 0x20) << name;
        EXPECT_EQ(std::filesystem::file_size(path), 5U);
    }
    EXPECT_EQ(std::filesystem::path(FileRow(*model, "f4")->localPath).extension(), ".pdf");
    EXPECT_EQ(std::filesystem::path(FileRow(*model, "f0")->localPath).filename(), "x.desktop");
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/.config/autostart"));
}

// The Save-As dialog runs its own event loop; meanwhile the message goes (retracted, history
// cleared) and its bubble with it. The answer then names a file for no bubble: nothing is
// fetched and nothing written, while the file beside it still downloads.
TEST_F(ConversationFilesTest, SaveAsForAMessageGoneMeanwhileDownloadsNothing) {
    server.Route("GET", "/v1/assets/gone", zumitest::TestResponse{200, {{"Content-Type", "application/pdf"}}, "gone!"});
    server.Route("GET", "/v1/assets/kept", zumitest::TestResponse{200, {{"Content-Type", "application/pdf"}}, "kept!"});
    auto model = Files({{server.Url("/v1/assets/gone"), "gone.pdf"}, {server.Url("/v1/assets/kept"), "kept.pdf"}});
    auto view = Show(*model);
    const std::string chosen = root.path() + "/chosen.pdf";
    bool asked = false;
    // The hook stands in for the dialog and is called while the card's own signal is still being
    // handled. Removing the row here therefore takes the card away beneath its caller.
    SetChatSaveChooserForTesting([&](QWidget*, const ChatSaveRequest&) {
        asked = true;
        model->removeRows(model->IndexOfMessage("f0").row(), 1);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            // processEvents() may leave a deleteLater() pending when it was called from an outer
            // level; sending the deferred deletions by hand makes sure the bubble is gone before
            // the answer is given.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return ChatSaveAnswer{QString::fromStdString(chosen), false};
    });
    emit Card(*view, *model, "f0")->OnBtnDownloadAs();
    SetChatSaveChooserForTesting(nullptr);
    // If the hook had not run, the checks below would pass without a message having gone.
    ASSERT_TRUE(asked);
    ASSERT_FALSE(model->IndexOfMessage("f0").isValid());
    CFileWidget* kept = Card(*view, *model, "f1");
    ASSERT_NE(kept, nullptr);
    emit kept->OnBtnDownload();
    ASSERT_TRUE(Until(*view, [&] { return FileRow(*model, "f1")->contentState == kFileDownloaded; }));
    ASSERT_TRUE(chat_test::Eventually([&] { return fetcher->ActiveCount() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(chosen));
    for (const auto& r : server.Requests()) EXPECT_NE(r.Path(), "/v1/assets/gone");
}

// Save-As: the proposal is a free name in the default folder, the file goes where chosen,
// and the remember box makes that folder the account's default save folder.
TEST_F(ConversationFilesTest, SaveAsGoesWhereChosenAndRemembersTheFolder) {
    server.Route("GET", "/v1/assets/doc", zumitest::TestResponse{200, {{"Content-Type", "application/pdf"}}, "hello"});
    auto model = Files({{server.Url("/v1/assets/doc"), "report.pdf"}});
    auto view = Show(*model);
    // With the variable unset the proposal has to come from the Downloads folder under the test's
    // root, as checked below.
    env.Set("XDG_DOWNLOAD_DIR", std::nullopt);
    const std::string chosenFolder = root.path() + "/chosen";
    std::filesystem::create_directories(chosenFolder);
    // The user agreed to replace this one in the dialog.
    { std::ofstream(chosenFolder + "/mine.pdf") << "old"; }
    ChatSaveRequest asked;
    SetChatSaveChooserForTesting([&](QWidget*, const ChatSaveRequest& r) {
        // Copied, because the request is handed over by reference for the length of the call and
        // is examined afterwards.
        asked = r;
        return ChatSaveAnswer{QString::fromStdString(chosenFolder + "/mine.pdf"), true};
    });
    // The plain name is taken in this folder, so the proposal must move on to "report (1).pdf".
    std::filesystem::create_directories(root.path() + "/Downloads");
    { std::ofstream(root.path() + "/Downloads/report.pdf") << "taken"; }
    emit Card(*view, *model, "f0")->OnBtnDownloadAs();
    SetChatSaveChooserForTesting(nullptr);
    EXPECT_TRUE(asked.offerRememberFolder);
    EXPECT_EQ(asked.suggestedPath.toStdString(), root.path() + "/Downloads/report (1).pdf");
    EXPECT_EQ(asked.defaultSuffix, "pdf");
    ASSERT_TRUE(Until(*view, [&] { return FileRow(*model, "f0")->contentState == kFileDownloaded; }));
    EXPECT_EQ(FileRow(*model, "f0")->localPath, chosenFolder + "/mine.pdf");
    std::ifstream in(chosenFolder + "/mine.pdf");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The old content is replaced: a path the user picked is used as it is, without the number
    // that a proposal gets when its name is taken.
    EXPECT_EQ(content, "hello");
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    {
        std::lock_guard<std::recursive_mutex> g(user.lock);
        EXPECT_EQ(user.fileViaChatDownloadDirectory, chosenFolder);
        // Empties just the configuration's copy, so that later tests do not find this folder. The
        // next check still gets the chosen folder, which shows that it is also remembered
        // elsewhere; the last line clears that one.
        user.fileViaChatDownloadDirectory.clear();
    }
    EXPECT_EQ(MakeUniqueDownloadPath("next.pdf"), chosenFolder + "/next.pdf");
    SetRememberedDownloadFolder("");
}

}  // namespace
