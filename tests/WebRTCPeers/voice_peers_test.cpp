// The voice path end to end: two loopback peers, each with its own voice engine and device
// module on a private sound server. a's microphone plays a 440 Hz tone; b plays what it
// receives into the null sink spkB, whose monitor is recorded. The tone comes out there
// loud, and muting a (at the device or by disabling its track) silences it, as does b's
// disabling of the track it receives.
#include <chrono>

#include "PeerHarness.h"
#include "Platform/WebRTC/Logging.h"
#include "support/PulseRig.h"

namespace peertest {
namespace {

using zrtc::LogMessage;
using zrtc::LogSink;
using zrtc::LS_WARNING;

int VoiceIndexOf(AudioDeviceModule& adm, bool playout, const std::string& wanted) {
    const int16_t n = playout ? adm.PlayoutDevices() : adm.RecordingDevices();
    for (int16_t i = 0; i < n; ++i) {
        char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
        const int rc = playout ? adm.PlayoutDeviceName(i, name, guid) : adm.RecordingDeviceName(i, name, guid);
        if (rc == 0 && wanted == guid) return i;
    }
    return -1;
}

// Counts the media stack's complaints that an RTP session cannot time what it sends.
class VoiceUntimedRtp : public LogSink {
public:
    void OnLogMessage(const std::string& message) override {
        if (message.find("Can't determine running time") != std::string::npos) ++count;
    }
    std::atomic<int> count{0};
};

// Where the tone is muted: at a's device, by disabling a's track (as the audio service's input
// mute and its sender's mute do), or by disabling the track b receives (as b's audio service
// does for a voice it must not play).
enum class MuteAt { kDevice, kSentTrack, kReceivedTrack };

class VoicePeersTest : public PeerFixture, public ::testing::WithParamInterface<MuteAt> {
protected:
    void SetUp() override {
        LogMessage::AddLogToStream(&untimed, LS_WARNING);
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spkA"), 0);
        ASSERT_GE(rig.AddNullSink("spkB"), 0);
        ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
        admA = CreatePulseAudioDeviceModule();
        admB = CreatePulseAudioDeviceModule();
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(admA->Initialized() && admB->Initialized());
        track = factory->CreateAudioTrack("mic-a", factory->CreateAudioSource(AudioOptions()).get());
        ASSERT_TRUE(a->pc->AddTrack(track, {"stream-a"}).ok());
        ASSERT_TRUE(Negotiate(*a, *b));

        const int mic = VoiceIndexOf(*admA, false, "mic440");
        const int speaker = VoiceIndexOf(*admB, true, "spkB");
        ASSERT_GE(mic, 0);
        ASSERT_GE(speaker, 0);
        ASSERT_EQ(admA->SetRecordingDevice(static_cast<uint16_t>(mic)), 0);
        ASSERT_EQ(admA->InitRecording(), 0);
        ASSERT_EQ(admA->StartRecording(), 0);
        ASSERT_EQ(admB->SetPlayoutDevice(static_cast<uint16_t>(speaker)), 0);
        ASSERT_EQ(admB->InitPlayout(), 0);
        ASSERT_EQ(admB->StartPlayout(), 0);
        spkB = std::make_unique<zumi_test::PulseRig::Recorder>(rig, "spkB.monitor");
        ASSERT_TRUE(spkB->Ok());
    }
    void TearDown() override {
        spkB.reset();
        for (auto& adm : {admA, admB})
            if (adm) adm->Terminate();
        track = nullptr;
        PeerFixture::TearDown();
        admA = admB = nullptr;
        LogMessage::RemoveLogToStream(&untimed);
    }
    scoped_refptr<AudioDeviceModule> DeviceModule(int side) override { return side == 0 ? admA : admB; }
    // The tone's level over the last `ms` heard at spkB.
    double Tone(int ms) {
        auto last = spkB->Last(static_cast<size_t>(48 * ms));
        return last.size() < static_cast<size_t>(48 * ms) ? -120.0 : zumi_test::GoertzelDbfs(last, 440);
    }

    VoiceUntimedRtp untimed;
    zumi_test::PulseRig rig;
    scoped_refptr<AudioDeviceModule> admA, admB;
    scoped_refptr<AudioTrackInterface> track;
    std::unique_ptr<zumi_test::PulseRig::Recorder> spkB;
};

TEST_P(VoicePeersTest, TheMicrophonesToneComesOutOfTheOtherSpeakerAndMuteSilencesIt) {
    ASSERT_TRUE(w.WaitFor([&] { return Tone(500) >= -20.0; }, std::chrono::seconds(30)))
        << "440 Hz at spkB: " << Tone(500) << " dBFS";
    // A chain added while the pipeline plays gets its latency, so every packet is timed.
    EXPECT_EQ(untimed.count.load(), 0);
    scoped_refptr<MediaStreamTrackInterface> received;
    for (const auto& receiver : b->pc->GetReceivers())
        if (receiver->track() && receiver->track()->kind() == MediaStreamTrackInterface::kAudioKind)
            received = receiver->track();
    ASSERT_TRUE(received);
    const auto mute = [&](bool on) {
        switch (GetParam()) {
            case MuteAt::kDevice: ASSERT_EQ(admA->SetMicrophoneMute(on), 0); break;
            case MuteAt::kSentTrack: track->set_enabled(!on); break;
            case MuteAt::kReceivedTrack: received->set_enabled(!on); break;
        }
    };
    mute(true);
    EXPECT_TRUE(w.WaitFor([&] { return Tone(100) < -60.0; }, std::chrono::seconds(10)))
        << "muted, 440 Hz at spkB: " << Tone(100) << " dBFS";
    mute(false);
    EXPECT_TRUE(w.WaitFor([&] { return Tone(500) >= -20.0; }, std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(MuteAt, VoicePeersTest,
                         ::testing::Values(MuteAt::kDevice, MuteAt::kSentTrack, MuteAt::kReceivedTrack),
                         [](const auto& info) {
                             return info.param == MuteAt::kDevice      ? "Device"
                                    : info.param == MuteAt::kSentTrack ? "Track"
                                                                       : "ReceivedTrack";
                         });

}  // namespace
}  // namespace peertest
