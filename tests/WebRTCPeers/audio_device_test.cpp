// The audio device module, the same cases over the sound server (a private PulseAudio with
// null sinks and sine sources) and over a room of devices made in the process: its lists
// are the server's, 65535 is the default, streams start and stop again, the transport is
// called every 10 ms both ways, the microphone's tone arrives and what is played reaches
// the speaker. Volume moves are no device changes; a new device is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Debugger.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "Tools/Windows/ZumiSystem.h"
#include "support/CaptureProcessingLog.h"
#include "support/LogCapture.h"
#include "support/PulseRig.h"

// A named namespace: the layer's names stay here, not in the rest of a unity batch.
namespace audio_device_suite {

using namespace zrtc;
using Clock = std::chrono::steady_clock;

// Waits for a condition, woken by each callback, with a bound.
class AdmWaiter {
public:
    template <class F>
    bool WaitFor(F f, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        std::unique_lock l(lock_);
        return wake_.wait_for(l, bound, [&] { return f(); });
    }
    void Notify() {
        std::lock_guard l(lock_);
        wake_.notify_all();
    }
    std::mutex lock_;

private:
    std::condition_variable wake_;
};

// The transport's played tone: 1 kHz at this amplitude.
constexpr double kPlayedToneHz = 1000.0;
constexpr double kPlayedToneAmplitude = 12000.0;

// The level of half a second of the played tone as it leaves the transport: a speaker whose
// last half second is within a decibel of it heard the tone all through that window.
double PlayedToneDbfs() {
    std::vector<int16_t> tone(24000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(kPlayedToneAmplitude * std::sin(2 * M_PI * kPlayedToneHz * i / 48000.0));
    return zumi_test::GoertzelDbfs(tone, kPlayedToneHz);
}

// Keeps every captured sample and the time of each call; plays a 1 kHz tone.
class AdmTestTransport : public AudioTransport {
public:
    explicit AdmTestTransport(AdmWaiter& w) : w_(w) {}
    int32_t RecordedDataIsAvailable(const void* audio, size_t n, size_t bytesPerSample, size_t channels, uint32_t rate,
                                    uint32_t, int32_t, uint32_t, bool, uint32_t& newLevel) override {
        newLevel = 0;
        {
            std::lock_guard g(w_.lock_);
            captureCalls.push_back(Clock::now());
            if (bytesPerSample != 2 || channels != 1 || rate != 48000 || n != 480) ++wrongFormat;
            const auto* s = static_cast<const int16_t*>(audio);
            captured.insert(captured.end(), s, s + n);
        }
        w_.Notify();
        return 0;
    }
    int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t rate, void* audio, size_t& out, int64_t*,
                             int64_t*) override {
        auto* s = static_cast<int16_t*>(audio);
        for (size_t i = 0; i < n * channels; ++i, ++phase)
            s[i] = static_cast<int16_t>(kPlayedToneAmplitude * std::sin(2 * M_PI * kPlayedToneHz * phase / rate));
        out = n;
        {
            std::lock_guard g(w_.lock_);
            playCalls.push_back(Clock::now());
        }
        w_.Notify();
        return 0;
    }
    // Under w_.lock_.
    std::vector<Clock::time_point> captureCalls, playCalls;
    std::vector<int16_t> captured;
    int wrongFormat = 0;

private:
    AdmWaiter& w_;
    uint64_t phase = 0;
};

// Calls a second between two calls that each came on time. A stream owes a call every
// 10 ms; one held back by a busy machine comes late and the ones owed meanwhile follow at
// once, so no call comes earlier on its stream's timeline than the stream allows. The call
// of least lateness (its time less 10 ms for each call before it) among the first two
// fifths of the window and the one among the last two fifths are such calls unless a
// hold-up lasted all of those two fifths: a frame lost or made up between them moves the
// count, a hold-up only the spacing of single calls. (A call chosen by the gap before it
// could be one in the middle of a hand-over, and count frames owed from before the window.)
// The first 20 calls are left out: start-up fills buffers faster.
double AdmRate(const std::vector<Clock::time_point>& calls) {
    constexpr size_t kFirst = 20;
    if (calls.size() < kFirst + 60) return 0;
    const size_t part = (calls.size() - kFirst) * 2 / 5;
    const auto lateness = [&](size_t i) {
        return std::chrono::duration<double>(calls[i] - calls[kFirst]).count() - double(i - kFirst) * 0.010;
    };
    const auto onTime = [&](size_t from, size_t to) {
        size_t best = from;
        for (size_t i = from; i < to; ++i)
            if (lateness(i) < lateness(best)) best = i;
        return best;
    };
    const size_t first = onTime(kFirst, kFirst + part), last = onTime(calls.size() - part, calls.size());
    const double span = std::chrono::duration<double>(calls[last] - calls[first]).count();
    return span > 0 ? double(last - first) / span : 0;
}

struct PulseDevices {
    static constexpr bool kServer = true;
    bool SetUp() {
        if (!rig.Start()) {
            error = rig.Error();
            return false;
        }
        return rig.AddNullSink("spkA", "Speaker_A") >= 0 && rig.AddNullSink("spkB", "Speaker_B") >= 0 &&
               rig.AddSineSource("mic440", 440, "Tone_440") >= 0 && rig.AddSineSource("mic880", 880) >= 0 &&
               rig.SetDefaultSink("spkA") && rig.SetDefaultSource("mic440");
    }
    scoped_refptr<AudioDeviceModule> Make(bool playoutOnly = false) { return CreatePulseAudioDeviceModule(playoutOnly); }
    std::vector<std::string> Guids(bool playout) {
        std::vector<std::string> out;
        for (auto& n : playout ? rig.Sinks() : rig.Sources())
            if (n.find(".monitor") == std::string::npos) out.push_back(n);
        return out;
    }
    std::string Default(bool playout) { return playout ? "spkA" : "mic440"; }
    bool AddSpeaker(const std::string& guid) { return rig.AddNullSink(guid) >= 0; }
    // What the speaker played, the last `count` samples.
    std::unique_ptr<zumi_test::PulseRig::Recorder> recorder;
    void Listen(const std::string& speaker) {
        recorder = std::make_unique<zumi_test::PulseRig::Recorder>(rig, speaker + ".monitor");
    }
    std::vector<int16_t> Heard(const std::string&, size_t count) { return recorder->Last(count); }
    zumi_test::PulseRig rig;
    std::string error;
};

struct RoomDevices {
    static constexpr bool kServer = false;
    bool SetUp() {
        room = AudioRoom::Create();
        room->AddSpeaker("spkA", "Speaker A");
        room->AddSpeaker("spkB", "Speaker B");
        room->AddMicrophone("mic440", "Tone 440", 440);
        room->AddMicrophone("mic880", "Tone 880", 880);
        return true;
    }
    scoped_refptr<AudioDeviceModule> Make(bool playoutOnly = false) {
        return CreateRoomAudioDeviceModule(room, playoutOnly);
    }
    std::vector<std::string> Guids(bool playout) {
        return playout ? std::vector<std::string>{"spkA", "spkB"} : std::vector<std::string>{"mic440", "mic880"};
    }
    std::string Default(bool playout) { return playout ? "spkA" : "mic440"; }
    bool AddSpeaker(const std::string& guid) {
        room->AddSpeaker(guid, guid);
        return true;
    }
    void Listen(const std::string&) {}
    std::vector<int16_t> Heard(const std::string& speaker, size_t count) {
        auto all = room->Played(speaker);
        count = std::min(count, all.size());
        return std::vector<int16_t>(all.end() - static_cast<std::ptrdiff_t>(count), all.end());
    }
    scoped_refptr<AudioRoom> room;
    std::string error;
};

template <class Devices>
class AudioDeviceModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(devices.SetUp()) << devices.error;
        adm = devices.Make();
        ASSERT_TRUE(adm);
        ASSERT_EQ(adm->Init(), 0);
        adm->RegisterAudioCallback(&transport);
    }
    void TearDown() override {
        if (adm) {
            adm->Terminate();
            adm->RegisterAudioCallback(nullptr);
        }
        adm = nullptr;
    }
    std::vector<std::string> Listed(bool playout) {
        std::vector<std::string> out;
        const int16_t n = playout ? adm->PlayoutDevices() : adm->RecordingDevices();
        for (int16_t i = 0; i < n; ++i) {
            char name[kAdmMaxDeviceNameSize] = {}, guid[kAdmMaxGuidSize] = {};
            EXPECT_EQ(playout ? adm->PlayoutDeviceName(i, name, guid) : adm->RecordingDeviceName(i, name, guid), 0);
            EXPECT_STRNE(name, "");
            out.push_back(guid);
        }
        return out;
    }
    std::string DefaultGuid(bool playout) {
        char name[kAdmMaxDeviceNameSize] = {}, guid[kAdmMaxGuidSize] = {};
        const int rc = playout ? adm->PlayoutDeviceName(kAdmDefaultDeviceIndex, name, guid)
                               : adm->RecordingDeviceName(kAdmDefaultDeviceIndex, name, guid);
        return rc == 0 ? guid : "<failed>";
    }
    int IndexOf(bool playout, const std::string& guid) {
        auto list = Listed(playout);
        auto it = std::find(list.begin(), list.end(), guid);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }

    Devices devices;
    AdmWaiter w;
    AdmTestTransport transport{w};
    scoped_refptr<AudioDeviceModule> adm;
};

