// A media user as the receiving end of a peer's video control packs: every pack is
// acknowledged on the connection it came in on, older control packs are dropped with a
// request to re-synchronise (sequences compare as unsigned 32-bit numbers), video-state
// packs reach the feed's window in order whatever their age, and a bad op only logs.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoPacks.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiTransport.h"
#include "Tools/Debug/zumiAssert.h"
#include "support/LogCapture.h"
#include "support/RecordingVideoWindows.h"

namespace {

using namespace std::chrono_literals;

class MuteRecordingWindows : public zumi_test::RecordingVideoWindows {
public:
    void SetPTZCameraConnected(int handle, const UID&, bool ptz) override {
        std::lock_guard<std::mutex> g(muteLock);
        ptzMarks.emplace_back(handle, ptz);
    }
    std::vector<std::pair<int, bool>> ptzMarks;
    void OnVideoFeedMuteChanged(int handle, bool muted) override {
        std::lock_guard<std::mutex> g(muteLock);
        mutes.emplace_back(handle, muted);
    }
    std::vector<std::pair<int, bool>> Mutes() {
        std::lock_guard<std::mutex> g(muteLock);
        return mutes;
    }
    std::mutex muteLock;
    std::vector<std::pair<int, bool>> mutes;
};

// What went back to the peer: acknowledgements and check requests, decoded.
struct Reply {
    uint16_t opcode = 0;
    uint8_t channel = 0;
    int sendClass = 0;
    uint32_t first = 0, second = 0;  // ack: the sequence; check: received, expected
};

bool DrainMediaUserQueue() {
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    MediaUserQueue()->submit([done] { done->set_value(); });
    return ready.wait_for(20s) == std::future_status::ready;
}

class MediaUserControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZumiResetAssertCountersForTesting();
        ZumiSetAssertMode(1);
        ZumiSetDumpWriter([this](const std::string&, const std::string&, const void*, bool) { ++dumps; }, &dumpLock);
        windows = std::make_shared<MuteRecordingWindows>();
        zumiVideoUI::SetVideoWindowUI(windows);
        ZumiVideoWindowService::StartService();
        ZumiMediaConnectionManager::StartService();
        ZumiMediaUser::SetPackReply([this](ZumiTransportInterface*, const std::shared_ptr<PackBuffer>& buffer) {
            auto bytes = *buffer->ToBytes();
            auto message = ZumiMessage::FromPackBytes(nullptr, 0, bytes.data(), bytes.size());
            ASSERT_TRUE(message);
            Reply r;
            r.opcode = buffer->Opcode();
            r.channel = buffer->Channel();
            r.sendClass = buffer->SendClass();
            if (r.channel == (kZumiChannelCamera | 0x80)) {
                ZumiPackCameraNotifyCapsAck ack;
                ASSERT_TRUE(ZumiPackData::ReadFrom(ack, *message));
                r.first = ack.sequence;
            } else if (r.opcode == ZumiPackVideoAck::OPCODE) {
                ZumiPackVideoAck ack;
                ASSERT_TRUE(ZumiPackData::ReadFrom(ack, *message));
                r.first = ack.value;
            } else {
                ZumiPackControlCheckRequest check;
                ASSERT_TRUE(ZumiPackData::ReadFrom(check, *message));
                r.first = check.received;
                r.second = check.expected;
            }
            replies.push_back(r);
        });
        user = ZumiMediaConnectionManager::Instance()->GetOrCreateUser(peer);
        window = ZumiVideoWindowService::Instance()->CreateVideoWindow(peer, "peer", 1, kFeedTypeAuxCamera, 320, 240);
    }
    void TearDown() override {
        ZumiMediaUser::SetPackReply({});
        user.reset();
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
        if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
        zumiVideoUI::SetVideoWindowUI(nullptr);
        ZumiSetDumpWriter({}, nullptr);
        ZumiSetAssertMode(mode);
        ZumiResetAssertCountersForTesting();
    }
    // A control pack for feed 1 as it arrives from the peer: on a transport, which names where
    // the answers go, or on none.
    std::unique_ptr<ZumiMessage> Pack(uint8_t op, uint32_t seq, bool reset, bool muted, bool onTransport = true) {
        ZumiPackVideoControl pack;
        pack.feedId = 1;
        pack.tag = 7;
        pack.controlOp = op;
        pack.controlSeq = seq;
        pack.reset = reset ? 1 : 0;
        pack.muted = muted ? 1 : 0;
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        auto bytes = *buffer->ToBytes();
        return ZumiMessage::FromPackBytes(onTransport ? transport.get() : nullptr,
                                          0, bytes.data(), bytes.size());
    }

    int mode = ZumiGetAssertMode();
    std::recursive_mutex dumpLock;
    int dumps = 0;
    ZumiAutoRef<ZumiTransportInterface> transport =
        ZumiAutoRef<ZumiTransportInterface>::Adopt(new ZumiTransportLocal(nullptr));
    std::shared_ptr<MuteRecordingWindows> windows;
    std::vector<Reply> replies;
    UID peer{"peer", "zumi.com", "desk"};
    std::shared_ptr<ZumiMediaUser> user;
    int window = -1;
};

