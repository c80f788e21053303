// Uploads of chat pictures and files to the HTTPS test server as the asset store.
#include "Windows/Chat/ChatContentUploader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>
#include <QStandardItemModel>
#include <random>

#include "ChatTransferTestSupport.h"
#include "Platform/MessageBox.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/QtGUI/QtGUITestSupport.h"
#include "support/LogCapture.h"

namespace {

using chat_test::Eventually;

struct Part {
    std::string name, fileName, contentType, content;
};

// The parts of a multipart/form-data body, in order.
std::vector<Part> ParseMultipart(const zumitest::TestRequest& request) {
    std::vector<Part> parts;
    const std::string type = request.Header("Content-Type");
    const size_t at = type.find("boundary=");
    if (at == std::string::npos) return parts;
    const std::string boundary = "--" + type.substr(at + 9);
    const std::string& body = request.body;
    size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        if (body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF
        const size_t headersEnd = body.find("\r\n\r\n", pos);
        const size_t next = body.find("\r\n" + boundary, headersEnd);
        if (headersEnd == std::string::npos || next == std::string::npos) break;
        const std::string headers = body.substr(pos, headersEnd - pos);
        Part part;
        auto quoted = [&](const std::string& key) {
            const size_t k = headers.find(key + "=\"");
            if (k == std::string::npos) return std::string();
            const size_t start = k + key.size() + 2;
            return headers.substr(start, headers.find('"', start) - start);
        };
        part.name = quoted(" name");
        part.fileName = quoted("filename");
        const size_t ct = headers.find("Content-Type: ");
        if (ct != std::string::npos) part.contentType = headers.substr(ct + 14, headers.find("\r\n", ct) - ct - 14);
        part.content = body.substr(headersEnd + 4, next - headersEnd - 4);
        parts.push_back(part);
        pos = next + 2;
    }
    return parts;
}

std::vector<std::string> Names(const std::vector<Part>& parts) {
    std::vector<std::string> names;
    for (const Part& p : parts) names.push_back(p.name);
    return names;
}

// The conversation's monitors derive from the row monitors and add their own reaction.
template <class Base>
class Recording : public Base {
public:
    template <class... A>
    explicit Recording(std::shared_ptr<chat_test::Events> e, A&&... a) : Base(std::forward<A>(a)...), events(std::move(e)) {}
    void OnUploadComplete() override {
        Base::OnUploadComplete();
        events->Add("complete:" + this->p_ParseResult());
    }
    void OnUploadFailed() override {
        Base::OnUploadFailed();
        events->Add("failed:" + this->ReplyText());
    }
    std::shared_ptr<chat_test::Events> events;
};
using ImageRowMonitor = Recording<CChatImageUploadMonitor>;
using FileRowMonitor = Recording<CChatFileUploadMonitor>;

class UploaderTest : public chat_test::TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        const std::string ca = server.CaFile();
        options.prepareGetter = [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); };
        AnswerAssetId("a1b2");
    }
    void AnswerAssetId(const std::string& replyJson) {
        server.Route("POST", "/v1/assets", zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                                                  R"({"asset_id":")" + replyJson + R"("})"});
    }
    std::vector<zumitest::TestRequest> Posts() {
        std::vector<zumitest::TestRequest> posts;
        for (const auto& r : server.Requests())
            if (r.method == "POST") posts.push_back(r);
        return posts;
    }
    std::string SparseFile(const std::string& name, off_t size) {
        const std::string path = root.path() + "/" + name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, ::ftruncate(fd, size));
        ::close(fd);
        return path;
    }
    std::shared_ptr<FileRowMonitor> FileMonitorFor(const std::string& path, const std::string& name) {
        auto record = std::make_shared<ChatFileUploadState>();
        record->path = path;
        record->name = name;
        return std::make_shared<FileRowMonitor>(events, nullptr, QPersistentModelIndex(), record);
    }

    ChatUploadOptions options;
    const std::string endpoint = server.Url("/v1/assets");
};