using AdmBackends = ::testing::Types<PulseDevices, RoomDevices>;
TYPED_TEST_SUITE(AudioDeviceModuleTest, AdmBackends);

TYPED_TEST(AudioDeviceModuleTest, ListsAreTheServersWithoutMonitorsAnd65535IsTheDefault) {
    EXPECT_EQ(this->Listed(true), this->devices.Guids(true));
    EXPECT_EQ(this->Listed(false), this->devices.Guids(false));
    for (auto& guid : this->Listed(false)) EXPECT_EQ(guid.find(".monitor"), std::string::npos) << guid;
    EXPECT_EQ(this->DefaultGuid(true), this->devices.Default(true));
    EXPECT_EQ(this->DefaultGuid(false), this->devices.Default(false));
    char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
    EXPECT_NE(this->adm->RecordingDeviceName(this->adm->RecordingDevices(), name, guid), 0);
    EXPECT_NE(this->adm->SetPlayoutDevice(this->adm->PlayoutDevices()), 0);
    AudioDeviceModule::AudioLayer layer;
    ASSERT_EQ(this->adm->ActiveAudioLayer(&layer), 0);
    if (TypeParam::kServer) {
        EXPECT_STREQ(AudioLayerName(layer), "kLinuxPulseAudio");
    }
}

// Each round starts both streams, hears 10 ms calls both ways and the chosen microphone's
// tone, and stops them; the next round starts again from there.
TYPED_TEST(AudioDeviceModuleTest, StreamsStartAndStopAgainAndCallEvery10Ms) {
    auto& adm = this->adm;
    const int mic = this->IndexOf(false, "mic440");
    ASSERT_GE(mic, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            std::lock_guard g(this->w.lock_);
            this->transport.captureCalls.clear();
            this->transport.playCalls.clear();
            this->transport.captured.clear();
        }
        ASSERT_EQ(adm->SetRecordingDevice(round == 1 ? kAdmDefaultDeviceIndex : static_cast<uint16_t>(mic)), 0);
        ASSERT_EQ(adm->SetPlayoutDevice(kAdmDefaultDeviceIndex), 0);
        ASSERT_EQ(adm->InitRecording(), 0);
        ASSERT_EQ(adm->InitPlayout(), 0);
        EXPECT_TRUE(adm->RecordingIsInitialized());
        EXPECT_TRUE(adm->PlayoutIsInitialized());
        // A device is chosen before its stream exists.
        EXPECT_NE(adm->SetRecordingDevice(kAdmDefaultDeviceIndex), 0);
        ASSERT_EQ(adm->StartRecording(), 0);
        ASSERT_EQ(adm->StartPlayout(), 0);
        EXPECT_TRUE(adm->Recording());
        EXPECT_TRUE(adm->Playing());
        // Five seconds of calls each way.
        ASSERT_TRUE(this->w.WaitFor([&] {
            return this->transport.captureCalls.size() >= 520 && this->transport.playCalls.size() >= 520;
        }, std::chrono::seconds(30))) << this->transport.captureCalls.size() << " " << this->transport.playCalls.size();
        {
            std::lock_guard g(this->w.lock_);
            EXPECT_EQ(this->transport.wrongFormat, 0);
            // Never faster than the sound server's clock. Slower by a few percent is what a
            // starved machine does to any player (the server plays silence meanwhile, seen at 94
            // calls a second on two busy cores); a wrong period or sample rate shows in the
            // call's format, checked above, or as half the rate.
            for (const auto* calls : {&this->transport.captureCalls, &this->transport.playCalls}) {
                const double rate = AdmRate(*calls);
                EXPECT_LE(rate, 103.0);
                EXPECT_GE(rate, 85.0);
            }
            const std::vector<int16_t> last(this->transport.captured.end() - 24000, this->transport.captured.end());
            const double tone = zumi_test::GoertzelDbfs(last, 440), other = zumi_test::GoertzelDbfs(last, 880);
            EXPECT_GT(tone, -30.0);
            EXPECT_GT(tone, other + 30.0) << tone << " " << other;
        }
        EXPECT_EQ(adm->StopRecording(), 0);
        EXPECT_EQ(adm->StopPlayout(), 0);
        EXPECT_FALSE(adm->Recording());
        EXPECT_FALSE(adm->Playing());
        EXPECT_FALSE(adm->RecordingIsInitialized());
        // Stopped means no more calls, either way.
        size_t captures, plays;
        {
            std::lock_guard g(this->w.lock_);
            captures = this->transport.captureCalls.size();
            plays = this->transport.playCalls.size();
        }
        EXPECT_EQ(adm->StopRecording(), 0);
        EXPECT_EQ(adm->StopPlayout(), 0);
        EXPECT_FALSE(adm->PlayoutIsInitialized());
        std::lock_guard g(this->w.lock_);
        EXPECT_EQ(this->transport.captureCalls.size(), captures);
        EXPECT_EQ(this->transport.playCalls.size(), plays);
    }
}