TEST_F(MediaUserControlTest, EachPackIsAcknowledgedOldOnesAskForAResyncAndVideoStatesAreApplied) {
    struct Row {
        const char* name;
        uint8_t op;
        uint32_t seq;
        bool reset, muted;
        std::optional<std::pair<uint32_t, uint32_t>> check;  // received, expected
        std::optional<bool> applied;                         // the mute shown on the window
        uint32_t lastControl, lastVideoState;
        int asserts;
    };
    const std::vector<Row> rows = {
        {"op 0, new", 0, 5, false, false, {}, {}, 5, 0, 0},
        {"op 2, the same sequence: old", 2, 5, false, false, std::make_pair(5u, 6u), {}, 5, 0, 0},
        {"op 2, the same with reset", 2, 5, true, false, {}, {}, 5, 5, 0},
        {"op 3, older than the last state: still applied", 3, 2, false, true, {}, true, 5, 5, 0},
        {"op 3, newer", 3, 9, false, false, {}, false, 5, 9, 0},
        {"op 0, the largest sequence", 0, 0xFFFFFFFFu, false, false, {}, {}, 0xFFFFFFFFu, 9, 0},
        {"op 0, 0 after the largest: old, expected wraps", 0, 0, false, false, std::make_pair(0u, 0u), {}, 0xFFFFFFFFu,
         9, 0},
        {"a bad op, reset: tracked, then only logged", 7, 1, true, false, {}, {}, 1, 1, 1},
    };
    for (const Row& r : rows) {
        replies.clear();
        const size_t mutesBefore = windows->Mutes().size();
        user->HandleControlMsg(Pack(r.op, r.seq, r.reset, r.muted));
        ASSERT_TRUE(DrainMediaUserQueue()) << r.name;
        ASSERT_GE(replies.size(), 1u) << r.name;
        EXPECT_EQ(replies[0].opcode, ZumiPackVideoAck::OPCODE) << r.name << ": acknowledged first, before any check";
        EXPECT_EQ(replies[0].channel, kZumiChannelVideo | 0x80) << r.name << ": on the acknowledgement channel";
        EXPECT_EQ(replies[0].sendClass, 4) << r.name;
        EXPECT_EQ(replies[0].first, r.seq) << r.name;
        if (r.check) {
            ASSERT_EQ(replies.size(), 2u) << r.name;
            EXPECT_EQ(replies[1].opcode, ZumiPackControlCheckRequest::OPCODE) << r.name;
            EXPECT_EQ(replies[1].first, r.check->first) << r.name;
            EXPECT_EQ(replies[1].second, r.check->second) << r.name;
        } else {
            EXPECT_EQ(replies.size(), 1u) << r.name;
        }
        const auto mutes = windows->Mutes();
        if (r.applied) {
            ASSERT_EQ(mutes.size(), mutesBefore + 1) << r.name;
            EXPECT_EQ(mutes.back(), std::make_pair(window, *r.applied)) << r.name;
        } else {
            EXPECT_EQ(mutes.size(), mutesBefore) << r.name;
        }
        auto feed = user->FindFeed(1);
        ASSERT_TRUE(feed) << r.name;
        EXPECT_EQ(feed->lastControlSeq, r.lastControl) << r.name;
        EXPECT_EQ(feed->lastVideoStateSeq, r.lastVideoState) << r.name;
        EXPECT_EQ(dumps, r.asserts) << r.name;
    }
}