QImage Opaque(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// The form holds the content and exactly one addressing part; the credentials go along.
TEST_F(UploaderTest, PicturesGoAsUploadPartsAddressedToTheRoomOrTheUsers) {
    auto uploader = std::make_shared<CChatImageUploader>(options);
    QImage alpha(4, 4, QImage::Format_ARGB32);
    alpha.fill(Qt::transparent);
    struct Row {
        QImage image;
        std::string room;
        std::vector<std::string> names;
        std::string type;
    } rows[] = {
        {Opaque(8, 6), "team@conference.zumi.test", {"upload[]", "roomJID"}, "image/jpeg"},
        {alpha, "", {"upload[]", "users"}, "image/png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        server.ClearRequests();
        auto image = std::make_shared<ImageRowMonitor>(events, nullptr, QPersistentModelIndex(),
                                                       std::make_shared<ChatImageUploadState>());
        uploader->Upload(row.image, ChatRecipients{"carol", "bob"}, row.room, image);
        ASSERT_TRUE(events->WaitFor("complete:"));
        events = std::make_shared<chat_test::Events>();
        const auto posts = Posts();
        ASSERT_EQ(1u, posts.size());
        EXPECT_EQ("Basic YWxpY2U6YWxpY2Vwdw==", posts[0].Header("Authorization"));
        const auto parts = ParseMultipart(posts[0]);
        ASSERT_EQ(row.names, Names(parts));
        EXPECT_EQ("imagefile", parts[0].fileName);
        EXPECT_EQ(row.type, parts[0].contentType);
        EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(parts[0].content)).isNull());
        if (row.room.empty()) {
            Json::Value users;
            ASSERT_TRUE(Json::Reader().parse(parts[1].content, users));
            ASSERT_EQ(2u, users.size());
            EXPECT_EQ("bob", users[0].asString());
            EXPECT_EQ("carol", users[1].asString());
        } else {
            EXPECT_EQ(row.room, parts[1].content);
        }
        // The sender's own bubble finds the picture in the cache.
        EXPECT_TRUE(std::filesystem::exists(FindChatContentCacheFile(endpoint + "/a1b2")));
        EXPECT_EQ(image->Record()->url, endpoint + "/a1b2");
        EXPECT_FALSE(image->Record()->uploading);
        EXPECT_EQ(100, image->Record()->progress);
        std::filesystem::remove_all(ImagesFolder());
    }
}

// The store's answer to a picture sent by an account that signed out meanwhile puts the
// picture into no account's cache; with the sender still signed in it is cached as ever.
TEST_F(UploaderTest, AnUploadAnsweredAfterSignOutIsCachedForNoAccount) {
    struct Case {
        const char* accountAtAnswer;
        bool cachedForAlice;
    };
    const std::vector<Case> cases{{"alice", true}, {"bob", false}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.accountAtAnswer);
        zumi_test::LogCapture log;
        ZumiRuntimeSettings::Instance().signedInAccount = "alice";
        std::filesystem::remove_all(ImagesFolder());
        const std::string id = "late" + std::to_string(i);
        // Each case holds its own answer: the fixture's gate, once opened for a path, stays open.
        auto held = std::make_shared<chat_test::Gate>();
        struct OpenAtEnd {
            std::shared_ptr<chat_test::Gate> gate;
            ~OpenAtEnd() { gate->ReleaseAll(); }
        } openAtEnd{held};
        server.Route("POST", "/v1/assets", [held, id](const zumitest::TestRequest& r) {
            held->Enter(r.Path());
            return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"asset_id":")" + id + R"("})"};
        });
        auto uploader = std::make_shared<CChatImageUploader>(options);
        auto image = std::make_shared<ImageRowMonitor>(events, nullptr, QPersistentModelIndex(),
                                                       std::make_shared<ChatImageUploadState>());
        uploader->Upload(Opaque(8, 6), ChatRecipients{"carol"}, "", image);
        ASSERT_TRUE(held->WaitEntered(1));
        ZumiRuntimeSettings::Instance().signedInAccount = c.accountAtAnswer;
        held->Release("/v1/assets");
        ASSERT_TRUE(events->WaitFor("complete:"));
        events = std::make_shared<chat_test::Events>();
        EXPECT_EQ(c.cachedForAlice, !FilesIn(ImagesFolder()).empty());
        EXPECT_TRUE(FilesIn(root.path() + "/cache/zumi/bob/images").empty());
        EXPECT_EQ(!c.cachedForAlice, log.Text().find("came after its account signed out") != std::string::npos);
    }
}