TYPED_TEST(AudioDeviceModuleTest, WhatIsPlayedReachesTheChosenSpeaker) {
    auto& adm = this->adm;
    const int speaker = this->IndexOf(true, "spkB");
    ASSERT_GE(speaker, 0);
    this->devices.Listen("spkB");
    ASSERT_EQ(adm->SetPlayoutDevice(static_cast<uint16_t>(speaker)), 0);
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    // The whole window carries the tone before its level is the one to compare with: on a
    // slow start the first windows that hold some of it also hold the silence before it.
    const double full = PlayedToneDbfs();
    std::vector<int16_t> heard;
    EXPECT_TRUE(this->w.WaitFor([&] {
        heard = this->devices.Heard("spkB", 24000);
        return heard.size() == 24000 && zumi_test::GoertzelDbfs(heard, kPlayedToneHz) > full - 1.0;
    })) << zumi_test::GoertzelDbfs(heard, kPlayedToneHz) << " dB, the tone is " << full << " dB";
    // Half the volume is about 6 dB less.
    ASSERT_EQ(adm->SetSpeakerVolume(128), 0);
    uint32_t volume = 0;
    EXPECT_EQ(adm->SpeakerVolume(&volume), 0);
    EXPECT_EQ(volume, 128u);
    if constexpr (TypeParam::kServer) {
        // As the speaker plays it (the room's speakers have no volume), over half a second:
        // a dropout in a shorter window could pass for the change.
        const double before = zumi_test::GoertzelDbfs(heard, kPlayedToneHz);
        double after = 0;
        EXPECT_TRUE(this->w.WaitFor([&] {
            const auto last = this->devices.Heard("spkB", 24000);
            after = last.size() == 24000 ? zumi_test::GoertzelDbfs(last, kPlayedToneHz) : 0;
            return after < before - 5 && after > before - 7;
        })) << before << " dB, then " << after << " dB";
    }
}

TYPED_TEST(AudioDeviceModuleTest, VolumeMovesAreNoDeviceChangesANewSpeakerIs) {
    std::vector<AudioDeviceChange> changes;
    this->adm->SetDeviceChangeCallback([&](const AudioDeviceChange& c) {
        {
            std::lock_guard g(this->w.lock_);
            changes.push_back(c);
        }
        this->w.Notify();
    });
    ASSERT_EQ(this->adm->SetRecordingDevice(kAdmDefaultDeviceIndex), 0);
    for (uint32_t v : {40u, 200u, 255u}) {
        EXPECT_EQ(this->adm->SetMicrophoneVolume(v), 0);
        uint32_t read = 0;
        EXPECT_EQ(this->adm->MicrophoneVolume(&read), 0);
        EXPECT_NEAR(read, v, 1.0);
    }
    if constexpr (TypeParam::kServer) {
        ASSERT_TRUE(this->devices.rig.Pactl({"set-sink-volume", "spkA", "50%"}));
        ASSERT_TRUE(this->devices.rig.Pactl({"set-source-mute", "mic880", "1"}));
    }
    // The server reports in order: once the new speaker is heard of, the moves before it
    // would have been too.
    ASSERT_TRUE(this->devices.AddSpeaker("spkNew"));
    ASSERT_TRUE(this->w.WaitFor([&] { return !changes.empty(); }));
    this->adm->SetDeviceChangeCallback(nullptr);
    std::lock_guard g(this->w.lock_);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, AudioDeviceChange::kAdded);
    EXPECT_TRUE(changes[0].playout);
    EXPECT_EQ(changes[0].guid, "spkNew");
}

TYPED_TEST(AudioDeviceModuleTest, MicrophoneMuteSilencesTheCapture) {
    auto& adm = this->adm;
    ASSERT_EQ(adm->SetRecordingDevice(kAdmDefaultDeviceIndex), 0);
    bool available = false;
    ASSERT_EQ(adm->MicrophoneMuteIsAvailable(&available), 0);
    ASSERT_TRUE(available);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
    auto level = [&] {
        const std::vector<int16_t> last(this->transport.captured.end() - 4800, this->transport.captured.end());
        return zumi_test::GoertzelDbfs(last, 440);
    };
    ASSERT_TRUE(this->w.WaitFor([&] { return this->transport.captured.size() >= 4800 && level() > -30.0; }));
    ASSERT_EQ(adm->SetMicrophoneMute(true), 0);
    bool muted = false;
    EXPECT_EQ(adm->MicrophoneMute(&muted), 0);
    EXPECT_TRUE(muted);
    EXPECT_TRUE(this->w.WaitFor([&] { return level() < -60.0; }));
    ASSERT_EQ(adm->SetMicrophoneMute(false), 0);
    EXPECT_TRUE(this->w.WaitFor([&] { return level() > -30.0; }));
}

