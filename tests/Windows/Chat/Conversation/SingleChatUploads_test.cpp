// Pictures and files sent from a one-to-one window through the HTTPS test server as the asset
// store: the message that follows an upload, a failing upload, cancelling, and uploads that
// end after the window has closed; each kind of conversation addresses its uploads (the peer,
// the room, the meeting).
#include <gtest/gtest.h>

#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ConversationTestSupport.h"
#include "Platform/MessageBox.h"
#include "Windows/Chat/ChatContentUploader.h"
#include "Windows/Chat/Transfer/ChatTransferTestSupport.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"

namespace {

// A room conversation as the send side sees it: a group or visit chat of the given room.
class RoomSendSide : public ChatWidget, public ChatSendImpl {
public:
    RoomSendSide(const UID& room, ChatType type) : m_room(room), m_type(type) {}
    // Detaching must happen in this destructor: m_model and the overrides that take the upload
    // results still exist here, and once the body has ended they do not.
    ~RoomSendSide() override { DetachUploads(); }
    void SetXMPPConnected(bool) override {}
    void OnChatsSynced() override {}
    // The room and the type given at construction are the whole identity of this conversation, so
    // one class can stand for a group chat and for a visit chat.
    ChatItemId_t GetChatId() const override { return {m_room, m_type}; }
    void scrollToBottom() override {}
    void SendText(const std::string&, const XMPP::ChatMessageMarkup&) override {}
    void ResendText(const QModelIndex&, const std::string&, std::string) override {}
    ChatMessageListModel* GetMessageModel() override { return &m_model; }
    // Gives room0, room1 and so on. The counter belongs to the object, so ids are unique within
    // one conversation and repeat in the next one.
    std::string NewMessageId() override { return "room" + std::to_string(m_next++); }
    // There is a member to name, so an upload form without a users field shows that the room was
    // chosen over its members, not that the member list was empty.
    std::vector<UIDBare> GetMemberIds() override { return {UIDBare("bob", "example.com")}; }
    int ended = 0;

protected:
    void OnImageUploaded(const std::string&, const std::string&) override { ++ended; }
    void OnImageUploadFailed(const std::string&) override { ++ended; }
    void OnFileUploaded(const std::string&, const std::string&, const std::string&, int64_t,
                        const std::string&) override {
        ++ended;
    }
    void OnFileUploadFailed(const std::string&) override { ++ended; }

private:
    UID m_room;
    ChatType m_type;
    ChatMessageListModel m_model;
    int m_next = 0;
};

// Sends real uploads to a local HTTPS server. SetUp points the account, the store address and both
// uploaders at it, and each test chooses the answer with AnswerAssets. With a held answer the test
// can act while a transfer is under way: wait for the gate to be entered, act, then release it.
class SingleChatUploads : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        // libcurl takes its proxies from such variables. A proxy configured on the machine would
        // otherwise receive the requests meant for the local server.
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy"})
            env.Set(n, std::nullopt);
        // Whatever is written below the home or cache folder lands in the temporary folder and not
        // in the real user's.
        env.Set("HOME", root.path());
        env.Set("XDG_CACHE_HOME", root.path() + "/cache");
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        // The settings object is shared by the whole process, so TearDown empties both values
        // again for the tests that follow.
        rs.signedInAccount = "alice";
        rs.SetWebApiPassword("alicepw");
        ChatAssetStore::EnsureRegistered();
        // This is the default address. The tests for a service without a store deliver an empty
        // one over it, and the real one again for their control.
        ServerParameters::Deliver("Chat.assetsURL", server.Url("/v1/assets"));
        ChatUploadOptions options;
        const std::string ca = server.CaFile();
        // The server's certificate comes from its own authority, so each transfer is told to
        // accept that one and verification can stay on. The path is captured by value because the
        // function is kept in the options and runs long after SetUp has returned.
        options.prepareGetter = [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); };
        // The replacement holds for every conversation window in the process, which is how the
        // room and meeting chats get these uploaders too.
        ChatSendImpl::SetUploadersForTesting(std::make_shared<CChatImageUploader>(options),
                                             std::make_shared<CChatFileUploader>(options));
    }
    void TearDown() override {
        // Opening the gate comes first, so that no request handler is still blocked in it when the
        // uploads are stopped and the server is destroyed.
        gate.ReleaseAll();
        // As the program's shutdown does: no upload's worker outlives the case into the exit.
        EXPECT_TRUE(StopChatUploads());
        // The uploaders are taken away only after the stop above, when no worker should be using
        // them any more.
        ChatSendImpl::SetUploadersForTesting(nullptr, nullptr);
        ZumiRuntimeSettings::Instance().SetWebApiPassword("");
        ZumiRuntimeSettings::Instance().signedInAccount = "";
        ConversationTest::TearDown();
    }
    // Answers every POST to the asset path with the given status and the same asset id. The body
    // is the same for an error, so the status alone decides between success and failure. When
    // held, the handler enters the gate before it answers, and the upload stays in transfer until
    // the gate is released. A later call takes over from an earlier one.
    void AnswerAssets(int status, bool held = false) {
        server.Route("POST", "/v1/assets", [this, status, held](const zumitest::TestRequest& r) {
            if (held) gate.Enter(r.Path());
            return zumitest::TestResponse{status, {{"Content-Type", "application/json"}}, R"({"asset_id":"a1b2"})"};
        });
    }
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = root.path() + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is handed to an upload.
        std::ofstream(path) << content;
        return path;
    }
    // Gives the newest row, which is the one just sent if called straight after the send. The
    // model must not be empty: with no rows the index would be -1.
    static std::shared_ptr<ChatMessageData> Last(SingleChat& chat) {
        ChatMessageListModel* model = chat.GetMessageModel();
        return model->MessageAt(model->rowCount() - 1);
    }
    static QPixmap Picture() {
        QPixmap p(16, 16);
        p.fill(Qt::blue);
        return p;
    }

    // Members are destroyed in reverse order: the server goes before the gate its handlers wait
    // in, and the folder goes last.
    zumi_test::TempFolder root{"zumi-chat-uploads"};
    zumi_test::EnvScope env;
    chat_test::Gate gate;
    zumitest::HttpsTestServer server;
};