TEST_F(MediaUserControlTest, APackForAnUnknownFeedMakesItAndWithoutAConnectionNothingGoesBack) {
    user->HandleControlMsg(Pack(0, 1, false, false, false));
    EXPECT_TRUE(replies.empty());
    auto feed = user->FindFeed(1);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->lastControlSeq, 1u);
    EXPECT_TRUE(feed->Receivers().empty());
    EXPECT_FALSE(feed->Renderer()) << "a pack gives the feed no renderer";
    EXPECT_GT(feed->receivedBytes.load(), 0u);
}

TEST_F(MediaUserControlTest, CameraCapabilitiesMarkAPtzCameraOnceAndOldNoticesChangeNothing) {
    struct Row {
        uint32_t caps, seq;
        bool ptz;       // the user's answer afterwards
        size_t marks;   // window marks so far
    };
    const std::vector<Row> rows = {{1, 4, true, 1}, {0, 4, true, 1}, {0, 3, true, 1}, {0, 5, false, 2}};
    size_t before;
    {
        std::lock_guard<std::mutex> g(windows->muteLock);
        before = windows->ptzMarks.size();  // what the window was made with
    }
    for (const Row& r : rows) {
        replies.clear();
        ZumiPackCameraNotifyCaps pack;
        pack.feedId = 1;
        pack.capabilities = r.caps;
        pack.sequence = r.seq;
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        auto bytes = *buffer->ToBytes();
        auto message = ZumiMessage::FromPackBytes(transport.get(), 0, bytes.data(), bytes.size());
        EXPECT_TRUE(user->HandleCameraCapsMsg(*message));
        ASSERT_EQ(replies.size(), 1u) << r.seq << ": every notice is acknowledged";
        EXPECT_EQ(replies[0].first, r.seq);
        EXPECT_EQ(user->HasPTZCamera(), r.ptz) << r.seq;
        std::lock_guard<std::mutex> g(windows->muteLock);
        ASSERT_EQ(windows->ptzMarks.size(), before + r.marks) << r.seq;
        EXPECT_EQ(windows->ptzMarks.back().second, r.ptz) << r.seq;
    }
}

// A peer's track handled on the media-user queue after the peer was deleted (the task holds
// the user itself): the peer is gone, so no feed comes back and no window opens for him.
TEST_F(MediaUserControlTest, ATrackArrivingAfterTheUserWasDeletedOpensNoWindowAndMakesNoFeed) {
    zumi_test::LogCapture log;
    user->StartFeedReceiverGUI(2, kFeedTypeAuxCamera);
    ASSERT_TRUE(windows->WaitFor([&](const auto& all) {
        for (const auto& [h, w] : all)
            if (w.uid == peer && w.feedId == 2 && !w.closed) return true;
        return false;
    })) << "control case: a live user's track gets its window";
    ZumiMediaConnectionManager::Instance()->DeleteUser(peer);
    ASSERT_TRUE(DrainMediaUserQueue());
    const size_t made = windows->Count();

    for (const uint8_t feedId : {uint8_t(2), uint8_t(3)}) {
        user->StartFeedReceiverGUI(feedId, kFeedTypeAuxCamera);
        user->AddWebrtcReceiver(nullptr, feedId);
        EXPECT_FALSE(user->HasFeed(feedId)) << int(feedId);
    }
    EXPECT_EQ(windows->Count(), made) << "no window for a user who left";
    EXPECT_TRUE(windows->WaitFor([&](const auto& all) {
        for (const auto& [h, w] : all)
            if (w.uid == peer && w.feedId != 0 && !w.closed && h != window) return false;
        return true;
    })) << "every window of the deleted user but feed 0 is closed";
    EXPECT_TRUE(log.Has("[ZumiMediaUser] failed to add webrtc receiver. Feed does not exist 3"));
}

// A receiver goes only to a feed its track's window was started for; it never makes one.
TEST_F(MediaUserControlTest, AReceiverForAFeedNeverStartedIsLoggedAndMakesNoFeed) {
    zumi_test::LogCapture log;
    user->AddWebrtcReceiver(nullptr, 4);
    EXPECT_FALSE(user->HasFeed(4));
    EXPECT_TRUE(log.Has("[ZumiMediaUser] failed to add webrtc receiver. Feed does not exist 4"));
    user->StartFeedReceiverGUI(4, kFeedTypeAuxCamera);
    log.Clear();
    user->AddWebrtcReceiver(nullptr, 4);
    EXPECT_TRUE(user->HasFeed(4));
    EXPECT_FALSE(log.Has("failed to add webrtc receiver")) << "control case: the feed exists";
}

}  // namespace
