// The transport's media arithmetic and its editing of local descriptions: the bit-rate and
// simulcast-layer tables, a canned offer edited as the transport edits its own (Opus
// parameters, the media-id extension, codec order, the SSRCs each track keeps), and the
// answer edited on the connecting queue.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "Network/WebRTC/ZumiTransportSettings.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Platform/WebRTC/Jsep.h"

namespace {

// ---- Bit rates ----

struct MediaBitrateCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters,
    // digits and underscores only.
    const char* name;
    int32_t width, height, framerate;
    bool screencast;
    // Applies to screen shares alone: at 0.5 a share falls from 2875000 to 1437500, while a camera
    // track keeps its 1725000.
    std::optional<float> scale;
    int32_t expected;
};

class MediaBitrateTest : public ::testing::TestWithParam<MediaBitrateCase> {};

TEST_P(MediaBitrateTest, FollowsTheTable) {
    const auto& c = GetParam();
    EXPECT_EQ(ZumiTransportWebRTC::MaxBitrateForResolution(c.width, c.height, c.framerate, c.screencast, c.scale),
              c.expected);
}

// The edges of the table: 120 frames a second count as 60, a frame smaller than the smallest row
// gets that row's 230000, and an unknown width gets 500000. A frame of 2^30 by 2^30 has an area of
// 2^60, far outside 32 bits, and still gets the rate of full HD at 30. A scale that is not a
// number or is negative leaves the rate unscaled, and a huge one stops at the largest int32.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MediaBitrateTest,
    ::testing::Values(MediaBitrateCase{"hd_30", 1280, 720, 30, false, std::nullopt, 1725000},
                      MediaBitrateCase{"hd_24", 1280, 720, 24, false, std::nullopt, 1680000},
                      MediaBitrateCase{"vga_15", 640, 480, 15, false, std::nullopt, 700000},
                      MediaBitrateCase{"full_hd_60", 1920, 1080, 60, false, std::nullopt, 3250000},
                      MediaBitrateCase{"full_hd_120_as_60", 1920, 1080, 120, false, std::nullopt, 3250000},
                      MediaBitrateCase{"small_30", 320, 180, 30, false, std::nullopt, 230000},
                      MediaBitrateCase{"smaller_than_any_row", 100, 100, 30, false, std::nullopt, 230000},
                      MediaBitrateCase{"unknown_width", -1, 720, 30, false, std::nullopt, 500000},
                      MediaBitrateCase{"share_5", 1920, 1080, 5, true, std::nullopt, 1166666},
                      MediaBitrateCase{"share_30", 1920, 1080, 30, true, std::nullopt, 2875000},
                      MediaBitrateCase{"share_scaled_half", 1920, 1080, 30, true, 0.5f, 1437500},
                      MediaBitrateCase{"camera_ignores_scale", 1280, 720, 30, false, 0.5f, 1725000},
                      // Scales from the configuration file that are no number, or absurd,
                      // end neither in an undefined cast nor a negative rate.
                      MediaBitrateCase{"share_nan_scale", 1920, 1080, 30, true, std::nanf(""), 2875000},
                      MediaBitrateCase{"share_huge_scale", 1920, 1080, 30, true, 1e9f,
                                       std::numeric_limits<int32_t>::max()},
                      MediaBitrateCase{"share_negative_scale", 1920, 1080, 30, true, -2.0f, 2875000},
                      MediaBitrateCase{"huge_frame", 1 << 30, 1 << 30, 30, false, std::nullopt, 2875000}),
    [](const auto& info) { return std::string(info.param.name); });

struct MediaLayersCase {
    const char* name;
    int32_t width, height, maxHeight;
    // One flag per layer, with the layer that stays on under a tight limit first.
    std::array<bool, 3> expected;
};

class MediaLayersTest : public ::testing::TestWithParam<MediaLayersCase> {};