TEST_F(SingleChatUploads, AnUploadedPictureAndFileGoOutUnderTheIdsOfTheirRows) {
    AnswerAssets(200);
    // A worker takes the messages (its session is gone, so nothing confirms them).
    XMPP::xmppWorker worker(std::make_shared<XMPP::Processor>(nullptr));
    XMPP::SetWorkerForTesting(&worker);
    // Takes the worker out again even when a failed ASSERT leaves the test early. Being declared
    // after the worker, it runs before the worker is destroyed, so the global pointer does not
    // dangle.
    struct Restore {
        ~Restore() { XMPP::SetWorkerForTesting(nullptr); }
    } restore;
    SingleChat chat(peer);
    chat.show();
    QSignalSpy images(&chat, &SingleChat::SendImageMessage);
    QSignalSpy files(&chat, &SingleChat::SendFileMessage);
    chat.SendImage(Picture(), root.path() + "/p.png", std::string());
    // The row exists as soon as the send returns, before the upload ends. Its id has to be read
    // now, since after the next send the last row is the file's.
    const std::string imageId = Last(chat)->msgId;
    chat.SendFile(File("notes.txt", "twelve bytes"), std::string());
    const std::string fileId = Last(chat)->msgId;
    ASSERT_NE(imageId, fileId);
    ASSERT_TRUE(Pump([&] { return images.count() == 1 && files.count() == 1; }));
    // The picture's signal carries the address first and the message id second. The file's carries
    // the address, the name, the size at 3 and the message id at 4.
    EXPECT_EQ(imageId, images.at(0).at(1).value<std::string>());
    // The link is the store's address, a slash and the id from the answer: /v1/assets and a1b2
    // give /v1/assets/a1b2.
    EXPECT_EQ(server.Url("/v1/assets") + "/a1b2", images.at(0).at(0).value<std::string>());
    EXPECT_EQ(fileId, files.at(0).at(4).value<std::string>());
    EXPECT_EQ("notes.txt", files.at(0).at(1).value<std::string>());
    EXPECT_EQ(12, files.at(0).at(3).value<qint64>());
    // The messages wait for the peer's confirmation like a text.
    EXPECT_EQ(1u, chat.PendingMessageIds().count(imageId));
    EXPECT_EQ(1u, chat.PendingMessageIds().count(fileId));
    EXPECT_EQ(0u, chat.ActiveUploads());
}

