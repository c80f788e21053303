// The media message package on the wire, and the microphone information that meeting
// peers receive: who is offered which feed, and how many messages go out.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MediaService/Audio/zumiMicrophoneInfo.h"
#include "support/LogCapture.h"

namespace {

using zumi::media::proto::MediaMessage;
using zumi::media::proto::MicrophoneState;

// Pins the bytes of the media messages, then checks what the peers are offered and how the sender
// splits them into messages. MediaHex and MediaBytes turn wire bytes into readable text and back
// into input. The sender works on the fixture's participants, plugged devices and feeds; its work
// waits in posted until Run(), and the transport then keeps what was sent. As the environment
// reads these members when called, a test changes them between sends without building a new
// sender.
std::string MediaHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // unsigned char matters for bytes from 0x80 up: 0x82 gives the digits 8 and 2, while a signed
    // char would shift to a negative index.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string MediaBytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

TEST(MediaMessages, WireBytes) {
    MediaMessage caps;
    caps.mutable_video_capabilities()->set_feed(1);
    caps.mutable_video_capabilities()->set_capabilities(1);
    // 0x52 is field 10 with a length, 04 that length, then field 1 = 1 and field 2 = 1.
    EXPECT_EQ(MediaHex(caps.SerializeAsString()), "52 04 08 01 10 01");

    MediaMessage state;
    // Calling the mutable accessor is enough to select the member, so the outer message still
    // carries its tag and a zero length.
    state.mutable_video_state();  // feed 0, not muted: an empty inner message
    EXPECT_EQ(state.video_state().SerializeAsString(), "");
    EXPECT_EQ(MediaHex(state.SerializeAsString()), "42 00");

    MicrophoneState mic;
    mic.add_active_feed_id(3);
    // A repeated number is written packed: field 2 with a length of 1, then the value 3. The
    // parser must also take the unpacked form below, where 0x10 is field 2 as a plain number.
    EXPECT_EQ(MediaHex(mic.SerializeAsString()), "12 01 03");
    MicrophoneState unpacked;
    ASSERT_TRUE(unpacked.ParseFromString(MediaBytes({0x10, 0x03})));
    ASSERT_EQ(unpacked.active_feed_id_size(), 1);
    EXPECT_EQ(unpacked.active_feed_id(0), 3u);

    MediaMessage select;
    select.mutable_microphone_select()->set_id(2);
    // Field 16 no longer fits a one-byte tag: 16 * 8 + 2 = 130 is written as 82 01.
    EXPECT_EQ(MediaHex(select.SerializeAsString()), "82 01 02 08 02");

    EXPECT_EQ(MediaMessage().SerializeAsString(), "");

    // Two members on the wire: the last one wins.
    MediaMessage last;
    // 0x4a opens field 9 and 0x52 field 10, both members of the same oneof; parsing the second
    // discards the first.
    ASSERT_TRUE(last.ParseFromString(MediaBytes({0x4a, 0x02, 0x08, 0x01, 0x52, 0x02, 0x08, 0x04})));
    EXPECT_EQ(last.content_case(), MediaMessage::kVideoCapabilities);
    EXPECT_EQ(last.video_capabilities().feed(), 4u);
    EXPECT_EQ(last.GetTypeName(), "zumi.media.proto.MediaMessage");
}

TEST(MediaMessages, ALabelThatIsNotUtf8FailsTheWholeMessage) {
    // camera_list { cameras { label: "\xff" } }
    const std::string bytes = MediaBytes({0x6a, 0x05, 0x0a, 0x03, 0x0a, 0x01, 0xff});
    MediaMessage message;
    // The byte 0xff occurs in no UTF-8 text. The lengths around it are right (5, 3 and 1), so the
    // label alone makes the parse fail.
    EXPECT_FALSE(message.ParseFromString(bytes));
}

// Keeps each message as a parsed copy of its bytes, so the checks see what a receiver would and do
// not depend on how long the sender's object lives.
struct RecordingTransport : ZumiProtoBufTransportInterface {
    struct Sent {
        int type;
        MicrophoneState state;
        std::vector<ZumiNetUID> recipients;
        bool direct;
    };
    void SendMessage(int type, const google::protobuf::MessageLite& message, const std::vector<ZumiNetUID>& recipients,
                     bool direct) override {
        MediaMessage copy;
        copy.ParseFromString(message.SerializeAsString());
        sent.push_back({type, copy.microphone_state(), recipients, direct});
    }
    std::vector<Sent> sent;
};

class MicrophoneInfo : public ::testing::Test {
protected:
    ZumiMicrophoneInfoSender::Environment Env() {
        ZumiMicrophoneInfoSender::Environment env;
        // The deleter does nothing because the fixture owns the transport; the pointer must not
        // outlive it.
        env.transport = [this] { return std::shared_ptr<ZumiProtoBufTransportInterface>(&transport, [](auto*) {}); };
        env.post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
        env.ownUid = [] { return ZumiNetUID{1}; };
        env.participants = [this] { return participants; };
        env.participantRole = [this](ZumiNetUID uid) -> std::optional<int> {
            for (const auto& p : participants)
                if (p.uid == uid) return p.role;
            // An id that is not among the participants has no role; this is the case of user 99
            // below.
            return std::nullopt;
        };
        env.currentMicrophoneIds = [this] { return plugged; };
        env.feeds = [this] { return feeds; };
        env.activeFeed = [] { return uint8_t{2}; };
        return env;
    }
    void Run() {
        while (!posted.empty()) {
            // Moved out and popped before the call, so that a task may post another one.
            auto f = std::move(posted.front());
            posted.pop_front();
            f();
        }
    }
    static std::vector<uint32_t> Ids(const MicrophoneState& s) {
        std::vector<uint32_t> ids;
        for (const auto& d : s.devices()) ids.push_back(d.id());
        return ids;
    }

