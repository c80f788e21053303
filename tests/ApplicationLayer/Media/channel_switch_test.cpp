// The channel the local media take to a user, and the audio channel that follows it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiMediaChannelSwitch.h"

namespace {

// Plays the outside world for the switch: the plain fields are the answers it gets, and calls
// keeps its requests in the order they came. The callbacks capture this and read the fields only
// when they run, so a World has to stay alive and in place for as long as a switch or observer
// made from it may still call them.
struct World {
    bool conference = false, mediaServerOnly = false, inConference = false;
    ZumiMediaChannelSwitch::Route route = ZumiMediaChannelSwitch::Route::kNoConnection;
    std::vector<std::pair<std::string, int>> calls;
    ZumiMediaChannelSwitch::Environment Environment() {
        ZumiMediaChannelSwitch::Environment e;
        e.conferenceConnected = [this] { return conference; };
        e.inConference = [this](const UID&) { return inConference; };
        e.onlyUseMediaServer = [this] { return mediaServerOnly; };
        e.route = [this](const UID&) { return route; };
        e.createAudioChannel = [this](const UID&, int c) { calls.emplace_back("create", c); };
        e.moveAudioChannel = [this](const UID&, int c) { calls.emplace_back("move", c); };
        e.reassignMediaSending = [this](const UID&) { calls.emplace_back("reassign", 0); };
        e.reportChannel = [this](const UID&, int c) { calls.emplace_back("report", c); };
        return e;
    }
};

using Route = ZumiMediaChannelSwitch::Route;

}  // namespace

TEST(ChannelSwitch, TheChannelOfAUserAndTheAudioThatFollows) {
    struct Case {
        const char* name;
        bool conference, mediaServerOnly, inConference;
        Route route;
        EVideoChannelType want;
        std::vector<std::pair<std::string, int>> assign, reassign;  // audio calls, reports left out
    };
    // Rows that meet several conditions show which one wins. A connected conference beats WebRTC
    // only when the user is in it, while mediaServerOnly gives the conference channel even with
    // conference false and no route. The audio number goes with the video channel: 1 for the ZUMI
    // transport, 2 for WebRTC, 3 for the broadcast. On channel 1 reassigning expects no audio call
    // at all.
    const std::vector<Case> cases = {
        {"no connection", false, false, false, Route::kNoConnection, ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL, {{"create", 1}}, {}},
        {"own transport only", false, false, false, Route::kOwnTransport, ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL,
         {{"create", 1}}, {}},
        {"webrtc", false, false, false, Route::kWebRTC, ZUMI_WEBRTC_VIDEO_CHANNEL, {{"create", 2}}, {{"move", 2}}},
        {"echo test ready", false, false, false, Route::kEchoReady, ZUMI_WEBRTC_VIDEO_CHANNEL, {{"create", 2}},
         {{"move", 2}}},
        {"in a connected conference, webrtc too", true, false, true, Route::kWebRTC,
         ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL, {{"create", 3}}, {{"move", 3}}},
        {"media server only", false, true, true, Route::kNoConnection, ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL,
         {{"create", 3}}, {{"move", 3}}},
        {"conference without the user", true, false, false, Route::kWebRTC, ZUMI_WEBRTC_VIDEO_CHANNEL, {{"create", 2}},
         {{"move", 2}}},
    };
    const UID peer("peer", "zumi.com");
    for (const Case& c : cases) {
        World w;
        w.conference = c.conference, w.mediaServerOnly = c.mediaServerOnly, w.inConference = c.inConference;
        w.route = c.route;
        auto sw = std::make_shared<ZumiMediaChannelSwitch>(peer, w.Environment());
        EXPECT_EQ(sw->DetermineSendChannel(0), c.want) << c.name;
        EXPECT_TRUE(w.calls.empty()) << c.name << ": determining reports nothing";
        // Clears the record before the step, so the result of reassigning does not carry the
        // create left by assigning. Reports are compared here with the row's video channel and
        // dropped; a step that reports nothing passes too.
        auto audio = [&](const std::function<void()>& step) {
            w.calls.clear();
            step();
            std::vector<std::pair<std::string, int>> out;
            for (const auto& call : w.calls)
                if (call.first != "report") out.push_back(call);
                else EXPECT_EQ(call.second, int(c.want)) << c.name;
            return out;
        };
        EXPECT_EQ(audio([&] { sw->AssignUserAudioSendChannel(); }), c.assign) << c.name;
        EXPECT_EQ(audio([&] { sw->ReassignUserAudioSendChannel(); }), c.reassign) << c.name;
    }
}

TEST(ChannelSwitch, TheLocalUsersFeedsAndAChangeAfterTheSwitchIsGone) {
    const UID self("self", "zumi.com");
    // The local user is process-wide state, so it is put back to an empty UID below, before the
    // peer's part and any later test. The checks between are EXPECTs, which do not leave the test
    // early on failure.
    UID::SetMyself(self);
    World w;
    auto own = std::make_shared<ZumiMediaChannelSwitch>(self, w.Environment());
    EXPECT_EQ(own->DetermineSendChannel(16), ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL);
    EXPECT_EQ(own->DetermineSendChannel(17), VIDEO_CHANNEL_NONE);
    UID::SetMyself(UID());

    auto sw = std::make_shared<ZumiMediaChannelSwitch>(UID("peer", "zumi.com"), w.Environment());
    auto observer = sw->Observer();
    EXPECT_EQ(sw->Observer(), observer) << "made once";
    // Nothing was recorded in w before this, as determining a channel makes no calls, so the count
    // of 1 belongs to this change alone.
    observer->OnTransportConnectionStatusChange(nullptr, connection_status_enum{});
    EXPECT_EQ(w.calls.size(), 1u) << "a transport change reassigns the user's media";
    // The observer is kept on purpose past the switch's end, while w still lives to show a late
    // call as a second entry.
    sw.reset();
    observer->OnTransportConnectionStatusChange(nullptr, connection_status_enum{});
    EXPECT_EQ(w.calls.size(), 1u) << "the switch is gone: nothing";
}