TEST_F(SingleChatUploads, AServerErrorFailsTheRowAndCancellingRemovesIt) {
    AnswerAssets(500);
    SingleChat chat(peer);
    chat.show();
    QSignalSpy failed(&chat, &SingleChat::UploadMessageFileFailed);
    chat.SendFile(File("a.txt", "a"), std::string());
    const std::string id = Last(chat)->msgId;
    ASSERT_TRUE(Pump([&] { return failed.count() == 1; }));
    EXPECT_EQ(kDeliveryFailed, Last(chat)->deliveryState);
    // The failure marks the row that was already there and does not replace it, so the id is
    // unchanged.
    EXPECT_EQ(id, Last(chat)->msgId);

    AnswerAssets(200, true);
    ChatMessageListModel* model = chat.GetMessageModel();
    // This count includes the failed row of the first half, so the cancel below has to take away
    // exactly the new row and leave that one.
    const int before = model->rowCount();
    chat.SendFile(File("b.txt", "b"), std::string());
    // Once the handler is in the gate the request has reached the server, so the cancel meets an
    // upload in transfer and not one still waiting to start. The first upload did not pass the
    // gate and does not count here.
    ASSERT_TRUE(gate.WaitEntered(1));
    chat.CancelFileUpload(model->rowCount() - 1);
    EXPECT_EQ(before, model->rowCount());
    EXPECT_EQ(0u, chat.ActiveUploads());
    // The answer is let go while the window is still open, so a late result for the removed row
    // would be delivered during the Settle that follows.
    gate.ReleaseAll();
    Settle();
}

// The Cancel button of the file card whose upload is under way stops the upload and takes the
// row away; nothing is sent for it, while the file sent beside it goes (the control).
TEST_F(SingleChatUploads, TheCardsCancelStopsItsUploadAndRemovesTheRow) {
    AnswerAssets(200, true);
    SingleChat chat(peer);
    chat.resize(600, 500);
    chat.show();
    QSignalSpy files(&chat, &SingleChat::SendFileMessage);
    ChatMessageListModel* model = chat.GetMessageModel();
    chat.SendFile(File("keep.txt", "kept"), std::string());
    chat.SendFile(File("drop.txt", "dropped"), std::string());
    // Both requests are held, so neither file can finish before the cancel and the counts below
    // are exact.
    ASSERT_TRUE(gate.WaitEntered(2));
    QPushButton* cancel = nullptr;
    // The view creates the cards as the event loop runs, so the search is repeated until the right
    // one is there. The file name tells the two apart, and isVisibleTo asks whether the button is
    // shown within its card, whatever the state of the window around it.
    ASSERT_TRUE(Pump([&] {
        for (CFileWidget* card : chat.findChildren<CFileWidget*>())
            if (card->btnCancel && card->btnCancel->isVisibleTo(card) &&
                card->labFilename && card->labFilename->text().contains("drop"))
                cancel = card->btnCancel;
        return cancel != nullptr;
    }));
    const int rows = model->rowCount();
    ASSERT_EQ(2u, chat.ActiveUploads());
    cancel->click();
    EXPECT_EQ(rows - 1, model->rowCount());
    // The upload of keep.txt still counts as active, so the cancel reached one upload and not all
    // of the window's.
    EXPECT_EQ(1u, chat.ActiveUploads());
    gate.ReleaseAll();
    ASSERT_TRUE(Pump([&] { return files.count() == 1; }));
    EXPECT_EQ("keep.txt", files.at(0).at(1).value<std::string>());
    // The wait above ends at the first message. Running the events once more gives a wrongly sent
    // second one the time to show up.
    Settle();
    EXPECT_EQ(1, files.count());
}