TEST_F(UploaderTest, PicturesAreScaledToTheirLongerSideAndReencodedToAimAtFourMiB) {
#if defined(__SANITIZE_THREAD__)
    // Qt's smooth scaling splits large pictures over Qt's own thread pool, whose hand-over
    // ThreadSanitizer cannot see inside the uninstrumented library.
    GTEST_SKIP() << "scaling runs in the AddressSanitizer build";
#endif
    struct Row {
        QSize in, out;
    } rows[] = {{{5000, 3000}, {4096, 2458}}, {{3000, 5000}, {2458, 4096}}, {{4096, 4096}, {4096, 4096}}};
    for (const Row& row : rows) {
        QByteArray format;
        const QByteArray bytes = EncodeChatImage(Opaque(row.in.width(), row.in.height()), 4096, 4194304, &format);
        EXPECT_EQ("jpeg", format);
        QBuffer buffer;
        buffer.setData(bytes);
        EXPECT_EQ(row.out, QImageReader(&buffer).size()) << row.in.width() << "x" << row.in.height();
    }
    const std::pair<int64_t, int> qualities[] = {{8388608, 50}, {4194305, 99}, {41943040, 10}, {1 << 30, 1}};
    for (const auto& [size, quality] : qualities) EXPECT_EQ(quality, ChatImageRequality(size)) << size;

    // A first encoding above the target is redone smaller.
    QImage noise(300, 300, QImage::Format_RGB32);
    std::mt19937 random(3);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) noise.setPixel(x, y, random() & 0xFFFFFF);
    const QByteArray first = EncodeChatImage(noise, 4096, 1 << 30, nullptr);
    const QByteArray second = EncodeChatImage(noise, 4096, first.size() / 4, nullptr);
    EXPECT_LT(second.size(), first.size() / 2);
}

TEST(ChatFileContentTypeTest, ByExtension) {
    const std::pair<std::string, std::string> rows[] = {
        {"report.pdf", "application/pdf"},   {"notes.txt", "text/plain"}, {"photo.PNG", "image/png"},
        {"data.zzqqx", "application/octet-stream"}, {"noextension", "application/octet-stream"},
    };
    for (const auto& [name, type] : rows) EXPECT_EQ(type, ChatFileContentType(name)) << name;
}

// The size limit is checked on the calling (Qt) thread before anything is posted; a file
// just below it goes, in one piece, with 64-bit progress.
TEST_F(UploaderTest, FilesBelowThirtyMiBGoAndTheRestAreRefusedBeforeSending) {
    std::vector<std::string> boxes;
    zplat::SetMessageBoxPresenter([&](unsigned flags, const std::string& text, const std::string& caption) {
        boxes.push_back(std::to_string(flags) + "|" + caption + "|" + text);
        return 1;
    });
    auto uploader = std::make_shared<CChatFileUploader>(options);

    auto refused = FileMonitorFor(SparseFile("big.bin", 31457280), "big.bin");
    uploader->Upload("", ChatRecipients{"bob"}, "", refused);
    // Answered before Upload returned, without any request.
    ASSERT_EQ(1u, events->All().size());
    EXPECT_EQ("failed:File greater than 30MB", events->All()[0]);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(std::to_string(0x2002000) + "|Error|Please send file smaller than 30MB", boxes[0]);
    EXPECT_TRUE(server.Requests().empty());

    auto sent = FileMonitorFor(SparseFile("fits.pdf", 31457279), "fits.pdf");
    uploader->Upload("", ChatRecipients{"bob"}, "", sent);
    ASSERT_TRUE(events->WaitFor("complete:"));
    zplat::SetMessageBoxPresenter(nullptr);
    const auto posts = Posts();
    ASSERT_EQ(1u, posts.size());
    const auto parts = ParseMultipart(posts[0]);
    ASSERT_EQ((std::vector<std::string>{"upload[]", "users"}), Names(parts));
    EXPECT_EQ("fits.pdf", parts[0].fileName);
    EXPECT_EQ("application/pdf", parts[0].contentType);
    EXPECT_EQ(31457279u, parts[0].content.size());
    EXPECT_EQ(std::string::npos, parts[0].content.find_first_not_of('\0'));
    EXPECT_EQ(1u, boxes.size());
    EXPECT_GE(sent->ProgressTotal(), 31457279);
    EXPECT_GE(sent->ProgressSent(), 31457279);
}

