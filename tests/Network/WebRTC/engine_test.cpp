// The engine set-up: once per process, the field-trial text, the clean-up, the log sink.
#include <gtest/gtest.h>

#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/WebRTC/ZumiWebrtcEngineHooks.h"
#include "Network/ZumiNetwork.h"
#include "support/LogCapture.h"
#include "support/GLibQuarkTable.h"

namespace {

// The trials text is one long string of "name/value/" pairs, so the order of entries is checked by
// offset and not by mere presence. Each case cuts out the text right after the red entry, as long
// as the expected entry plus the pumping entry, which fails if anything else stands between them.
// With no simulation the expected entry is empty, and red and pumping must touch.
TEST(WebrtcEngine, FieldTrialsCarryTheReceiveSimulationInItsPlace) {
    const std::string red = "WebRTC-Audio-Red-For-Opus/Enabled-2/";
    const std::string pumping = "WebRTC-Audio-OpusAvoidNoisePumpingDuringDtx/Enabled/";
    struct Case {
        // Loss is a fraction that appears in the text as a percentage: 0.05 becomes 5 and 0.125
        // becomes 12.5, so a whole percentage carries no decimals. Bandwidth is written as it is,
        // with the kbps unit.
        std::optional<double> loss, bandwidth;
        std::string entry;
    } cases[] = {
        {std::nullopt, std::nullopt, ""},
        {0.05, std::nullopt, "WebRTC-FakeNetworkReceiveConfig/Enabled,loss_percent:5/"},
        {std::nullopt, 1500, "WebRTC-FakeNetworkReceiveConfig/Enabled,link_capacity_kbps:1500kbps/"},
        {0.2, 300, "WebRTC-FakeNetworkReceiveConfig/Enabled,loss_percent:20,link_capacity_kbps:300kbps/"},
        {0.125, std::nullopt, "WebRTC-FakeNetworkReceiveConfig/Enabled,loss_percent:12.5/"},
    };
    for (const auto& c : cases) {
        ZumiWebrtcStartupOptions options;
        options.simulateReceiveLoss = c.loss;
        options.simulateReceiveBandwidth = c.bandwidth;
        const std::string trials = BuildWebrtcFieldTrials(options);
        const size_t at = trials.find(red);
        // Stops here when red is missing, because the offset would otherwise be npos and substr
        // would throw.
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(trials.substr(at + red.size(), c.entry.size() + pumping.size()), c.entry + pumping) << c.entry;
        // 36 is the length of the pacing entry itself, so this says that the entry ends the text.
        // It must change together with the literal.
        EXPECT_EQ(trials.rfind("WebRTC-Video-Pacing/max_delay:500ms/"), trials.size() - 36);
        EXPECT_EQ(trials.find("WebRTC-VP8VariableFramerateScreenshare/"), 0u);
    }
}

TEST(WebrtcEngine, StartsOnceFromTheNetworkAndCleansUpKeepingTheNetworkThread) {
    zumi_test::LogCapture log;
    // Registration alone starts nothing that the test looks at; the options are asked for when the
    // engine starts for a network. The start has to fall inside this test, or the captured log
    // would not hold its one line.
    RegisterWebrtcEngine([] {
        ZumiWebrtcStartupOptions options;
        options.simulateReceiveLoss = 0.05;
        return options;
    });
    {
        ZumiNetwork first{ZumiNetworkSettings()};
        ASSERT_TRUE(g_webrtcSignalingThread);
        // A plain pointer, kept to compare identity after the second network is made.
        zrtc::Thread* signaling = g_webrtcSignalingThread.get();
        ZumiNetwork second{ZumiNetworkSettings()};
        EXPECT_EQ(g_webrtcSignalingThread.get(), signaling);  // no second engine
    }
    // Both networks are gone by now, so the engine's globals outlive the networks that caused the
    // start.
    EXPECT_TRUE(g_peerConnectionFactory);
    EXPECT_TRUE(g_taskQueueFactory);
    EXPECT_EQ(g_simulatedReceiveLoss, 0.05);
    EXPECT_EQ(log.Count("InitWebrtc: WebRTC engine started"), 1u);
    EXPECT_FALSE(log.Has("WebRTC engine not in this build"));
    // The lambda runs on the signaling thread while the test waits, which shows that the thread is
    // really processing calls.
    EXPECT_EQ(g_webrtcSignalingThread->BlockingCall([] { return zrtc::Thread::Current() != nullptr; }), true);

    ZumiWebrtcEngineHooks::Get().cleanup();
    EXPECT_FALSE(g_webrtcSignalingThread);
    EXPECT_FALSE(g_webrtcWorkerThread);
    EXPECT_FALSE(g_peerConnectionFactory);
    EXPECT_FALSE(g_taskQueueFactory);
    // An assertion and not an expectation, because the next line dereferences it.
    ASSERT_TRUE(g_webrtcNetworkThread);
    EXPECT_TRUE(g_webrtcNetworkThread->IsRunning());
    EXPECT_TRUE(log.Has("Cleaning up webrtc audio module and threads"));
    EXPECT_TRUE(log.Has("Finish cleaning up webrtc audio module and threads"));
    // The hooks are reached through a global accessor, so they are emptied to keep this
    // registration out of later tests.
    ZumiWebrtcEngineHooks::Set({});
}

TEST(WebrtcEngine, LogSinkWritesWarningsAndErrorsOnly) {
    zumi_test::LogCapture log;
    WebRTCLogSink sink;
    sink.OnLogMessage("an info line", zrtc::LS_INFO);
    sink.OnLogMessage("a verbose line", zrtc::LS_VERBOSE);
    sink.OnLogMessage("a warning line", zrtc::LS_WARNING);
    sink.OnLogMessage("an error line", zrtc::LS_ERROR);
    // Passed without a severity, a line is written like a warning, not filtered like an info line.
    sink.OnLogMessage("a plain line");
    EXPECT_FALSE(log.Has("an info line"));
    EXPECT_FALSE(log.Has("a verbose line"));
    EXPECT_TRUE(log.Has("a warning line"));
    EXPECT_TRUE(log.Has("an error line"));
    EXPECT_TRUE(log.Has("a plain line"));
}

}  // namespace

// GLib's first quark table is dropped, not freed, once GStreamer has made enough quarks.
static const bool kGLibQuarkTableKept = zumi_test::KeepGLibQuarkTable();