// With no asset store named by the service nothing is sent anywhere, and the file's card says
// why (the control: the same file goes once the store is named).
TEST_F(SingleChatUploads, WithoutAnAssetStoreNothingIsSentAndTheFileCardSaysWhy) {
    AnswerAssets(200);
    ServerParameters::Deliver("Chat.assetsURL", std::string());
    SingleChat chat(peer);
    chat.show();
    QSignalSpy failed(&chat, &SingleChat::UploadMessageFileFailed);
    QSignalSpy files(&chat, &SingleChat::SendFileMessage);
    chat.SendFile(File("a.txt", "a"), std::string());
    ASSERT_TRUE(Pump([&] { return failed.count() == 1; }));
    const std::string why = "Not sent: this service has no place for pictures and files.";
    const auto row = std::dynamic_pointer_cast<FileMessageFromSelfData>(Last(chat));
    ASSERT_TRUE(row);
    EXPECT_EQ(why, row->uploadError);
    EXPECT_EQ(kDeliveryFailed, row->deliveryState);
    // No request at all arrived, so the failure was decided before any transfer and is not an
    // answer from the server.
    EXPECT_TRUE(server.Requests().empty());
    // The row's data and the card are checked separately, because the card is built from the row
    // later, in the event loop.
    EXPECT_TRUE(Pump([&] {
        for (CFileWidget* card : chat.findChildren<CFileWidget*>())
            if (card->labError->isVisibleTo(card) && card->labError->text().toStdString() == why) return true;
        return false;
    }));

    ServerParameters::Deliver("Chat.assetsURL", server.Url("/v1/assets"));
    chat.SendFile(File("b.txt", "b"), std::string());
    ASSERT_TRUE(Pump([&] { return files.count() == 1; }));
    EXPECT_EQ(server.Url("/v1/assets") + "/a1b2", files.at(0).at(0).value<std::string>());
}

// The same for a picture: its failed row says why over the picture, not only "!Not Delivered"
// (the control: once the store is named the next picture goes and its card says nothing).
TEST_F(SingleChatUploads, WithoutAnAssetStoreAPicturesFailedRowSaysWhy) {
    AnswerAssets(200);
    ServerParameters::Deliver("Chat.assetsURL", std::string());
    SingleChat chat(peer);
    chat.resize(600, 500);
    chat.show();
    QSignalSpy failed(&chat, &SingleChat::UploadMessageImageFailed);
    QSignalSpy images(&chat, &SingleChat::SendImageMessage);
    const std::string path = root.path() + "/p.png";
    ASSERT_TRUE(Picture().save(QString::fromStdString(path)));
    chat.SendImage(Picture(), path, std::string());
    ASSERT_TRUE(Pump([&] { return failed.count() == 1; }));
    const std::string why = "Not sent: this service has no place for pictures and files.";
    const auto row = std::dynamic_pointer_cast<ImageMessageFromSelfData>(Last(chat));
    ASSERT_TRUE(row);
    EXPECT_EQ(why, row->uploadError);
    EXPECT_EQ(kDeliveryFailed, row->deliveryState);
    EXPECT_TRUE(server.Requests().empty());
    // Counts the shown picture cards that give this text both over the picture and as their
    // tooltip. A card with only one of the two does not count.
    auto cardsSaying = [&](const std::string& text) {
        int n = 0;
        for (CImageWidget* card : chat.findChildren<CImageWidget*>())
            if (card->isVisibleTo(&chat) && card->FailureText().toStdString() == text &&
                card->toolTip().toStdString() == text)
                ++n;
        return n;
    };
    EXPECT_TRUE(Pump([&] { return cardsSaying(why) == 1; }));

    ServerParameters::Deliver("Chat.assetsURL", server.Url("/v1/assets"));
    chat.SendImage(Picture(), path, std::string());
    ASSERT_TRUE(Pump([&] { return images.count() == 1; }));
    EXPECT_EQ(server.Url("/v1/assets") + "/a1b2", images.at(0).at(0).value<std::string>());
    const auto sent = std::dynamic_pointer_cast<ImageMessageFromSelfData>(Last(chat));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->uploadError.empty());
    // The sent picture's card comes with the view's next layout pass, which a loaded machine
    // may hold back.
    const auto quiet = [&] {
        int n = 0;
        for (CImageWidget* card : chat.findChildren<CImageWidget*>())
            if (card->isVisibleTo(&chat) && card->FailureText().isEmpty()) ++n;
        return n;
    };
    EXPECT_TRUE(Pump([&] { return quiet() == 1; })) << quiet() << " cards without a failure";
    // Counted again after the remaining events: the later success must neither clear the reason on
    // the first card nor put one on its own.
    Settle();
    EXPECT_EQ(1, cardsSaying(why));
    EXPECT_EQ(1, quiet());
}