// Processing changed while the microphone records reaches the running chain: each change
// is followed by the chain's report of its new processing, the capture goes on delivering and
// the microphone's tone still arrives, and the microphone's stream stays the one opened at the
// start (a processing change is no device change). Round after round, under the race checker
// too: the swap runs on the capture's own thread between two of its buffers.
TYPED_TEST(AudioDeviceModuleTest, ProcessingChangedWhileRecordingReachesTheChainAndTheCaptureFlowsOn) {
    InstallPlatformLogHook();
    zumi_test::LogCapture log;
    auto& adm = this->adm;
    auto processing = AudioProcessing::Create();
    adm->SetAudioProcessing(processing);
    ASSERT_EQ(adm->SetRecordingDevice(kAdmDefaultDeviceIndex), 0);
    ASSERT_EQ(adm->SetPlayoutDevice(kAdmDefaultDeviceIndex), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
    ASSERT_EQ(adm->InitPlayout(), 0);  // the echo canceller's far end
    ASSERT_EQ(adm->StartPlayout(), 0);
    auto captured = [&] {
        std::lock_guard g(this->w.lock_);
        return this->transport.captured.size();
    };
    auto tone = [&] {
        const std::vector<int16_t> last(this->transport.captured.end() - 4800, this->transport.captured.end());
        return zumi_test::GoertzelDbfs(last, 440);
    };
    ASSERT_TRUE(this->w.WaitFor([&] { return this->transport.captured.size() >= 4800; }));
    std::optional<std::string> streams;
    if constexpr (TypeParam::kServer) {
        streams = this->devices.rig.Pactl({"list", "short", "source-outputs"});
        ASSERT_TRUE(streams);
    }

    struct Step {
        bool echo, noise, gain, highPass;
        const char* report;
    };
    const Step steps[] = {
        {true, false, false, false,
         "echo cancellation on, noise suppression off, gain control off, high-pass filter off"},
        {true, true, false, false, "echo cancellation on, noise suppression on, gain control off, high-pass filter off"},
        {false, false, false, false, "off"},
        {false, true, false, true, "echo cancellation off, noise suppression on, gain control off, high-pass filter on"},
        {false, false, true, false, "echo cancellation off, noise suppression off, gain control on, high-pass filter off"},
        {true, true, true, true, "echo cancellation on, noise suppression on, gain control on, high-pass filter on"},
    };
    constexpr int kRounds = 3;
    const std::string kReport = "the capture processing is now ";
    size_t swaps = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.report) + ", round " + std::to_string(round));
            AudioProcessing::Config config;
            config.echo_canceller.enabled = step.echo;
            config.noise_suppression.enabled = step.noise;
            config.gain_controller1.enabled = step.gain;
            config.high_pass_filter.enabled = step.highPass;
            processing->ApplyConfig(config);
            ++swaps;
            ASSERT_TRUE(zumi_test::WaitUntil([&] { return log.Count(kReport) >= swaps; }, std::chrono::seconds(20),
                                             std::chrono::milliseconds(2)))
                << log.Text();
            EXPECT_EQ(log.Count(kReport), swaps);
            EXPECT_EQ(zumi_test::LastCaptureReport(log.Text()), step.report);
            // 200 ms more after the swap, and the tone is in them.
            const size_t from = captured();
            EXPECT_TRUE(this->w.WaitFor([&] {
                return this->transport.captured.size() >= from + 9600 && tone() > -30.0;
            })) << "delivered " << captured() - from << " samples after the swap";
        }
    }
    {
        std::lock_guard g(this->w.lock_);
        EXPECT_EQ(this->transport.wrongFormat, 0);
    }
    if constexpr (TypeParam::kServer) {
        EXPECT_EQ(this->devices.rig.Pactl({"list", "short", "source-outputs"}), streams);
    }
}

// Processing set after the microphone's stream is made but before it starts is what its first
// frame gets: the chain reports it before anything is delivered.
TYPED_TEST(AudioDeviceModuleTest, ProcessingSetBeforeTheStartIsInForceFromTheFirstFrame) {
    InstallPlatformLogHook();
    zumi_test::LogCapture log;
    auto& adm = this->adm;
    auto processing = AudioProcessing::Create();
    adm->SetAudioProcessing(processing);
    ASSERT_EQ(adm->SetRecordingDevice(kAdmDefaultDeviceIndex), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    AudioProcessing::Config config;
    config.noise_suppression.enabled = true;
    config.high_pass_filter.enabled = true;
    processing->ApplyConfig(config);

    // What the log said when the first frame arrived.
    class FirstFrame : public AdmTestTransport {
    public:
        FirstFrame(AdmWaiter& w, zumi_test::LogCapture& log) : AdmTestTransport(w), log_(log) {}
        int32_t RecordedDataIsAvailable(const void* audio, size_t n, size_t bytes, size_t channels, uint32_t rate,
                                        uint32_t delay, int32_t drift, uint32_t level, bool key,
                                        uint32_t& newLevel) override {
            {
                std::lock_guard g(lock);
                if (!logAtFirst) logAtFirst = log_.Text();
            }
            return AdmTestTransport::RecordedDataIsAvailable(audio, n, bytes, channels, rate, delay, drift, level, key,
                                                             newLevel);
        }
        std::mutex lock;
        std::optional<std::string> logAtFirst;

    private:
        zumi_test::LogCapture& log_;
    } first(this->w, log);
    adm->RegisterAudioCallback(&first);
    EXPECT_EQ(adm->StartRecording(), 0);
    const bool delivered = this->w.WaitFor([&] { return !first.captured.empty(); });
    adm->StopRecording();
    adm->RegisterAudioCallback(nullptr);
    ASSERT_TRUE(delivered);
    std::lock_guard g(first.lock);
    ASSERT_TRUE(first.logAtFirst);
    EXPECT_NE(first.logAtFirst->find("is built, processing off"), std::string::npos) << *first.logAtFirst;
    EXPECT_NE(first.logAtFirst->find("the capture processing is now echo cancellation off, noise suppression on, "
                                     "gain control off, high-pass filter on"),
              std::string::npos)
        << *first.logAtFirst;
}

// The alert engine's module never opens a microphone.
TYPED_TEST(AudioDeviceModuleTest, APlayoutOnlyModuleHasNoMicrophones) {
    auto alert = this->devices.Make(true);
    ASSERT_EQ(alert->Init(), 0);
    EXPECT_EQ(alert->RecordingDevices(), 0);
    EXPECT_NE(alert->InitRecording(), 0);
    EXPECT_EQ(alert->PlayoutDevices(), this->adm->PlayoutDevices());
    EXPECT_EQ(alert->SetPlayoutDevice(kAdmDefaultDeviceIndex), 0);
    EXPECT_EQ(alert->InitPlayout(), 0);
    alert->Terminate();
}

// In a `pactl list` text, the number after `key` in the first entry (`heading` and what follows
// up to the next one) that holds `wanted`; -1 when there is none.
long PactlNumber(const std::string& text, const std::string& heading, const std::string& wanted,
                 const std::string& key) {
    for (size_t at = text.find(heading); at != std::string::npos;) {
        const size_t next = text.find(heading, at + heading.size());
        const std::string entry = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const size_t field = entry.find(key);
        if (entry.find(wanted) != std::string::npos && field != std::string::npos)
            return std::strtol(entry.c_str() + field + key.size(), nullptr, 10);
        at = next;
    }
    return -1;
}

// The speaker keeps a latency of its own under the playout, and the call's delay stays short.
// A buffer that left the device nothing had the server run it at its shortest latency: half a
// millisecond on a null sink, thousands of wakeups a second of the server and of whatever
// records the sink.
using AudioDeviceModulePulse = AudioDeviceModuleTest<PulseDevices>;
TEST_F(AudioDeviceModulePulse, ThePlayoutLeavesTheSpeakerALatencyOfItsOwnAndKeepsTheDelayShort) {
    ASSERT_EQ(adm->SetPlayoutDevice(kAdmDefaultDeviceIndex), 0);
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    long configured = -1, buffer = -1;
    std::string sinks, inputs;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            sinks = devices.rig.Pactl({"list", "sinks"}).value_or("");
            inputs = devices.rig.Pactl({"list", "sink-inputs"}).value_or("");
            configured = PactlNumber(sinks, "Sink #", "Name: spkA\n", "configured ");
            buffer = PactlNumber(inputs, "Sink Input #", "\"zumi playout\"", "Buffer Latency: ");
            return buffer > 0 && configured >= 5000;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200)))
        << sinks << inputs;
    EXPECT_GE(configured, 5000) << sinks;
    EXPECT_GT(buffer, 0) << inputs;
    EXPECT_LE(buffer + configured, 50000) << sinks << inputs;
    EXPECT_EQ(adm->StopPlayout(), 0);
}