// Only a plain token becomes part of the asset's URL; anything else fails the upload.
TEST_F(UploaderTest, AssetIdsArePlainTokensOrTheUploadFails) {
    auto uploader = std::make_shared<CChatFileUploader>(options);
    const std::string path = SparseFile("doc.txt", 10);
    const std::pair<std::string, std::string> rows[] = {
        {R"({"asset_id":"a1b2"})", "complete:" + endpoint + "/a1b2"},
        {R"({"asset_id":"A-z_9"})", "complete:" + endpoint + "/A-z_9"},
        {R"({"asset_id":"../x"})", "failed:"},
        {R"({"asset_id":""})", "failed:"},
        {R"({"asset_id":"a/b"})", "failed:"},
        {R"({"asset_id":5})", "failed:"},
        {R"({})", "failed:"},
        {"not json", "failed:"},
        // Past the message limits: a hundred thousand deep, or a plain token of a million bytes.
        {"{\"asset_id\":" + std::string(100000, '[') + "}", "failed:"},
        {"{\"asset_id\":\"" + std::string(1000000, 'a') + "\"}", "failed:"},
    };
    for (const auto& [reply, expected] : rows) {
        SCOPED_TRACE(reply.substr(0, 80));
        events = std::make_shared<chat_test::Events>();
        server.Route("POST", "/v1/assets", zumitest::TestResponse{200, {}, reply});
        uploader->Upload(path, ChatRecipients{"bob"}, "", FileMonitorFor(path, "doc.txt"));
        ASSERT_TRUE(events->WaitFor(""));
        EXPECT_EQ(0u, events->All()[0].rfind(expected, 0)) << events->All()[0];
    }
}

TEST_F(UploaderTest, ARejectedUploadFails) {
    server.Route("POST", "/v1/assets", zumitest::TestResponse{500, {}, "{\"asset_id\":\"a1\"}"});
    auto uploader = std::make_shared<CChatImageUploader>(options);
    uploader->Upload(Opaque(4, 4), ChatRecipients{"bob"}, "", std::make_shared<ImageRowMonitor>(
                                                                  events, nullptr, QPersistentModelIndex(),
                                                                  std::make_shared<ChatImageUploadState>()));
    ASSERT_TRUE(events->WaitFor("failed:"));
    EXPECT_TRUE(FilesIn(ImagesFolder()).empty());
}