// The window is destroyed while both answers are held, so each upload ends with nobody left to
// tell. The test compares the rows before and after through the second window.
TEST_F(SingleChatUploads, UploadsEndingAfterTheWindowClosedChangeNoRowAndReachNoWindow) {
    AnswerAssets(200, true);
    auto chat = std::make_unique<SingleChat>(peer);
    chat->show();
    // Another window of the peer keeps the shared model alive.
    SingleChat other(peer);
    bool emitted = false;
    QObject::connect(chat.get(), &SingleChat::SendImageMessage, [&] { emitted = true; });
    QObject::connect(chat.get(), &SingleChat::SendFileMessage, [&] { emitted = true; });
    chat->SendImage(Picture(), root.path() + "/p.png", std::string());
    chat->SendFile(File("c.txt", "c"), std::string());
    ASSERT_TRUE(gate.WaitEntered(2));
    // The model is reached through the window that stays open, since the pointer is used after the
    // first window is gone.
    ChatMessageListModel* model = other.GetMessageModel();
    const int rows = model->rowCount();
    std::vector<std::string> states;
    // Each entry joins the message id and its delivery state, so a changed, replaced or reordered
    // message makes the lists differ. Rows that hold no message are passed over.
    for (int i = 0; i < rows; ++i)
        if (const auto m = model->MessageAt(i)) states.push_back(m->msgId + std::to_string(m->deliveryState));
    chat.reset();
    gate.ReleaseAll();
    // Both uploads finish after the close; their reports then wait in the event queue.
    ASSERT_TRUE(Pump([] { return RunningChatUploads() == 0; }));
    Settle();
    EXPECT_FALSE(emitted);
    ASSERT_EQ(rows, model->rowCount());
    std::vector<std::string> after;
    for (int i = 0; i < rows; ++i)
        if (const auto m = model->MessageAt(i)) after.push_back(m->msgId + std::to_string(m->deliveryState));
    EXPECT_EQ(states, after);
    // The picture was sent before the file, so it is the last row but one: with three rows it is
    // at index 1 and the file at index 2.
    const auto image = std::dynamic_pointer_cast<ImageMessageFromSelfData>(model->MessageAt(rows - 2));
    ASSERT_TRUE(image);
    // An address here would mean that the finished upload had still written its result into the
    // row.
    EXPECT_TRUE(image->url.empty());
}

// The shutdown's stop ends an upload still at its transfer: when it returns the worker is done
// with it, and the row learns that it failed.
TEST_F(SingleChatUploads, StoppingEndsARunningUploadBeforeItReturns) {
    AnswerAssets(200, true);
    SingleChat chat(peer);
    chat.show();
    QSignalSpy failed(&chat, &SingleChat::UploadMessageFileFailed);
    chat.SendFile(File("held.txt", "held"), std::string());
    ASSERT_TRUE(gate.WaitEntered(1));
    EXPECT_EQ(1u, RunningChatUploads());
    // The gate is still closed, so the stop cannot succeed by waiting for the answer: it has to
    // break off the transfer. TearDown stops once more, which must also succeed with nothing
    // running.
    ASSERT_TRUE(StopChatUploads());
    EXPECT_EQ(0u, RunningChatUploads());
    // The worker is finished already, but the failure reaches the window through the event loop,
    // hence the wait.
    EXPECT_TRUE(Pump([&] { return failed.count() == 1; }));
    EXPECT_EQ(kDeliveryFailed, Last(chat)->deliveryState);
}

