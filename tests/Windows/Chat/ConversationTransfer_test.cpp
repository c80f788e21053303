// Pictures of a conversation fetched from the HTTPS test server into the bubbles of the real
// view: the row takes the picture's size, the view keeps its bottom, one download serves two
// bubbles, a refused picture keeps the placeholder, and a bubble gone before its picture
// arrives is never touched. Files download, resume, cancel and open.
// Widgets, so not among the thread-sanitised suites: Qt's own threads behind a shown window
// are not instrumented there.
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "Windows/Chat/Transfer/ChatTransferTestSupport.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

uint32_t ConversationPicturesCrc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims w x h and which carries no picture data.
std::string ConversationPicturesHeaderOnly(uint32_t w, uint32_t h) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](std::string& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    std::string chunk = "IHDR";
    be32(chunk, w);
    be32(chunk, h);
    chunk += std::string("\x08\x02\x00\x00\x00", 5);
    be32(png, 13);
    png += chunk;
    be32(png, ConversationPicturesCrc(chunk));
    return png;
}

class ConversationPicturesTest : public chat_test::TransferFixture {
protected:
    static void SetUpTestSuite() { TestApp(); }
    void SetUp() override {
        chat_test::TransferFixture::SetUp();
        UID::SetMyself(UID("me", "example.com", "desk"));
        SetChatPictureFetcherForTesting(fetcher);
    }
    void TearDown() override {
        SetChatPictureFetcherForTesting(nullptr);
        UID::SetMyself(UID());
        chat_test::TransferFixture::TearDown();
    }

    // 40 text rows, then one picture row per URL.
    std::unique_ptr<ChatMessageListModel> Conversation(const std::vector<std::string>& urls) {
        auto model = std::make_unique<ChatMessageListModel>();
        const QDateTime t0(QDate(2024, 3, 5), QTime(9, 0));
        const UIDBare alice("alice", "example.com");
        for (int i = 0; i < 40; ++i) {
            const MessageContent text = TextContent{"line " + std::to_string(i)};
            model->InsertOrUpdateMessage(alice, &text, "t" + std::to_string(i), t0.addSecs(60LL * i), 0, {}, false);
        }
        int n = 0;
        for (const auto& url : urls) {
            const MessageContent picture = ImageContent{"", url};
            model->InsertOrUpdateMessage(alice, &picture, "p" + std::to_string(n), t0.addSecs(3600 + 60LL * n), 0, {},
                                         false);
            ++n;
        }
        return model;
    }
    static void Settle(ChatDisplayBox& view) {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            view.viewport()->repaint();
        }
    }
    static std::shared_ptr<ImageMessageData> PictureRow(ChatMessageListModel& model, const std::string& id) {
        return std::dynamic_pointer_cast<ImageMessageData>(model.MessageAt(model.IndexOfMessage(id).row()));
    }
    // Processes events until the condition holds, at most 60 s.
    template <class F>
    static bool Until(ChatDisplayBox& view, F&& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Settle(view);
            QTest::qWait(5);
        }
        return true;
    }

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
    view.scrollToBottom();
    Settle(view);
    ASSERT_TRUE(Until(view, [&] { return PictureRow(*model, "p1")->width == 400; }));
    EXPECT_EQ(PictureRow(*model, "p1")->height, 300);
    Settle(view);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    auto* bubble = qobject_cast<CMessageBubble*>(view.indexWidget(model->IndexOfMessage("p1")));
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->GetImageSize(), QSize(400, 300));
    // Both bubbles of the URL: one request.
    ASSERT_TRUE(Until(view, [&] { return PictureRow(*model, "p0")->width == 400; }));
    size_t requests = 0;
    for (const auto& r : server.Requests()) requests += r.Path() == "/v1/assets/pic";
    EXPECT_EQ(requests, 1U);
}