// A name or id longer than the module's buffers is shortened by whole letters: the settings
// list shows it, the call report carries it and the configuration keeps the id, so what is
// handed out must stay UTF-8. A text that fits comes back whole.
TEST(AudioDeviceModuleRoom, LongTextsAreShortenedByWholeLetters) {
    auto repeat = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ASCII that fits", std::string(127, 'a'), std::string(127, 'a')},
        {"ASCII too long", std::string(200, 'b'), std::string(127, 'b')},
        {"two-byte letters, then a three-byte one across the end", repeat("\xC3\xA9", 63) + "\xE6\x97\xA5",
         repeat("\xC3\xA9", 63)},
        {"three-byte letters across the end", repeat("\xE6\x97\xA5", 43), repeat("\xE6\x97\xA5", 42)},
        {"four-byte letters across the end", repeat("\xF0\x9F\x8E\xA7", 40), repeat("\xF0\x9F\x8E\xA7", 31)},
    };
    auto room = AudioRoom::Create();
    for (size_t i = 0; i < cases.size(); ++i) {
        room->AddSpeaker(cases[i].text, cases[i].text);
        room->AddMicrophone(cases[i].text, cases[i].text, 440);
    }
    auto adm = CreateRoomAudioDeviceModule(room, false);
    ASSERT_EQ(adm->Init(), 0);
    ASSERT_EQ(adm->PlayoutDevices(), static_cast<int16_t>(cases.size()));
    ASSERT_EQ(adm->RecordingDevices(), static_cast<int16_t>(cases.size()));
    for (bool playout : {true, false}) {
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].what) + (playout ? ", speaker" : ", microphone"));
            char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
            std::memset(name, 'x', sizeof name);
            std::memset(guid, 'x', sizeof guid);
            const auto index = static_cast<uint16_t>(i);
            ASSERT_EQ(playout ? adm->PlayoutDeviceName(index, name, guid) : adm->RecordingDeviceName(index, name, guid),
                      0);
            EXPECT_EQ(std::string(name), cases[i].expected);
            EXPECT_EQ(std::string(guid), cases[i].expected);
        }
    }
    adm->Terminate();
}

// No server: nothing is listed, every start fails, and the failure is one line.
TEST(AudioDeviceModuleNoServer, ListsNothingAndFailsToStart) {
    const char* old = getenv("PULSE_SERVER");
    const std::string saved = old ? old : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/zumi-test/native", 1);
    auto adm = CreatePulseAudioDeviceModule();
    const auto started = Clock::now();
    EXPECT_NE(adm->Init(), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(adm->Initialized());
    EXPECT_EQ(adm->PlayoutDevices(), 0);
    EXPECT_EQ(adm->RecordingDevices(), 0);
    EXPECT_NE(adm->SetRecordingDevice(kAdmDefaultDeviceIndex), 0);
    EXPECT_NE(adm->InitRecording(), 0);
    EXPECT_NE(adm->InitPlayout(), 0);
    EXPECT_NE(adm->StartPlayout(), 0);
    if (old)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST(AudioLayerNames, OursIsNamedAndOnlyUnknownValuesAreUnknown) {
    EXPECT_STREQ(AudioLayerName(AudioDeviceModule::kLinuxPulseAudio), "kLinuxPulseAudio");
    EXPECT_STREQ(AudioLayerName(AudioDeviceModule::kWindowsCoreAudio2), "kWindowsCoreAudio2");
    EXPECT_STREQ(AudioLayerName(42), "unknown layer");
}

}  // namespace audio_device_suite

namespace audio_device_suite {

// Plays broadband noise (what a far end's voice looks like to an echo canceller) and keeps
// what the microphone chain delivers after processing.
class EchoTransport : public AudioTransport {
public:
    explicit EchoTransport(AdmWaiter& w) : w_(w) {}
    int32_t RecordedDataIsAvailable(const void* audio, size_t n, size_t, size_t, uint32_t, uint32_t, int32_t,
                                    uint32_t, bool, uint32_t& newLevel) override {
        newLevel = 0;
        {
            std::lock_guard g(w_.lock_);
            const auto* s = static_cast<const int16_t*>(audio);
            captured.insert(captured.end(), s, s + n);
        }
        w_.Notify();
        return 0;
    }
    int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t, void* audio, size_t& out, int64_t*,
                             int64_t*) override {
        auto* s = static_cast<int16_t*>(audio);
        for (size_t i = 0; i < n * channels; ++i) {
            state_ = state_ * 1664525u + 1013904223u;
            s[i] = static_cast<int16_t>(static_cast<int32_t>(state_ >> 16) - 32768) / 4;
        }
        out = n;
        return 0;
    }
    std::vector<int16_t> captured;  // under w_.lock_

private:
    AdmWaiter& w_;
    uint32_t state_ = 12345;
};

// The default microphone, then the default speaker, started with `processing` and `transport`,
// in the order the audio service starts them.
void StartMicrophoneFirst(AudioDeviceModule& adm, AudioTransport& transport,
                          const scoped_refptr<AudioProcessing>& processing) {
    adm.SetAudioProcessing(processing);
    adm.RegisterAudioCallback(&transport);
    ASSERT_EQ(adm.SetRecordingDevice(kAdmDefaultDeviceIndex), 0);
    ASSERT_EQ(adm.SetPlayoutDevice(kAdmDefaultDeviceIndex), 0);
    ASSERT_EQ(adm.InitRecording(), 0);
    ASSERT_EQ(adm.StartRecording(), 0);
    ASSERT_EQ(adm.InitPlayout(), 0);
    ASSERT_EQ(adm.StartPlayout(), 0);
}

// The speaker's sound back into the microphone (a remap of the speaker's monitor), a recorder
// of what the microphone hears, and the module started on them microphone first with echo
// cancellation alone (noise suppression would take the noise too).
struct EchoLoop {
    void Start(const std::string& speaker, const std::string& microphone) {
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink(speaker), 0);
        ASSERT_GE(rig.AddRemapSource(microphone, speaker + ".monitor"), 0);
        ASSERT_TRUE(rig.SetDefaultSink(speaker));
        ASSERT_TRUE(rig.SetDefaultSource(microphone));
        mic.emplace(rig, microphone);
        ASSERT_TRUE(mic->Ok());
        adm = CreatePulseAudioDeviceModule();
        ASSERT_EQ(adm->Init(), 0);
        auto processing = AudioProcessing::Create();
        AudioProcessing::Config config;
        config.echo_canceller.enabled = true;
        processing->ApplyConfig(config);
        ASSERT_NO_FATAL_FAILURE(StartMicrophoneFirst(*adm, transport, processing));
    }
    ~EchoLoop() {
        if (!adm) return;
        adm->Terminate();
        adm->RegisterAudioCallback(nullptr);
    }
    // Under w.lock_: over the last second, the echo as the microphone hears it (heard) and
    // after the canceller (sent), and what went (ERLE); 0 until a second was captured after
    // the first `from` samples.
    double Erle(size_t from = 0) {
        constexpr size_t kSecond = 48000;
        if (transport.captured.size() < from + kSecond || mic->Count() < kSecond) return 0.0;
        const auto m = mic->Last(kSecond);
        heard = zumi_test::RmsDbfs(m.data(), m.size());
        sent = zumi_test::RmsDbfs(transport.captured.data() + transport.captured.size() - kSecond, kSecond);
        return heard - sent;
    }

    zumi_test::PulseRig rig;
    std::optional<zumi_test::PulseRig::Recorder> mic;
    AdmWaiter w;
    EchoTransport transport{w};
    scoped_refptr<AudioDeviceModule> adm;
    double heard = -120, sent = 0;
};