TEST_P(MediaLayersTest, KeepsTheLayersUnderTheLimit) {
    const auto& c = GetParam();
    EXPECT_EQ(ZumiTransportWebRTC::ActiveSimulcastLayers(c.width, c.height, c.maxHeight), c.expected);
}

// A size with fewer layers leaves the spare flags true: 640x360 under a limit of 180 turns off
// only the second. A one-layer size keeps its layer even above the limit, so the track does not go
// silent. A limit of -1 or an unknown size turns nothing off.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MediaLayersTest,
    ::testing::Values(MediaLayersCase{"hd_limit_360", 1280, 720, 360, {true, false, false}},
                      MediaLayersCase{"hd_limit_720", 1280, 720, 720, {true, true, true}},
                      MediaLayersCase{"one_layer_size", 320, 180, 90, {true, true, true}},
                      MediaLayersCase{"two_layer_size", 640, 360, 180, {true, false, true}},
                      MediaLayersCase{"no_limit", 1280, 720, -1, {true, true, true}},
                      MediaLayersCase{"unknown_size", -1, -1, 180, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A track asked for in layers that goes out as one: the scale that keeps it within the limit.
struct SingleLayerCase {
    const char* name;
    int32_t height, maxHeight;
    std::optional<double> scale;
};

class SingleLayerScaleTest : public ::testing::TestWithParam<SingleLayerCase> {};

TEST_P(SingleLayerScaleTest, KeepsTheOneLayerWithinTheLimit) {
    const auto& c = GetParam();
    const auto scale = ZumiTransportWebRTC::SingleLayerScaleDown(c.height, c.maxHeight);
    // Comparing presence first keeps the dereferences below from touching an empty optional.
    ASSERT_EQ(scale.has_value(), c.scale.has_value());
    if (!scale) return;
    EXPECT_DOUBLE_EQ(*scale, *c.scale);
    // The sender's own arithmetic (the rows truncated) stays within the limit.
    EXPECT_LE(static_cast<int>(c.height / *scale), c.maxHeight);
}

// The scale is height over limit, as 720 / 180 = 4, and is given only when the height exceeds the
// limit, so a small picture is not enlarged. A limit of 0 gives no scale, which also avoids
// dividing by it.
INSTANTIATE_TEST_SUITE_P(
    Heights, SingleLayerScaleTest,
    ::testing::Values(SingleLayerCase{"hd_to_180", 720, 180, 4.0}, SingleLayerCase{"vga_to_180", 480, 180, 480.0 / 180.0},
                      SingleLayerCase{"odd_limit", 720, 359, 720.0 / 359.0},
                      SingleLayerCase{"fits", 360, 360, std::nullopt}, SingleLayerCase{"smaller", 240, 360, std::nullopt},
                      SingleLayerCase{"no_limit", 720, -1, std::nullopt},
                      SingleLayerCase{"zero_limit_keeps_sending", 720, 0, std::nullopt},
                      SingleLayerCase{"unknown_size", -1, 180, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A network's transports read the program's screen-sharing scale each time they set a share's
// bit rate: nothing until the program gives one, then the scale it gives now.
TEST(MediaBitrate, TheNetworksTransportsReadTheProgramsShareScaleAtEachUse) {
    // The settings belong to the whole process, so they are saved here and put back at the end for
    // the tests that follow.
    const ZumiTransportSettings before = ZumiTransportSettings::Get();
    // Built before the settings change, so the values seen below must be looked up at each call
    // and not copied when the environment was made.
    const ZumiTransportWebRTCEnv env = ZumiTransportWebRTCEnv::ForNetwork(nullptr);
    ASSERT_TRUE(env.screenShareBandwidthScale);
    ZumiTransportSettings::Set({});
    EXPECT_FALSE(env.screenShareBandwidthScale().has_value());
    float scale = 2.0f;
    ZumiTransportSettings settings;
    // Captures a local by reference, so these settings must not stay in place after the test
    // returns.
    settings.screenShareBandwidthScale = [&scale] { return std::optional<float>(scale); };
    ZumiTransportSettings::Set(settings);
    EXPECT_EQ(env.screenShareBandwidthScale(), 2.0f);
    scale = 1.0f;
    EXPECT_EQ(env.screenShareBandwidthScale(), 1.0f);
    ZumiTransportSettings::Set(before);
}

// ---- Editing a canned offer ----

std::string MediaSdpFile(const std::string& name) {
    // Opened in binary mode so the line ends of the SDP arrive unchanged. A file that cannot be
    // opened raises no error here; the result is just empty.
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/sdp/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A transport whose queue runs each task at once and whose SSRCs come from a counter. It
// has no peer connection, so tracks are only registered.
class MediaMungeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ZumiTransportWebRTCEnv env;
        // With tasks run inside the post, whatever a call on the transport posts is finished
        // before that call returns, and the tests can check at once.
        env.post = [](std::function<void()> task) { task(); };
        // Reads a member of the fixture, so the transport must be gone before the fixture is;
        // TearDown sees to that.
        env.random32 = [this] { return next++; };
        transport = new ZumiTransportWebRTC(nullptr, std::move(env));
    }
    // The transport is reference counted: the reference made by new is given back, and the object
    // is not deleted directly.
    void TearDown() override { transport->Release(); }
    // Parses afresh at every call, so no edit carries over from one description to the next. A
    // failed parse is reported here and returns null, which callers must check.
    std::unique_ptr<zrtc::SessionDescriptionInterface> Canned() {
        zrtc::SdpParseError error;
        auto d = zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, MediaSdpFile("munge-offer.sdp"), &error);
        EXPECT_TRUE(d) << error.line << ": " << error.description;
        return d;
    }
    // Edited, written and read back: what the other side would read.
    std::unique_ptr<zrtc::SessionDescriptionInterface> Munged() {
        auto d = Canned();
        if (!d) return nullptr;
        // Edits the description in place, on the path the transport uses for its own.
        transport->MungeLocalDescription(d.get());
        std::string text;
        d->ToString(&text);
        zrtc::SdpParseError error;
        auto back = zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, text, &error);
        EXPECT_TRUE(back) << error.line << ": " << error.description << "\n" << text;
        return back;
    }
    // The section must exist, as nothing is checked before the dereference. The reference points
    // into the description, which has to stay alive while it is used.
    static const zrtc::MediaContentDescription& Section(const zrtc::SessionDescriptionInterface& d,
                                                        const std::string& mid) {
        return *d.description()->GetContentByName(mid)->media_description();
    }
    // Registers one microphone and one camera track; zero layers and one layer are separate cases
    // to the tests.
    void AddTracks(size_t layers, int32_t codec) {
        transport->AddAudioTrack(zrtc::CreateAudioTrack("mic-1", nullptr));
        VideoTrackParams params;
        params.layers.resize(layers, "0");
        params.codec = codec;
        // Kept in the fixture because a resize, a codec change or a removal has to pass the same
        // track again.
        video = zrtc::CreateVideoTrack("cam-1", nullptr);
        transport->AddVideoTrack(video, false, params);
    }

    ZumiTransportWebRTC* transport = nullptr;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> video;
    // Starts well above the SSRCs the tests name from the canned offer, 3001 and 5001, so a number
    // drawn by the transport is easy to tell from a canned one.
    uint32_t next = 70000;
};

struct MediaOpusCase {
    const char* mid;
    std::string usedtx;
};

class MediaOpusTest : public MediaMungeFixture, public ::testing::WithParamInterface<MediaOpusCase> {};

TEST_P(MediaOpusTest, OpusGetsDtxUnlessSetAndNackOnce) {
    auto d = Munged();
    ASSERT_TRUE(d);
    const auto& codecs = Section(*d, GetParam().mid).codecs;
    ASSERT_FALSE(codecs.empty());
    const auto& opus = codecs.front();
    ASSERT_EQ(opus.name, "opus");
    EXPECT_EQ(opus.params.at("usedtx"), GetParam().usedtx);
    // Matches the plain "nack" with an empty parameter exactly, so other kinds of nack feedback do
    // not count. Two entries would mean the edit added one that was already there.
    EXPECT_EQ(std::count(opus.feedback_params.begin(), opus.feedback_params.end(), zrtc::FeedbackParam{"nack", ""}), 1);
    // Other codecs and feedback stay.
    if (std::string(GetParam().mid) == "0") {
        EXPECT_EQ(opus.params.at("useinbandfec"), "1");
        EXPECT_TRUE(opus.HasFeedbackParam({"transport-cc", ""}));
        // The last codec of the section still has no parameters, so the edit reached Opus and not
        // its neighbours.
        EXPECT_TRUE(codecs.back().params.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sections, MediaOpusTest,
                         ::testing::Values(MediaOpusCase{"0", "1"},  // neither set: both added
                                           MediaOpusCase{"2", "0"}),  // both set already: kept
                         [](const auto& info) { return std::string("mid_") + info.param.mid; });

TEST_F(MediaMungeFixture, OpusAlreadyEditedIsLeftAsItIs) {
    auto once = Munged();
    ASSERT_TRUE(once);
    // A copy, not a reference: the next munge edits the same description, and a reference would
    // compare the list with itself.
    const auto before = Section(*once, "2").codecs;
    transport->MungeLocalDescription(once.get());
    EXPECT_EQ(Section(*once, "2").codecs, before);
}

// A section sending before a track of ours is on it carries the media stack's name for its
// sender, the same in every client; the munge makes it the transport's own, and leaves a
// track's id as it is.
TEST_F(MediaMungeFixture, ASenderWithoutATrackIsNamedAfterTheTransportsOwnStream) {
    // Two sending sections: the first names its sender with the media stack's default, the second
    // with a track id, so one munge shows both the renaming and the exception.
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:u\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
        "a=mid:0\r\na=sendonly\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
        "a=ssrc:11 cname:c\r\na=ssrc:11 msid:s webrtctransceiver0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:u\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
        "a=mid:1\r\na=sendonly\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
        "a=ssrc:12 cname:c\r\na=ssrc:12 msid:s mic-9\r\n";
    std::set<std::string> names;
    // Two transports with number ranges far apart act as two clients. The names have to differ
    // between them yet stay put within each.
    for (uint32_t start : {100u, 900000u}) {
        ZumiTransportWebRTCEnv env;
        env.post = [](std::function<void()> task) { task(); };
        env.random32 = [n = start]() mutable { return n++; };
        auto* other = new ZumiTransportWebRTC(nullptr, std::move(env));
        zrtc::SdpParseError error;
        auto d = zrtc::CreateSessionDescription(zrtc::SdpType::kAnswer, sdp, &error);
        ASSERT_TRUE(d) << error.description;
        other->MungeLocalDescription(d.get());
        const std::string trackless = Section(*d, "0").streams.at(0).id;
        EXPECT_NE(trackless, "webrtctransceiver0");
        // The transport's part goes in front and the old name stays as the ending, so several
        // trackless senders of one transport still have different names.
        EXPECT_TRUE(trackless.ends_with("-webrtctransceiver0")) << trackless;
        names.insert(trackless);
        // A real track id is what the other side knows the track by, so it must come through
        // unchanged.
        EXPECT_EQ(Section(*d, "1").streams.at(0).id, "mic-9");
        // Named the same at every munge of the one transport: the source changes that follow
        // compare one description with the next.
        other->MungeLocalDescription(d.get());
        EXPECT_EQ(Section(*d, "0").streams.at(0).id, trackless);
        other->Release();
    }
    EXPECT_EQ(names.size(), 2u);
}

class MediaMidTest : public MediaMungeFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MediaMidTest, TheMediaIdExtensionGoesOnlyWhenAsked) {
    const bool keep = GetParam();
    transport->SetKeepMidHeaderExtension(keep);
    // An unedited twin of the description, to compare with section by section.
    auto canned = Canned();
    auto d = Munged();
    ASSERT_TRUE(d && canned);
    const std::string mid = "urn:ietf:params:rtp-hdrext:sdes:mid";
    for (const char* name : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(name);
        const auto* before = canned->description()->GetContentByName(name)->media_description();
        const auto* after = d->description()->GetContentByName(name)->media_description();
        auto has = [&](const zrtc::MediaContentDescription* m) {
            return std::any_of(m->rtp_header_extensions.begin(), m->rtp_header_extensions.end(),
                               [&](const auto& e) { return e.uri == mid; });
        };
        // Tied to what the section had before, so the check also holds for a section that never
        // carried the extension.
        EXPECT_EQ(has(after), keep && has(before));
        // The others keep their order.
        std::vector<zrtc::RtpExtension> rest = before->rtp_header_extensions;
        // When the extension is kept nothing is erased, and the whole list must come back equal,
        // order included.
        std::erase_if(rest, [&](const auto& e) { return !keep && e.uri == mid; });
        EXPECT_EQ(after->rtp_header_extensions, rest);
    }
}

INSTANTIATE_TEST_SUITE_P(Keep, MediaMidTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "kept" : "dropped"; });

struct MediaOrderCase {
    const char* name;
    // 0 prefers VP8 and 1 VP9, while 2 stands for no preference and leaves the order alone.
    int32_t codec;
    std::vector<int> payloads;
};

class MediaOrderTest : public MediaMungeFixture, public ::testing::WithParamInterface<MediaOrderCase> {};

TEST_P(MediaOrderTest, PreferredCodecAndItsRetransmissionGoFirst) {
    // Zero layers: the order and the conference flag do not depend on the track being sent in
    // several layers.
    AddTracks(0, GetParam().codec);
    auto d = Munged();
    ASSERT_TRUE(d);
    const auto& m = Section(*d, "1");
    std::vector<int> payloads;
    for (const auto& c : m.codecs) payloads.push_back(c.id);
    // For VP9 the pair 98 and 99 moves to the front together, and 96, 97, 100, 101 follow in their
    // old order.
    EXPECT_EQ(payloads, GetParam().payloads);
    EXPECT_TRUE(m.conference_mode);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaOrderTest,
                         ::testing::Values(MediaOrderCase{"vp8_first_already", 0, {96, 97, 98, 99, 100, 101}},
                                           MediaOrderCase{"vp9", 1, {98, 99, 96, 97, 100, 101}},
                                           MediaOrderCase{"no_preference", 2, {96, 97, 98, 99, 100, 101}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MediaPinCase {
    const char* name;
    size_t layers;
    // Two for each encoding, a primary and its retransmission: three layers need 3 + 3 = 6, and
    // zero or one layer needs 2.
    size_t videoSsrcs;
    std::vector<std::string> groups;
};

class MediaPinTest : public MediaMungeFixture, public ::testing::WithParamInterface<MediaPinCase> {};

TEST_P(MediaPinTest, EachTrackKeepsTheSsrcsItWasFirstGiven) {
    AddTracks(GetParam().layers, 0);
    auto first = Munged();
    ASSERT_TRUE(first);
    // These references point into the first description, which therefore has to live until the
    // comparison with the second one.
    const auto& audio = Section(*first, "0").streams.at(0);
    const auto& video = Section(*first, "1").streams.at(0);
    ASSERT_EQ(audio.ssrcs.size(), 1u);
    EXPECT_NE(audio.ssrcs[0], 3001u);
    EXPECT_TRUE(audio.ssrc_groups.empty());
    ASSERT_EQ(video.ssrcs.size(), GetParam().videoSsrcs);
    std::vector<std::string> groups;
    for (const auto& g : video.ssrc_groups) groups.push_back(g.semantics);
    EXPECT_EQ(groups, GetParam().groups);
    // Each retransmission pair: a primary and the SSRC after the primaries.
    const size_t n = video.ssrcs.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        // The retransmission groups are the last n. With three layers there are four groups, so
        // the index is 4 - 3 + i, which steps over the SIM group at 0; pair 1 then joins SSRC 1
        // with SSRC 3 + 1 = 4 of the stream's list.
        const auto& fid = video.ssrc_groups[video.ssrc_groups.size() - n + i];
        EXPECT_EQ(fid.ssrcs, (std::vector<uint32_t>{video.ssrcs[i], video.ssrcs[n + i]}));
    }
    // Stream ids are written both per section and per SSRC.
    EXPECT_EQ(first->description()->msid_signaling, zrtc::kMsidSignalingMediaSection | zrtc::kMsidSignalingSsrcAttribute);
    // The record holds them, and a later description of the tracks carries the same.
    const auto record = transport->VideoSendParams("cam-1");
    EXPECT_EQ(record.ssrcs, video.ssrcs);
    EXPECT_EQ(record.ssrcGroups, video.ssrc_groups);
    // Starts again from the canned offer while the counter has moved on, so equal SSRCs can only
    // come from the transport's record.
    auto second = Munged();
    ASSERT_TRUE(second);
    EXPECT_EQ(Section(*second, "0").streams.at(0).ssrcs, audio.ssrcs);
    EXPECT_EQ(Section(*second, "1").streams.at(0).ssrcs, video.ssrcs);
    EXPECT_EQ(Section(*second, "1").streams.at(0).ssrc_groups, video.ssrc_groups);
    // A stream without a record keeps what it had.
    EXPECT_EQ(Section(*second, "2").streams.at(0).ssrcs, std::vector<uint32_t>{5001});
}

INSTANTIATE_TEST_SUITE_P(Layers, MediaPinTest,
                         ::testing::Values(MediaPinCase{"no_layers", 0, 2, {"FID"}},
                                           MediaPinCase{"one_layer", 1, 2, {"FID"}},
                                           MediaPinCase{"three_layers", 3, 6, {"SIM", "FID", "FID", "FID"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaMungeFixture, NewLayerCountOrCodecGivesNewSsrcs) {
    AddTracks(1, 0);
    // The first munge is what draws the SSRCs and files them in the track's record.
    auto first = Munged();
    ASSERT_TRUE(first);
    const auto ssrcs = Section(*first, "1").streams.at(0).ssrcs;
    // The same layer count and codec with a new size: the SSRCs stay.
    VideoTrackParams resized;
    resized.layers = {"0"};
    resized.width = 640;
    resized.height = 360;
    // Adding a known track again updates its record, as the new width below shows, but must not
    // renumber a stream the other side is already receiving.
    transport->AddVideoTrack(video, false, resized);
    EXPECT_EQ(transport->VideoSendParams("cam-1").ssrcs, ssrcs);
    EXPECT_EQ(transport->VideoSendParams("cam-1").width, 640);
    // Another codec: the record is replaced and the next description draws new ones.
    VideoTrackParams vp9 = resized;
    vp9.codec = 1;
    transport->AddVideoTrack(video, false, vp9);
    // The old SSRCs are gone as soon as the track is added with the new codec, before any
    // description is edited.
    EXPECT_TRUE(transport->VideoSendParams("cam-1").ssrcs.empty());
    auto second = Munged();
    ASSERT_TRUE(second);
    EXPECT_NE(Section(*second, "1").streams.at(0).ssrcs, ssrcs);
    // Still one layer, so again a primary and its retransmission.
    EXPECT_EQ(Section(*second, "1").streams.at(0).ssrcs.size(), 2u);
}

TEST_F(MediaMungeFixture, RemovedTrackInAReceiveOnlySectionLosesItsSsrcs) {
    AddTracks(0, 0);
    // Files SSRCs for the track first, so that there is something for the removal to clear.
    ASSERT_TRUE(Munged());
    transport->RemoveVideoTrack(video, false);
    auto d = Canned();
    ASSERT_TRUE(d);
    // Set by hand to give the state after a removal: the section only receives, yet the canned
    // text still lists a stream with SSRCs.
    d->description()->GetContentByName("1")->media_description()->direction = zrtc::RtpTransceiverDirection::kRecvOnly;
    transport->MungeLocalDescription(d.get());
    // Looks at the edited object itself and not at a written and reread copy, because a stream
    // without SSRCs need not survive that trip.
    const auto& stream = Section(*d, "1").streams.at(0);
    EXPECT_TRUE(stream.ssrcs.empty());
    EXPECT_TRUE(stream.ssrc_groups.empty());
}

TEST_F(MediaMungeFixture, DataOnlyDescriptionChangesOnlyItsMsidSignalling) {
    auto d = Canned();
    ASSERT_TRUE(d);
    auto& contents = d->description()->contents;
    // Leaves the data section alone in the description, so none of the audio and video edits has
    // anything to work on.
    std::erase_if(contents, [](const auto& c) { return c.media_description()->type != zrtc::MEDIA_TYPE_DATA; });
    // Copied before the munge, with the one expected change made by hand, so the comparison at the
    // end covers every other field.
    auto expected = *d->description();
    expected.msid_signaling = zrtc::kMsidSignalingMediaSection | zrtc::kMsidSignalingSsrcAttribute;
    transport->SetKeepMidHeaderExtension(false);
    transport->MungeLocalDescription(d.get());
    EXPECT_TRUE(*d->description() == expected);
}

// ---- The answer is edited on the connecting queue ----

// Sets descriptions at once; keeps the create-answer observer for the test to answer, as
// the media stack does from its own thread.
class MediaAnswerPc : public zrtc::PeerConnectionInterface {
public:
    void CreateOffer(zrtc::CreateSessionDescriptionObserver*, const RTCOfferAnswerOptions&) override {}
    void CreateAnswer(zrtc::CreateSessionDescriptionObserver* o, const RTCOfferAnswerOptions&) override {
        // Nothing is answered yet; the test decides when and on which thread the answer arrives.
        answerObserver = o;
    }
    void SetLocalDescription(zrtc::SetSessionDescriptionObserver* o, zrtc::SessionDescriptionInterface* d) override {
        // The call takes ownership of the raw pointer, so it is wrapped at once and freed on
        // return. What remains for the test is the text.
        std::unique_ptr<zrtc::SessionDescriptionInterface> owned(d);
        localSets.emplace_back();
        owned->ToString(&localSets.back());
        o->OnSuccess();
    }
    void SetRemoteDescription(zrtc::SetSessionDescriptionObserver* o, zrtc::SessionDescriptionInterface* d) override {
        // Owned here as well, and not needed by the test.
        delete d;
        // Success is reported from inside the call, so whatever follows the remote description has
        // been started or posted by the time the call returns.
        o->OnSuccess();
    }
    bool AddIceCandidate(const zrtc::IceCandidateInterface*) override { return true; }
    zrtc::RTCErrorOr<zrtc::scoped_refptr<zrtc::DataChannelInterface>> CreateDataChannelOrError(
        const std::string&, const zrtc::DataChannelInit*) override {
        // The transport gets an error and no data channel, so it has to carry on without one.
        return zrtc::RTCError(zrtc::RTCErrorType::UNSUPPORTED_OPERATION, "none here");
    }
    SignalingState signaling_state() override { return kStable; }
    IceConnectionState ice_connection_state() override { return kIceConnectionNew; }
    PeerConnectionState peer_connection_state() override { return PeerConnectionState::kNew; }
    IceGatheringState ice_gathering_state() override { return kIceGatheringNew; }
    const zrtc::SessionDescriptionInterface* local_description() const override { return nullptr; }
    const zrtc::SessionDescriptionInterface* remote_description() const override { return nullptr; }
    void GetStats(zrtc::RTCStatsCollectorCallback*) override {}
    void Close() override {}

    // Holds a reference, so the observer stays alive between the request and the test's answer.
    zrtc::scoped_refptr<zrtc::CreateSessionDescriptionObserver> answerObserver;
    std::vector<std::string> localSets;
};

TEST(MediaAnswerTest, AnswerIsEditedAndSetFromTheConnectingQueue) {
    // Tasks only pile up here until run() is called, and that is what lets the test tell work done
    // on the connecting queue from work done on the caller's thread.
    std::deque<std::function<void()>> queue;
    auto run = [&] {
        while (!queue.empty()) {
            // Taken off the queue before it runs, so tasks it posts line up behind, and the loop
            // goes on until those are done too.
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    };
    auto pc = zrtc::make_ref_counted<MediaAnswerPc>();
    ZumiTransportWebRTCEnv env;
    env.post = [&](std::function<void()> task) { queue.push_back(std::move(task)); };
    // The delay is ignored: a timed task waits in the same line and runs at the next run().
    env.postAfter = [&](uint32_t, std::function<void()> task) { queue.push_back(std::move(task)); };
    uint32_t next = 90000;
    env.random32 = [&] { return next++; };
    env.createPeerConnection = [&](const auto&, zrtc::PeerConnectionObserver*) {
        // Hands out the test's own object, so the test can look at what the transport did with it.
        return zrtc::scoped_refptr<zrtc::PeerConnectionInterface>(pc.get());
    };
    auto* transport = new ZumiTransportWebRTC(nullptr, std::move(env));
    transport->AddAudioTrack(zrtc::CreateAudioTrack("mic-1", nullptr));
    // As the side that does not initiate, the transport waits for an offer and then creates the
    // answer.
    transport->SetInitiator(false);
    transport->Connect();
    run();
    Json::Value offer;
    offer["type"] = "offer";
    offer["sdp"] = MediaSdpFile("munge-offer.sdp");
    // The offer travels as the JSON text a peer would send, with its type and SDP as fields.
    ASSERT_TRUE(transport->OnRecvNegotiation(Json::FastWriter().write(offer)));
    run();
    ASSERT_TRUE(pc->answerObserver);
    zrtc::SdpParseError error;
    // The offer's text read as an answer gives a description with the same sections, so the edits
    // can be checked against known streams.
    auto answer = zrtc::CreateSessionDescription(zrtc::SdpType::kAnswer, MediaSdpFile("munge-offer.sdp"), &error);
    ASSERT_TRUE(answer);
    // The media stack's thread hands the answer over and goes on at once.
    std::thread([&] { pc->answerObserver->OnSuccess(answer.release()); }).join();
    pc->answerObserver = nullptr;  // as the media stack lets its step go once it answered
    // Must be checked before the next run(), which is the step that may edit and set the answer.
    EXPECT_TRUE(pc->localSets.empty()) << "the answer was set on the media stack's thread";
    run();
    ASSERT_EQ(pc->localSets.size(), 1u);
    auto applied = zrtc::CreateSessionDescription(zrtc::SdpType::kAnswer, pc->localSets[0], &error);
    ASSERT_TRUE(applied);
    // Edited: the registered track's stream has its own SSRC, and Opus its DTX.
    const auto* audio = applied->description()->GetContentByName("0")->media_description();
    ASSERT_EQ(audio->streams.at(0).ssrcs.size(), 1u);
    // The counter starts at 90000, so an SSRC from there on was drawn by the transport and did not
    // come from the canned text.
    EXPECT_GE(audio->streams.at(0).ssrcs[0], 90000u);
    EXPECT_EQ(audio->codecs.front().params.at("usedtx"), "1");
    transport->Disconnect();
    // The callbacks in the environment refer to locals of this test, so the closing work is run
    // while they still exist, and the transport is released after it.
    run();
    queue.clear();
    transport->Release();
}

}  // namespace
