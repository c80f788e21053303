// A camera feed's mute state told to the people who receive it: one media message per change,
// sent directly, only to clients whose equipment takes media messages, and nothing while a
// conference bridge carries the state; a new recipient learns the state at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/proto/ZumiMediaMessage.pb.h"

namespace {

struct FeedStateSent {
    int type;
    uint32_t feed;
    bool muted;
    std::vector<ZumiNetUID> to;
    bool direct;
};

// Takes the network's place: each message is turned into bytes and parsed back as a MediaMessage,
// so the tests judge what a receiver would decode. A failed ASSERT returns from SendMessage only,
// so that message is reported as a failure and not recorded.
class FeedStateTransport : public ZumiProtoBufTransportInterface {
public:
    void SendMessage(int type, const google::protobuf::MessageLite& message, const std::vector<ZumiNetUID>& recipients,
                     bool direct) override {
        zumi::media::proto::MediaMessage parsed;
        ASSERT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
        ASSERT_TRUE(parsed.has_video_state());
        sent.push_back({type, parsed.video_state().feed(), parsed.video_state().muted(), recipients, direct});
    }
    std::vector<FeedStateSent> sent;
};

class VideoFeedStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambdas read the fixture's members when called, so a test can flip bridge midway and
        // the next change sees it. The first two return null: there is no peer connection factory
        // or WebRTC transport here.
        ZumiWebrtcVideoSend::SetLinks({[] { return zrtc::scoped_refptr<zrtc::PeerConnectionFactoryInterface>(); },
                                       [](const UID&) { return ZumiAutoRef<ZumiTransportWebRTC>(); },
                                       [this](const UID& user) { return flags[user.account_name()]; },
                                       [this] { return bridge; }, [this] { return transport; }});
        sender = std::make_shared<ZumiWebrtcVideoSend>(1, kFeedTypeAuxCamera);
        feed.AddChannel(0, sender);
    }
    // The links are set through a static call and their lambdas hold this, so they are cleared
    // before the fixture is destroyed.
    void TearDown() override { ZumiWebrtcVideoSend::SetLinks({}); }

    // Bit 0x0800 separates the users: bob has it, dave has it together with 0x0400 (0x0C00), and
    // carol has 0x0400 alone. The tests expect messages for bob and dave only.
    std::map<std::string, uint16_t> flags{{"bob", 0x0800}, {"carol", 0x0400}, {"dave", 0x0C00}};
    bool bridge = false;
    std::shared_ptr<FeedStateTransport> transport = std::make_shared<FeedStateTransport>();
    ZumiVideoSendFeed feed{1, kFeedTypeAuxCamera};
    std::shared_ptr<ZumiWebrtcVideoSend> sender;
    UID bob{"bob", "zumi.com"}, carol{"carol", "zumi.com"}, dave{"dave", "zumi.com"};
};

TEST_F(VideoFeedStateTest, AMuteChangeGoesOnceToTheRecipientsThatTakeMediaMessages) {
    for (const UID& user : {bob, carol, dave}) feed.MoveRecipientToChannel(user, 0);
    transport->sent.clear();  // what each learnt on joining is the next test's

    feed.SetMuted(true);
    ASSERT_EQ(transport->sent.size(), 1u);
    const FeedStateSent& m = transport->sent[0];
    EXPECT_EQ(m.type, 5);
    EXPECT_TRUE(m.direct);
    EXPECT_EQ(m.feed, 1u);
    EXPECT_TRUE(m.muted);
    // The order of recipients does not matter, so both lists are sorted before they are compared.
    std::vector<ZumiNetUID> to = m.to, want{bob.id(), dave.id()};
    std::sort(to.begin(), to.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(to, want);

    feed.SetMuted(true);  // no change, no message
    feed.SetMuted(false);
    ASSERT_EQ(transport->sent.size(), 2u);
    EXPECT_FALSE(transport->sent[1].muted);

    // A conference bridge tells its participants itself.
    bridge = true;
    // The state really changes here, from false to true, so the count staying at 2 is due to the
    // bridge.
    feed.SetMuted(true);
    EXPECT_EQ(transport->sent.size(), 2u);
}

TEST_F(VideoFeedStateTest, ANewRecipientLearnsTheStateAtOnceWhenHisClientTakesIt) {
    feed.SetMuted(true);
    EXPECT_TRUE(transport->sent.empty());  // nobody to tell yet

    struct Case {
        const UID* user;
        size_t messages;
    };
    // The counts are running totals: carol adds none, bob brings the total to 1 and dave to 2.
    for (const Case& c : {Case{&carol, 0}, Case{&bob, 1}, Case{&dave, 2}}) {
        feed.MoveRecipientToChannel(*c.user, 0);
        ASSERT_EQ(transport->sent.size(), c.messages) << c.user->account_name();
        // After carol's turn sent is still empty, and back() on an empty vector is undefined.
        if (!c.messages) continue;
        // The message names the newcomer alone: when dave joins, bob is not told again.
        EXPECT_EQ(transport->sent.back().to, std::vector<ZumiNetUID>{c.user->id()});
        EXPECT_TRUE(transport->sent.back().muted);
        EXPECT_TRUE(transport->sent.back().direct);
    }
}

}  // namespace