// The speaker's sound comes back into the microphone, and the microphone is opened before the
// speaker, as the audio service does it. The echo canceller must still hear the speaker: what
// leaves the capture chain is far below what the microphone picks up (the echo return loss
// enhancement, ERLE).
TEST(AudioDeviceModuleEcho, CancellerRemovesTheSpeakersEchoWhenTheMicrophoneStartsFirst) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the processed capture falls behind real time and drops whole
    // stretches, so the canceller never stays converged; the feeding of its far end across
    // playout streams runs here in the start and stop rounds above.
    GTEST_SKIP() << "echo cancellation is measured in the AddressSanitizer build";
#endif
    EchoLoop loop;
    ASSERT_NO_FATAL_FAILURE(loop.Start("spkEcho", "micEcho"));
    // The canceller must remove at least 15 dB of the echo; on this echo path it settles near
    // 30 dB within 2 to 4 s (it reached 15 in 3 to 10 s in 32 runs beside stress-ng). The time
    // bound is for a busy machine.
    const bool cancelled = loop.w.WaitFor([&] { return loop.Erle() >= 15.0; }, std::chrono::seconds(30));
    std::lock_guard g(loop.w.lock_);
    EXPECT_TRUE(cancelled) << "microphone " << loop.heard << " dBFS, after the canceller " << loop.sent << " dBFS";
    EXPECT_GT(loop.heard, -30.0);  // the echo is really there
    std::printf("echo: microphone %.1f dBFS, sent %.1f dBFS, ERLE %.1f dB\n", loop.heard, loop.sent,
                loop.heard - loop.sent);
}

// Holds the record stream's thread ("zumicapture") back, as a busy machine does: a signal to
// that thread alone whose handler sleeps. The sound server keeps what the source records
// meanwhile and hands it over at once when the thread runs again.
class CaptureStall {
public:
    CaptureStall() {
        struct sigaction action {};
        action.sa_handler = &CaptureStall::Hold;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, &saved_);
    }
    ~CaptureStall() { sigaction(SIGUSR2, &saved_, nullptr); }
    // Holds it for `ms`; false when no capture thread runs. Returns once the hold is over.
    bool Hold(int ms, std::chrono::milliseconds bound) {
        const pid_t tid = CaptureThread();
        if (tid <= 0) return false;
        holdMs_ = ms;
        held_ = false;
        if (syscall(SYS_tgkill, getpid(), tid, SIGUSR2) != 0) return false;
        const auto end = Clock::now() + bound;
        while (!held_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return held_;
    }

private:
    static void Hold(int) {
        const int saved = errno;
        struct timespec rest {holdMs_ / 1000, (holdMs_ % 1000) * 1000000L};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        held_ = true;
        errno = saved;
    }
    static pid_t CaptureThread() {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "zumicapture") return static_cast<pid_t>(std::stol(task.path().filename().string()));
        }
        return -1;
    }
    static inline volatile sig_atomic_t holdMs_ = 0;
    static inline volatile sig_atomic_t held_ = false;
    struct sigaction saved_ {};
};

// After the capture is held back mid-stream (the server then hands over up to 200 ms that
// waited at once, and what waited longer is lost), the canceller still hears the speaker as
// the microphone does: within 10 s (about one here) at least 15 dB of the echo go again, over a
// second so that every sample measured was captured after the stall.
TEST(AudioDeviceModuleEcho, CancellationComesBackAfterTheCaptureIsHeldBack) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "echo cancellation is measured in the AddressSanitizer build";
#endif
    EchoLoop loop;
    ASSERT_NO_FATAL_FAILURE(loop.Start("spkStall", "micStall"));
    ASSERT_TRUE(loop.w.WaitFor([&] { return loop.Erle() >= 15.0; }, std::chrono::seconds(30)))
        << "before any stall: microphone " << loop.heard << " dBFS, after the canceller " << loop.sent << " dBFS";

    CaptureStall stall;
    for (int ms : {150, 300}) {
        SCOPED_TRACE(ms);
        ASSERT_TRUE(stall.Hold(ms, std::chrono::seconds(5))) << "the capture thread was not held";
        size_t after;
        {
            std::lock_guard g(loop.w.lock_);
            after = loop.transport.captured.size();
        }
        const auto held = Clock::now();
        const bool back = loop.w.WaitFor([&] { return loop.Erle(after) >= 15.0; }, std::chrono::seconds(10));
        std::lock_guard g(loop.w.lock_);
        EXPECT_TRUE(back) << "after a stall of " << ms << " ms: microphone " << loop.heard
                          << " dBFS, after the canceller " << loop.sent << " dBFS";
        std::printf("after a stall of %d ms: ERLE %.1f dB after %.1f s\n", ms, loop.heard - loop.sent,
                    std::chrono::duration<double>(Clock::now() - held).count());
    }
}

}  // namespace audio_device_suite