    RecordingTransport transport;
    std::deque<std::function<void()>> posted;
    std::vector<ZumiMicrophoneInfoSender::Participant> participants;
    std::set<std::string> plugged = {"alsa_input.usb-desk", "alsa_input.usb-steth", "alsa_input.pci-main"};
    // The third value is the sharing permission: feeds with 2 reach every role tested, feed 2 with
    // its 1 only role 3. Feeds 3, 5 and 6 are shared yet not offered: one device is not plugged
    // in, one feed has no device, and one id differs from the plugged one in case, which makes it
    // another device.
    ZumiMicFeedSharingMap feeds = {
        {0, {"alsa_input.pci-main", "Main", 2}},
        {1, {"alsa_input.usb-desk", "Desk", 2}},
        {2, {"alsa_input.usb-steth", "Stethoscope", 1}},
        {3, {"alsa_input.usb-unplugged", "Gone", 2}},
        {4, {"alsa_input.usb-desk2", "Private", 0}},
        {5, {std::nullopt, "No device", 2}},
        {6, {"ALSA_INPUT.USB-DESK", "Case differs", 2}},
    };
};

TEST_F(MicrophoneInfo, ModeratorsSeeModeratorFeedsOthersDoNotAndUnpluggedFeedsNobody) {
    struct Case {
        int role;
        std::vector<uint32_t> ids;
    } cases[] = {{3, {1, 2}}, {2, {1}}, {0, {1}}};
    for (const auto& c : cases) {
        const MicrophoneState s = ZumiBuildMicrophoneState(2, c.role, plugged, feeds);
        EXPECT_EQ(Ids(s), c.ids) << c.role;
        ASSERT_EQ(s.active_feed_id_size(), 1);
        // The active feed is told to every role, even where that feed is not among the offered
        // ones: roles 2 and 0 get only feed 1 but still learn that 2 is active.
        EXPECT_EQ(s.active_feed_id(0), 2u);
    }
    // Feed 0 is plugged in and shared, yet it is not listed as a device.
    const MicrophoneState onlyMain = ZumiBuildMicrophoneState(0, 3, plugged, {{0, feeds[0]}});
    EXPECT_EQ(onlyMain.devices_size(), 0);
    EXPECT_EQ(ZumiMicrophoneStateText(ZumiBuildMicrophoneState(2, 3, plugged, feeds)),
              "devices: 1:Desk2:Stethoscope activeFeedId: [1] 2");
}

TEST_F(MicrophoneInfo, OneMessageForTheModeratorsOneForTheRestAndNoneForOneself) {
    zumi_test::LogCapture log;
    ZumiMicrophoneInfoSender sender(Env());
    // Pairs of id and role. Id 1 is the own one, so despite its role 3 it must be missing from the
    // moderators' recipients, which leaves 7; 5 and 6 form the rest.
    participants = {{1, 3}, {7, 3}, {5, 2}, {6, 0}};
    sender.SendMicrophoneDeviceInfo();
    EXPECT_TRUE(transport.sent.empty()) << "the work runs on the sequential queue";
    Run();
    ASSERT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(transport.sent[0].type, 5);
    EXPECT_TRUE(transport.sent[0].direct);
    EXPECT_EQ(transport.sent[0].recipients, std::vector<ZumiNetUID>{7});
    EXPECT_EQ(Ids(transport.sent[0].state), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(transport.sent[1].recipients, (std::vector<ZumiNetUID>{5, 6}));
    EXPECT_EQ(Ids(transport.sent[1].state), std::vector<uint32_t>{1});
    EXPECT_EQ(log.Count("ZumiAudioService::SendMicrophoneDeviceInfo() moderators"), 1u);
    EXPECT_EQ(log.Count("ZumiAudioService::SendMicrophoneDeviceInfo() participants"), 1u);

    transport.sent.clear();
    // With nobody but moderators left, the second message is dropped and not sent with an empty
    // recipient list.
    participants = {{1, 3}, {7, 3}};
    sender.SendMicrophoneDeviceInfo();
    Run();
    EXPECT_EQ(transport.sent.size(), 1u) << "moderators only";

    transport.sent.clear();
    // Three calls, one message: the first two ids yield nothing, and 7 gets the moderators' feeds
    // by his role.
    sender.SendMicrophoneDeviceInfo(1);   // oneself
    sender.SendMicrophoneDeviceInfo(99);  // not in the meeting
    sender.SendMicrophoneDeviceInfo(7);
    Run();
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].recipients, std::vector<ZumiNetUID>{7});
    EXPECT_EQ(Ids(transport.sent[0].state), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(log.Has("ZumiAudioService::SendMicrophoneDeviceInfo() to user 7 devices: 1:Desk2:Stethoscope "
                        "activeFeedId: [1] 2 3"));

    transport.sent.clear();
    // With no participants both groups are empty, so nothing goes out.
    participants.clear();  // outside a meeting
    sender.SendMicrophoneDeviceInfo();
    Run();
    EXPECT_TRUE(transport.sent.empty());
}

}  // namespace