TEST_F(ConversationPicturesTest, RefusedPicturesKeepThePlaceholder) {
    struct Case {
        const char* path;
        std::string body;
    };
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
    ASSERT_TRUE(Until(view, [&] { return server.Requests().size() >= cases.size() && fetcher->ActiveCount() == 0; }));
    Settle(view);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        const auto row = PictureRow(*model, "p" + std::to_string(i));
        EXPECT_EQ(row->width, 100);
        EXPECT_EQ(row->height, 100);
        auto* bubble = qobject_cast<CMessageBubble*>(view.indexWidget(model->IndexOfMessage("p" + std::to_string(i))));
        if (bubble) EXPECT_EQ(bubble->GetImageSize(), QSize(0, 0));
    }
}

// The bubble is closed while its picture is on the way: the answer finds nobody to touch.
TEST_F(ConversationPicturesTest, BubbleGoneBeforeThePictureArrives) {
    RouteHeld("/v1/assets/slow", chat_test::PngBytes(320, 200));
    auto model = Conversation({server.Url("/v1/assets/slow")});
    {
        ChatDisplayBox view;
        view.resize(600, 500);
        view.setModel(model.get());
        view.show();
        view.scrollToBottom();
        Settle(view);
        ASSERT_TRUE(gate.WaitEntered(1));
    }
    gate.ReleaseAll();
    ASSERT_TRUE(chat_test::Eventually([&] { return fetcher->ActiveCount() == 0; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(PictureRow(*model, "p0")->width, 100);
}

}  // namespace

namespace {

class ConversationFilesTest : public ConversationPicturesTest {
protected:
    // One file row per (url, name), after a few text rows.
    std::unique_ptr<ChatMessageListModel> Files(const std::vector<std::pair<std::string, std::string>>& files) {
        auto model = std::make_unique<ChatMessageListModel>();
        const QDateTime t0(QDate(2024, 3, 5), QTime(9, 0));
        const UIDBare alice("alice", "example.com");
        int n = 0;
        for (const auto& [url, name] : files) {
            const MessageContent file = FileContent{"", FileMessageData{url, name, "application/pdf", 5, "", 0}};
            model->InsertOrUpdateMessage(alice, &file, "f" + std::to_string(n), t0.addSecs(60LL * n), 0, {}, false);
            ++n;
        }
        return model;
    }
    static std::shared_ptr<FileMessageData> FileRow(ChatMessageListModel& model, const std::string& id) {
        return std::dynamic_pointer_cast<FileMessageData>(model.MessageAt(model.IndexOfMessage(id).row()));
    }
    static CFileWidget* Card(ChatDisplayBox& view, ChatMessageListModel& model, const std::string& id) {
        auto* bubble = qobject_cast<CMessageBubble*>(view.indexWidget(model.IndexOfMessage(id)));
        return bubble ? bubble->contentFile : nullptr;
    }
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
    std::vector<std::string> opened, shown;
    SetChatFileOpeners({[&](const std::string& p) { return opened.push_back(p), true; },
                        [&](const std::string& p) { return shown.push_back(p), true; }});
    emit Card(*view, *model, "f0")->OnBtnOpen();
    emit Card(*view, *model, "f1")->OnBtnOpenFolder();
    SetChatFileOpeners({});
    EXPECT_EQ(opened, std::vector<std::string>{a});
    EXPECT_EQ(shown, std::vector<std::string>{b});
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
        ASSERT_TRUE(gate.WaitEntered(2));
        Settle(*view);
        EXPECT_EQ(FileRow(*model, "f0")->contentState, kFileDownloading);
        EXPECT_EQ(FileRow(*model, "f1")->contentState, kFileDownloading);
        emit Card(*view, *model, "f1")->OnBtnCancel();
        Settle(*view);
        EXPECT_EQ(FileRow(*model, "f1")->contentState, kFileNotDownloaded);
    }
    auto view = Show(*model);
    gate.ReleaseAll();
    ASSERT_TRUE(Until(*view, [&] { return FileRow(*model, "f0")->contentState == kFileDownloaded; }));
    size_t requests = 0;
    for (const auto& r : server.Requests()) requests += r.Path() == "/v1/assets/held";
    EXPECT_EQ(requests, 1U);
    ASSERT_TRUE(chat_test::Eventually([&] { return fetcher->ActiveCount() == 0; }));
    for (int i = 0; i < 5; ++i) Settle(*view);
    EXPECT_EQ(FileRow(*model, "f1")->contentState, kFileNotDownloaded);
}

}  // namespace