namespace audio_device_suite {

// The level between two frequencies, in dBFS (a full-scale sine in the band is 0 dBFS): the
// samples through three high-pass and two low-pass sections (RBJ biquads, Q 0.707), the
// first 50 ms left out while the sections settle. A tone an octave and more below the band
// is some 50 dB down.
double BandRmsDbfs(const int16_t* x, size_t n, double low, double high, int rate = 48000) {
    struct Section {
        double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        Section(double f, bool highPass, int rate) {
            const double w = 2 * M_PI * f / rate, c = std::cos(w), alpha = std::sin(w) / (2 * 0.7071), a0 = 1 + alpha;
            b0 = (highPass ? (1 + c) : (1 - c)) / 2 / a0;
            b1 = (highPass ? -(1 + c) : (1 - c)) / a0;
            b2 = b0;
            a1 = -2 * c / a0;
            a2 = (1 - alpha) / a0;
        }
        double Run(double in) {
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = in, y2 = y1, y1 = out;
            return out;
        }
    };
    std::vector<Section> sections{{low, true, rate}, {low, true, rate}, {low, true, rate}, {high, false, rate},
                                  {high, false, rate}};
    const size_t settle = static_cast<size_t>(rate / 20);
    double sum = 0;
    size_t counted = 0;
    for (size_t i = 0; i < n; ++i) {
        double v = x[i];
        for (auto& s : sections) v = s.Run(v);
        if (i >= settle) sum += v * v, ++counted;
    }
    if (counted == 0 || sum <= 0) return -120;
    return 20 * std::log10(std::sqrt(2 * sum / counted) / 32768.0);
}

// The sink input a module made (module-loopback's, module-sine's); -1 when there is none yet.
int SinkInputOfModule(const zumi_test::PulseRig& rig, int module) {
    const auto text = rig.Pactl({"list", "sink-inputs"});
    if (!text) return -1;
    int input = -1;
    size_t at = 0;
    while (at < text->size()) {
        size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        if (line.rfind("Sink Input #", 0) == 0) input = std::atoi(line.c_str() + 12);
        const size_t owner = line.find("Owner Module: ");
        if (owner != std::string::npos && std::atoi(line.c_str() + owner + 14) == module) return input;
    }
    return -1;
}

// The CPU seconds this process's threads named `name` have used so far.
double ThreadCpuSeconds(const std::string& name) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        total += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return total;
}