// With no asset store named by the service, nothing is sent anywhere (least of all the
// account's name and password to a host of the client's choosing), and the row's card is
// told why; once the service names its store, the same upload goes there (the control).
TEST_F(UploaderTest, WithoutAnAssetStoreNothingIsSentAnywhere) {
    zumitest::HttpsTestServer elsewhere;
    elsewhere.Route("POST", "/v1/assets", zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                                                 R"({"asset_id":"x1"})"});
    ServerParameters::Deliver("Chat.assetsURL", std::string());
    auto images = std::make_shared<CChatImageUploader>(options);
    auto files = std::make_shared<CChatFileUploader>(options);
    auto picture = std::make_shared<ImageRowMonitor>(events, nullptr, QPersistentModelIndex(),
                                                     std::make_shared<ChatImageUploadState>());
    images->Upload(Opaque(4, 4), ChatRecipients{"bob"}, "", picture);
    const std::string path = SparseFile("doc.txt", 10);
    auto file = FileMonitorFor(path, "doc.txt");
    files->Upload(path, ChatRecipients{"bob"}, "", file);
    ASSERT_TRUE(events->WaitFor("failed:", 2));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(elsewhere.Requests().empty());
    EXPECT_EQ("Not sent: this service has no place for pictures and files.", file->FailureText());
    EXPECT_EQ(file->FailureText(), picture->FailureText());

    ServerParameters::Deliver("Chat.assetsURL", server.Url("/v1/assets"));
    auto again = FileMonitorFor(path, "doc.txt");
    files->Upload(path, ChatRecipients{"bob"}, "", again);
    ASSERT_TRUE(events->WaitFor("complete:" + server.Url("/v1/assets/a1b2")));
    EXPECT_EQ(1u, Posts().size());
    EXPECT_EQ("Basic YWxpY2U6YWxpY2Vwdw==", Posts()[0].Header("Authorization"));
    EXPECT_EQ("", again->FailureText());
}

// A monitor cancels from its own progress callback: the upload stops and fails, no deadlock.
TEST_F(UploaderTest, CancelFromAProgressCallbackStopsTheUpload) {
    auto uploader = std::make_shared<CChatFileUploader>(options);
    const std::string path = SparseFile("stop.bin", 16 << 20);
    struct Canceller : FileRowMonitor {
        using FileRowMonitor::FileRowMonitor;
        void OnProgress(int64_t total, int64_t sent) override {
            FileRowMonitor::OnProgress(total, sent);
            if (sent > 0) Cancel();
        }
    };
    auto record = std::make_shared<ChatFileUploadState>();
    record->path = path;
    record->name = "stop.bin";
    auto canceller = std::make_shared<Canceller>(events, nullptr, QPersistentModelIndex(), record);
    uploader->Upload("", ChatRecipients{"bob"}, "", canceller);
    ASSERT_TRUE(events->WaitFor("failed:"));
    EXPECT_TRUE(Posts().empty());
}

// The row's record follows the upload and the model hears of it on the Qt thread.
class UploadRowTest : public QtGUIFixture {};

TEST_F(UploadRowTest, TheRowIsRefreshedOnTheQtThread) {
    QStandardItemModel* model = nullptr;
    OnQt([&] { model = new QStandardItemModel(2, 1); });
    std::vector<std::pair<int, bool>> changes;  // row, on the Qt thread
    std::shared_ptr<CChatFileUploadMonitor> monitor;
    auto record = std::make_shared<ChatFileUploadState>();
    OnQt([&] {
        QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex&) {
            changes.emplace_back(a.row(), IsInQtThread());
        });
        monitor = std::make_shared<CChatFileUploadMonitor>(model, QPersistentModelIndex(model->index(1, 0)), record);
    });
    std::thread worker([&] {
        monitor->OnProgress(200, 50);
        monitor->SetReplyText(R"({"asset_id":"z9"})");
        monitor->OnUploadComplete();
    });
    worker.join();
    OnQt([] {});
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(std::make_pair(1, true), changes[0]);
    EXPECT_EQ(ChatFileUploadState::kUploaded, record->state);
    EXPECT_EQ(100, record->progress);
    EXPECT_EQ(ChatAssetStore::Endpoint() + "/z9", record->url);
    // A row removed before the refresh arrives is skipped.
    OnQt([&] { model->removeRow(1); });
    monitor->OnProgress(200, 100);
    OnQt([] {});
    EXPECT_EQ(2u, changes.size());
    OnQt([&] {
        monitor.reset();
        delete model;
    });
}

}  // namespace