TEST_F(SingleChatUploads, AFileOfThirtyMebibytesIsRefusedBeforeARowAppears) {
    AnswerAssets(200);
    std::vector<std::string> boxes;
    // Records the text in place of a dialog that would wait for a click. It refers to the local
    // list, so it has to be removed before the test ends.
    zplat::SetMessageBoxPresenter([&](unsigned, const std::string& text, const std::string&) {
        boxes.push_back(text);
        return 0;
    });
    // Makes a file of the wanted length without writing its content: ftruncate only sets the size,
    // and the unwritten part reads as zeros.
    auto sparse = [&](const std::string& name, off_t size) {
        const std::string path = root.path() + "/" + name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, ::ftruncate(fd, size));
        ::close(fd);
        return path;
    };
    SingleChat chat(peer);
    chat.show();
    ChatMessageListModel* model = chat.GetMessageModel();
    const int before = model->rowCount();
    // 30 * 1024 * 1024 is 31457280, so exactly 30 MiB is already too much and the largest file
    // accepted is 31457279 bytes.
    chat.SendFile(sparse("big.bin", 31457280), std::string());
    EXPECT_EQ(before, model->rowCount());
    EXPECT_EQ(0u, chat.ActiveUploads());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Please send file smaller than 30MB", boxes[0]);
    // One byte less still goes, and its row keeps the 64-bit size.
    chat.SendFile(sparse("fits.bin", 31457279), std::string());
    ASSERT_GT(model->rowCount(), before);
    const auto row = std::dynamic_pointer_cast<FileMessageFromSelfData>(Last(chat));
    ASSERT_TRUE(row);
    EXPECT_EQ(31457279, row->fileSize);
    zplat::SetMessageBoxPresenter(nullptr);
    // The row was all that mattered here, so the upload is cancelled and not carried through with
    // its 30 MB.
    chat.CancelFileUpload(model->rowCount() - 1);
    Settle();
}

// The asset store lets a room's occupants, the meeting's participants or the named users
// fetch an upload: the form carries the room's own address, never the identifier's log form.
TEST_F(SingleChatUploads, EachConversationAddressesItsUploadsToItsRoomMeetingOrPeer) {
    AnswerAssets(200);
    InCallChatServices meeting;
    // The meeting chat has no room of its own in this test and asks this function for the address.
    // The services are global, so they are emptied again at the end.
    meeting.currentMeetingId = [] { return std::string("standup@conference.example.com"); };
    InCallChatServices::Set(meeting);
    const std::string file = File("notes.txt", "twelve bytes");
    struct Case {
        const char* what;
        // A function and not a finished object, so that each conversation is created in its own
        // turn of the loop and is gone before the next one starts.
        std::function<std::unique_ptr<ChatSendImpl>()> make;
        std::string room;  // empty: the upload names its users
    };
    const Case cases[] = {
        {"one-to-one chat", [this] { return std::make_unique<SingleChat>(peer); }, ""},
        {"group chat",
         [] { return std::make_unique<RoomSendSide>(UID("team_chat", "conference.example.com"), ChatTypeGroup); },
         "team_chat@conference.example.com"},
        {"visit chat",
         [] { return std::make_unique<RoomSendSide>(UID("visit7_chat", "conference.example.com"), ChatTypeVisit); },
         "visit7_chat@conference.example.com"},
        {"meeting chat", [] { return std::make_unique<InCallChat>(); }, "standup@conference.example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the earlier cases' uploads, so that the single request expected below is the one
        // of this case.
        server.ClearRequests();
        auto side = c.make();
        side->SendFile(file, std::string());
        // The first count is this conversation's and the second covers the whole process. With
        // both at zero the request has been received and no upload is left to run into the next
        // case.
        ASSERT_TRUE(Pump([&] { return side->ActiveUploads() == 0 && RunningChatUploads() == 0; }));
        std::vector<std::string> bodies;
        for (const auto& r : server.Requests())
            if (r.method == "POST" && r.Path() == "/v1/assets") bodies.push_back(r.body);
        ASSERT_EQ(1u, bodies.size());
        const std::string& body = bodies[0];
        if (c.room.empty()) {
            EXPECT_EQ(std::string::npos, body.find("name=\"roomJID\""));
            EXPECT_NE(std::string::npos, body.find("name=\"users\""));
            EXPECT_NE(std::string::npos, body.find("\"bob\""));
        } else {
            // In a multipart form an empty line separates a field's header from its value.
            // Matching from the field name to the line break after the value makes the address
            // exact, so one with anything added before or after it fails.
            EXPECT_NE(std::string::npos, body.find("name=\"roomJID\"\r\n\r\n" + c.room + "\r\n"))
                << body.substr(0, 600);
            EXPECT_EQ(std::string::npos, body.find("name=\"users\""));
        }
    }
    InCallChatServices::Set({});
}

}  // namespace