// A room: what the speaker plays comes back into the microphone at half its level, 40 ms
// late (a loopback from the speaker's monitor into the room); the microphone is a remap of
// the room's monitor. The echo is measured in 3 to 7 kHz, away from the near end's 1 kHz
// tone: the echo return loss enhancement (ERLE) is what the microphone hears there less what
// the capture delivers there. As in a call, the far end talks first: the canceller, on from
// the start or switched on while the capture runs, settles on the far end's noise alone
// (at least 15 dB of the echo go). Then the near end speaks too (the tone starts in the
// room), and in each of the seconds that follow at least 15 dB of the echo still go and the
// tone stays: this canceller's suppression takes 9 to 12 dB off a near end that talks over
// the far end (alike with the far end leading by 15, 30 or 45 ms, and with the extended
// filter off; at the low suppression level the echo came back), so the tone must come
// through no more than 15 dB down. Without echo cancellation everything comes
// through as it was.
//
// The canceller webrtcdsp is built on here (webrtc-audio-processing 0.3, delay agnostic with
// the extended filter) takes out an echo only while the far end it is handed leads the echo
// by some 10 to 45 ms. Handed over as played, the far end leads the echo on this path by 59
// to 69 ms (1.5 dB went); the module measures that lead and holds the far end back to bring
// it near 30 ms, as on the direct path of the tests above.
TEST(AudioDeviceModuleEcho, ADelayedHalfLevelEchoIsCancelledAndTheNearEndToneStays) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "echo cancellation is measured in the AddressSanitizer build";
#endif
    zumi_test::PulseRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Error();
    ASSERT_GE(rig.AddNullSink("spkRoom"), 0);
    ASSERT_GE(rig.AddNullSink("room"), 0);
    // Held where they are: the server moves streams to a new default device otherwise. The
    // loopback keeps its rate (both ends run on the server's one clock): its rate adjustment
    // makes the echo path change all the time, and the canceller then never settles.
    const int loopback = rig.Load("module-loopback",
                                  "source=spkRoom.monitor sink=room latency_msec=40 adjust_time=0 "
                                  "source_dont_move=true sink_dont_move=true");
    ASSERT_GE(loopback, 0);
    const int tone = rig.Load("module-sine", "sink=room frequency=1000");
    ASSERT_GE(tone, 0);
    ASSERT_GE(rig.AddRemapSource("micRoom", "room.monitor"), 0);
    auto inputOf = [&](int module) {
        int input = -1;
        zumi_test::PulseEventually([&] { return (input = SinkInputOfModule(rig, module)) >= 0; });
        return input;
    };
    const int loopbackInput = inputOf(loopback), toneInput = inputOf(tone);
    ASSERT_GE(loopbackInput, 0);
    ASSERT_GE(toneInput, 0);
    // The near end is silent until the canceller has settled on the far end alone.
    auto speak = [&](bool on) {
        return rig.Pactl({"set-sink-input-mute", std::to_string(toneInput), on ? "0" : "1"}).has_value();
    };
    ASSERT_TRUE(speak(false));
    // The server's volumes are cubic: a raw volume of 65536 times the cube root of the factor.
    auto scale = [&](int input, double factor) {
        return rig.Pactl({"set-sink-input-volume", std::to_string(input),
                          std::to_string(std::lround(65536 * std::cbrt(factor)))})
            .has_value();
    };
    ASSERT_TRUE(scale(loopbackInput, 0.5));
    ASSERT_TRUE(scale(toneInput, 0.1));  // module-sine plays at full scale: -20 dBFS, far from clipping
    ASSERT_TRUE(rig.SetDefaultSink("spkRoom"));
    ASSERT_TRUE(rig.SetDefaultSource("micRoom"));
    zumi_test::PulseRig::Recorder mic(rig, "micRoom"), speaker(rig, "spkRoom.monitor");
    ASSERT_TRUE(mic.Ok());
    ASSERT_TRUE(speaker.Ok());
    // The module's moves of the far end, counted: a double talk measured across one is not a
    // measure of a settled canceller.
    std::atomic<int> moves{0};
    zplat::SetLogHook([&moves](const std::string& text, int) {
        if (text.find("the far end is moved") != std::string::npos) ++moves;
        std::fprintf(stderr, "%s\n", text.c_str());
    });
    struct Unhook {
        ~Unhook() { zplat::SetLogHook(nullptr); }
    } unhook;

    struct Case {
        const char* what;
        bool atStart, whileRunning;  // echo cancellation on
        double low, high;            // ERLE bounds, dB
        double toneLoss;             // the most the near end's tone may lose in double talk, dB
    };
    const Case cases[] = {
        {"no echo cancellation", false, false, -3.0, 3.0, 1.5},
        {"echo cancellation from the start", true, false, 15.0, 200.0, 15.0},
        {"echo cancellation switched on while recording", false, true, 15.0, 200.0, 15.0},
    };
    constexpr size_t kSecond = 48000;
    // After the tone starts: half a second for it to reach the microphone and the capture
    // (the two are lined up by their sample counts at that moment, which is good to some tens
    // of milliseconds), then three whole seconds, each measured on its own.
    constexpr size_t kReach = kSecond / 2, kSeconds = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(speak(false));
        AdmWaiter w;
        EchoTransport transport(w);
        auto adm = CreatePulseAudioDeviceModule();
        ASSERT_EQ(adm->Init(), 0);
        const auto startedAt = Clock::now();
        auto processing = AudioProcessing::Create();
        AudioProcessing::Config config;
        config.echo_canceller.enabled = c.atStart;  // alone: noise suppression would take the noise too
        processing->ApplyConfig(config);
        ASSERT_NO_FATAL_FAILURE(StartMicrophoneFirst(*adm, transport, processing));
        size_t from = 0;
        if (c.whileRunning) {
            // A second of the echo goes through untouched first.
            ASSERT_TRUE(w.WaitFor([&] { return transport.captured.size() >= kSecond; }));
            config.echo_canceller.enabled = true;
            processing->ApplyConfig(config);
            std::lock_guard g(w.lock_);
            from = transport.captured.size();
        }
        // The far end alone, over the last second: the echo as the microphone hears it and as
        // the chain delivers it, measured a quarter second apart. The filtering takes some
        // milliseconds, so it runs outside the waiter's lock: the capture's thread takes that
        // lock to hand over each frame, and a thread held back for each measure fell behind
        // until the server dropped what it recorded, an echo path that changed all the time.
        // The time bound is for a busy machine.
        double heard = -120, sent = 0, silentTone = -120;
        auto settle = [&](size_t since) {
            const auto giveUp = Clock::now() + std::chrono::seconds(30);
            for (size_t next = since + kSecond; Clock::now() < giveUp;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
                if (!w.WaitFor([&] { return transport.captured.size() >= next; }, left)) return false;
                std::vector<int16_t> delivered;
                {
                    std::lock_guard g(w.lock_);
                    delivered.assign(transport.captured.end() - kSecond, transport.captured.end());
                    next = transport.captured.size() + kSecond / 4;
                }
                if (mic.Count() < kSecond) continue;
                const auto m = mic.Last(kSecond);
                heard = BandRmsDbfs(m.data(), m.size(), 3000, 7000);
                sent = BandRmsDbfs(delivered.data(), delivered.size(), 3000, 7000);
                silentTone = zumi_test::GoertzelDbfs(m, 1000);
                if (heard - sent >= c.low && heard - sent <= c.high) return true;
            }
            return false;
        };
        const bool settled = settle(from);
        {
            std::lock_guard g(w.lock_);
            EXPECT_TRUE(settled) << "far end alone: microphone " << heard << " dBFS, delivered " << sent << " dBFS";
            // The near end is silent yet. Its tone reads -26 dBFS at the microphone once it plays;
            // silent, the echo's own spread reads about -60 at the tone's frequency (on two busy
            // cores -59.98 once), so the bound sits well clear of both.
            EXPECT_LT(silentTone, -50.0);
            std::printf("%s, far end alone: echo %.1f dBFS at the microphone, %.1f delivered (ERLE %.1f dB); "
                        "tone %.1f at the microphone\n",
                        c.what, heard, sent, heard - sent, silentTone);
        }
        if (!settled) {
            adm->Terminate();
            adm->RegisterAudioCallback(nullptr);
            continue;
        }

        // The near end speaks too. On a starved machine the sound server may fall behind while
        // the near end starts, and the echo path moves under a canceller that holds its filter
        // through double talk: the near end stops, the canceller follows the far end alone until
        // it has settled again, and the double talk is measured again. Three attempts on a path
        // that held still count; one across which the module moved the far end (a capture that
        // kept falling behind on a starved machine moved it at every attempt) is measured again,
        // six attempts at most.
        std::string failed;
        for (int attempt = 1, steady = 0; attempt <= 6 && steady < 3; ++attempt) {
            const int movesBefore = moves.load();
            size_t capturedAt = 0;
            const size_t micAt = mic.Count(), speakerAt = speaker.Count();
            {
                std::lock_guard g(w.lock_);
                capturedAt = transport.captured.size();
            }
            ASSERT_TRUE(speak(true));
            constexpr size_t kNeeded = kReach + kSeconds * kSecond;
            const bool recorded = w.WaitFor(
                [&] {
                    return transport.captured.size() >= capturedAt + kNeeded && mic.Count() >= micAt + kNeeded &&
                           speaker.Count() >= speakerAt + kNeeded;
                },
                std::chrono::seconds(30));
            ASSERT_TRUE(speak(false));
            ASSERT_TRUE(recorded);
            const auto m = mic.All(), p = speaker.All();
            std::ostringstream why;
            {
                std::lock_guard g(w.lock_);
                for (size_t k = 0; k < kSeconds; ++k) {
                    const size_t at = kReach + k * kSecond;
                    const int16_t *mk = m.data() + micAt + at, *pk = p.data() + speakerAt + at,
                                  *dk = transport.captured.data() + capturedAt + at;
                    const double heardEcho = BandRmsDbfs(mk, kSecond, 3000, 7000),
                                 sentEcho = BandRmsDbfs(dk, kSecond, 3000, 7000),
                                 played = BandRmsDbfs(pk, kSecond, 3000, 7000),
                                 heardTone = zumi_test::GoertzelDbfs(mk, kSecond, 1000, 48000),
                                 sentTone = zumi_test::GoertzelDbfs(dk, kSecond, 1000, 48000);
                    const double erle = heardEcho - sentEcho;
                    std::printf("%s, attempt %d, tone second %zu: echo %.1f dBFS at the microphone, %.1f delivered "
                                "(ERLE %.1f dB); speaker %.1f; tone %.1f at the microphone, %.1f delivered\n",
                                c.what, attempt, k + 1, heardEcho, sentEcho, erle, played, heardTone, sentTone);
                    const std::string second = "second " + std::to_string(k + 1) + " of the tone: ";
                    if (erle < c.low || erle > c.high)
                        why << second << "ERLE " << erle << " dB outside " << c.low << ".." << c.high
                            << " (microphone " << heardEcho << " dBFS, delivered " << sentEcho << " dBFS)\n";
                    if (sentTone < heardTone - c.toneLoss || sentTone > heardTone + 1.5)
                        why << second << "tone delivered at " << sentTone << " dBFS, heard at " << heardTone << "\n";
                    // The room is as made: the echo at half (-6 dB) of what the speaker plays, the
                    // tone clearly there.
                    if (std::abs(heardEcho - played + 6.0) > 1.5)
                        why << second << "echo " << heardEcho << " dBFS against the speaker's " << played << "\n";
                    if (heardTone <= -40.0) why << second << "tone at the microphone only " << heardTone << " dBFS\n";
                }
            }
            failed = why.str();
            if (failed.empty()) break;
            if (moves.load() == movesBefore) ++steady;
            size_t now = 0;
            {
                std::lock_guard g(w.lock_);
                now = transport.captured.size();
            }
            if (!settle(now)) {
                failed += "the far end alone did not settle again: microphone " + std::to_string(heard) +
                          " dBFS, delivered " + std::to_string(sent) + " dBFS\n";
                break;
            }
        }
        EXPECT_EQ(failed, "");
        // What measuring the echo's lead cost (the worker's share of a core).
        std::printf("%s: the lead's worker used %.2f ms of CPU a second\n", c.what,
                    1000 * ThreadCpuSeconds("zumiecholead") /
                        std::chrono::duration<double>(Clock::now() - startedAt).count());
        adm->Terminate();
        adm->RegisterAudioCallback(nullptr);
    }
}

}  // namespace audio_device_suite
