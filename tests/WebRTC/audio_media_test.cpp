// The voice path without a device: mixing saturates instead of wrapping, the transport
// refuses formats it cannot fill, captured audio reaches only sending streams while
// recording; I420 buffers refuse impossible sizes and keep their pixels.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/Media.h"

namespace zrtc {
namespace {

// Each frame takes the rate the mixer asks for and a single channel, so every sample of the mix
// can be predicted from the values of the sources.
class AudioTestConstantSource : public AudioMixer::Source {
public:
    AudioTestConstantSource(int16_t value, bool muted) : value_(value), muted_(muted) {}
    AudioFrameInfo GetAudioFrameWithInfo(int rate, AudioFrame* frame) override {
        frame->sample_rate_hz_ = rate;
        // Ten milliseconds of audio: 160 samples at 16000, 480 at 48000.
        frame->samples_per_channel_ = static_cast<size_t>(rate / 100);
        frame->num_channels_ = 1;
        // A muted source sets the format but writes no samples, so the mix has to go by the
        // returned info and not by the frame's data.
        if (muted_) return AudioFrameInfo::kMuted;
        int16_t* d = frame->mutable_data();
        for (size_t i = 0; i < frame->samples_per_channel_; ++i) d[i] = value_;
        return AudioFrameInfo::kNormal;
    }
    int Ssrc() const override { return 1; }
    int PreferredSampleRate() const override { return 48000; }

private:
    int16_t value_;
    bool muted_;
};

struct AudioMixCase {
    std::vector<int16_t> sources;  // INT16_MIN stands for a muted source
    int16_t expected;
};

class AudioMixTest : public ::testing::TestWithParam<AudioMixCase> {};

TEST_P(AudioMixTest, EveryChannelCarriesTheSaturatedSum) {
    auto mixer = AudioMixerImpl::Create();
    std::vector<std::unique_ptr<AudioTestConstantSource>> sources;
    for (int16_t v : GetParam().sources) {
        sources.push_back(std::make_unique<AudioTestConstantSource>(v, v == INT16_MIN));
        ASSERT_TRUE(mixer->AddSource(sources.back().get()));
    }
    // A source accepted twice would count double in the sum, and 1000 would come out as 2000.
    EXPECT_FALSE(mixer->AddSource(sources.front().get()));  // once only
    for (size_t channels : {1u, 2u}) {
        AudioFrame out;
        // The wanted rate goes in through the frame itself; Mix then fills in the sizes checked
        // below.
        out.sample_rate_hz_ = 16000;
        mixer->Mix(channels, &out);
        ASSERT_EQ(out.samples_per_channel_, 160u);
        ASSERT_EQ(out.num_channels_, channels);
        // Stereo is interleaved, so 320 values are checked, and both channels must hold the full
        // sum, not a share of it.
        for (size_t i = 0; i < 160 * channels; ++i) ASSERT_EQ(out.data_[i], GetParam().expected) << i;
    }
    // The mixer was given raw pointers, and `sources`, declared after it, is destroyed first; they
    // are taken out while still alive.
    for (auto& s : sources) mixer->RemoveSource(s.get());
    AudioFrame out;
    out.sample_rate_hz_ = 48000;
    mixer->Mix(1, &out);
    EXPECT_TRUE(out.muted_);
}

// 30000 + 30000 is 60000, which would wrap to -5536 in 16 bits and has to stop at 32767. The last
// case shows that a muted source adds nothing to the 1234 beside it.
INSTANTIATE_TEST_SUITE_P(Sums, AudioMixTest,
                         ::testing::Values(AudioMixCase{{1000}, 1000}, AudioMixCase{{100, -50}, 50},
                                           AudioMixCase{{30000, 30000}, 32767}, AudioMixCase{{-30000, -30000}, -32768},
                                           AudioMixCase{{INT16_MIN, 1234}, 1234}));

struct AudioPlayCase {
    // `bytesPerSample` covers all channels of one sampling instant: 2 for 16-bit mono, 4 for
    // stereo.
    size_t samples, bytesPerSample, channels;
    uint32_t rate;
    int32_t result;
};

class AudioPlayTest : public ::testing::TestWithParam<AudioPlayCase> {};

TEST_P(AudioPlayTest, PlayoutFillsOnlyTenMillisecondsOfItsOwnFormat) {
    auto state = AudioState::Create(AudioState::Config());
    AudioTestConstantSource source(700, false);
    state->mixer()->AddSource(&source);
    const AudioPlayCase c = GetParam();
    // The -1 fill marks untouched samples, and 2000 leaves room beyond the largest accepted case,
    // 960 values, for the check past the frame.
    std::vector<int16_t> out(2000, -1);
    // Starts at a value no case expects, so the 0 after a refusal must have been written by the
    // call.
    size_t got = 99;
    int64_t elapsed = 0, ntp = 0;
    EXPECT_EQ(state->audio_transport()->NeedMorePlayData(c.samples, c.bytesPerSample, c.channels, c.rate, out.data(),
                                                         got, &elapsed, &ntp),
              c.result);
    if (c.result == 0) {
        EXPECT_EQ(got, c.samples);
        for (size_t i = 0; i < c.samples * c.channels; ++i) ASSERT_EQ(out[i], 700) << i;
        EXPECT_EQ(out[c.samples * c.channels], -1);  // nothing past the frame
    } else {
        EXPECT_EQ(got, 0u);
    }
    state->SetPlayout(false);
    if (c.result == 0) {
        // The source still delivers 700 here, so a zero can only come from playout being off. The
        // buffer also holds 700 from the first call, so the silence has to be written, not just
        // skipped.
        state->audio_transport()->NeedMorePlayData(c.samples, c.bytesPerSample, c.channels, c.rate, out.data(), got,
                                                   &elapsed, &ntp);
        EXPECT_EQ(out[0], 0);  // silence while playout is off
    }
    state->mixer()->RemoveSource(&source);
}

// Accepted formats hold rate / 100 samples and two bytes per channel: 441 at 44100 with 4 bytes
// for stereo. Refused are 4 bytes for mono, 100 samples where 480 are due, and no channels at all.
INSTANTIATE_TEST_SUITE_P(Formats, AudioPlayTest,
                         ::testing::Values(AudioPlayCase{480, 2, 1, 48000, 0}, AudioPlayCase{441, 4, 2, 44100, 0},
                                           AudioPlayCase{480, 4, 1, 48000, -1}, AudioPlayCase{100, 2, 1, 48000, -1},
                                           AudioPlayCase{480, 0, 0, 48000, -1}, AudioPlayCase{960, 2, 1, 96000, 0}));

TEST(AudioStateCapture, ReachesSendingStreamsOnlyWhileRecording) {
    struct Sink : AudioCaptureSink {
        void OnCapturedAudio(const int16_t* s, size_t frames, size_t channels, int rate) override {
            calls++;
            last = s[0];
            lastFrames = frames * channels;
            lastRate = rate;
        }
        int calls = 0;
        int16_t last = 0;
        size_t lastFrames = 0;
        int lastRate = 0;
    } one, two;
    auto state = AudioState::Create(AudioState::Config());
    state->AddSendingStream(&one);
    state->AddSendingStream(&two);
    // Adding the same sink again must not double its delivery; the single call counted below
    // depends on it.
    state->AddSendingStream(&one);
    std::vector<int16_t> pcm(320, 55);
    uint32_t level = 0;
    auto* t = state->audio_transport();
    // 160 frames of two channels are the 320 values in `pcm`, at 4 bytes a frame. The 7 is the
    // current microphone level, which comes back through `level`.
    EXPECT_EQ(t->RecordedDataIsAvailable(pcm.data(), 160, 4, 2, 16000, 0, 0, 7, false, level), 0);
    EXPECT_EQ(level, 7u);
    EXPECT_EQ(one.calls, 1);
    EXPECT_EQ(one.lastFrames, 320u);
    EXPECT_EQ(one.lastRate, 16000);
    state->RemoveSendingStream(&two);
    state->SetRecording(false);
    // Dropped because recording is off. Of the three well-formed buffers `one` sees the first and
    // third, while `two`, removed after the first, stays at one call.
    t->RecordedDataIsAvailable(pcm.data(), 160, 4, 2, 16000, 0, 0, 0, false, level);
    state->SetRecording(true);
    t->RecordedDataIsAvailable(pcm.data(), 160, 4, 2, 16000, 0, 0, 0, false, level);
    EXPECT_EQ(one.calls, 2);
    EXPECT_EQ(two.calls, 1);
    // A sample size that does not fit the channel count is refused.
    EXPECT_EQ(t->RecordedDataIsAvailable(pcm.data(), 160, 2, 2, 16000, 0, 0, 0, false, level), -1);
    EXPECT_EQ(one.calls, 2);
}

TEST(I420BufferTest, RefusesImpossibleSizesAndKeepsPixels) {
    EXPECT_FALSE(I420Buffer::Create(0, 10));
    EXPECT_FALSE(I420Buffer::Create(10, -1));
    EXPECT_FALSE(I420Buffer::Create(10, 10, 8, 5, 5));  // luma stride below the width
    EXPECT_FALSE(I420Buffer::Create(10, 10, 10, 4, 5));  // chroma stride below half the width
    // Odd sizes round the chroma planes up, so the last column and row keep their colour: 5x3
    // gives 3x2.
    auto odd = I420Buffer::Create(5, 3);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->ChromaWidth(), 3);
    EXPECT_EQ(odd->ChromaHeight(), 2);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) odd->MutableDataY()[y * odd->StrideY() + x] = static_cast<uint8_t>(y * 5 + x);
    // The six chroma samples are written as one run, which matches two rows of three because the
    // stride here equals the chroma width.
    for (int i = 0; i < 6; ++i) {
        odd->MutableDataU()[i] = static_cast<uint8_t>(100 + i);
        odd->MutableDataV()[i] = static_cast<uint8_t>(200 + i);
    }
    auto copy = I420Buffer::Copy(*odd);
    ASSERT_TRUE(copy);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(copy->DataY()[y * copy->StrideY() + x], y * 5 + x);
    for (int i = 0; i < 6; ++i) {
        // The copy is read through its own stride: sample 4 is row 1, column 1.
        EXPECT_EQ(copy->DataU()[(i / 3) * copy->StrideU() + i % 3], 100 + i);
        EXPECT_EQ(copy->DataV()[(i / 3) * copy->StrideV() + i % 3], 200 + i);
    }
    auto half = I420Buffer::Create(2, 2);
    auto flat = I420Buffer::Create(8, 8);
    // Black is luma 0 with chroma at the neutral 128, so chroma left at zero would fail the check
    // after scaling.
    I420Buffer::SetBlack(flat.get());
    half->ScaleFrom(*flat);
    EXPECT_EQ(half->DataY()[0], 0);
    EXPECT_EQ(half->DataU()[0], 128);
}

// Received audio waits for the speaker: a backlog that never drains is heard as delay for the
// rest of the call and is dropped; a speaker that takes its frames unevenly loses nothing.
class PlayoutBufferTest : public ::testing::Test {
protected:
    // 20 ms packets of a running count; `pullsPerRound` frames taken after `packetsPerRound`.
    void Run(size_t rounds, size_t packetsPerRound, size_t pullsPerRound) {
        // A failed ASSERT in here leaves only Run, not the test that called it.
        int16_t out[PlayoutBuffer::kFrameSamples];
        for (size_t r = 0; r < rounds; ++r) {
            for (size_t p = 0; p < packetsPerRound; ++p) {
                // 960 samples are two pulled frames, so one packet to two pulls keeps the backlog
                // level.
                std::vector<int16_t> packet(960);
                for (auto& v : packet) v = Sample(pushed++);
                buffer.Push(packet.data(), packet.size());
            }
            for (size_t t = 0; t < pullsPerRound; ++t) {
                ASSERT_TRUE(buffer.Pull(out)) << "round " << r;
                for (int16_t v : out) taken.push_back(v);
            }
        }
    }
    // The count wraps at 30000 to fit in 16 bits; Jumps takes 29999 followed by 0 as continuous.
    static int16_t Sample(size_t n) { return static_cast<int16_t>(n % 30000); }
    // Each sample follows the one before, except at `allowedJumps` places.
    size_t Jumps() const {
        size_t jumps = 0;
        for (size_t i = 1; i < taken.size(); ++i)
            if (taken[i] != static_cast<int16_t>((taken[i - 1] + 1) % 30000)) ++jumps;
        return jumps;
    }
    PlayoutBuffer buffer;
    // Carries on across calls to Run, so a second call continues the count without a false jump.
    size_t pushed = 0;
    std::vector<int16_t> taken;
};

TEST_F(PlayoutBufferTest, ASecondDecodedBeforeTheSpeakerStartedIsDroppedWithinASecondOfPlayout) {
    Run(1, 50, 0);  // a second arrives, nothing takes it
    // Pushes and pulls balance here, so the 48000 samples already waiting would never shrink
    // unless the buffer dropped some.
    Run(100, 1, 2);  // then two seconds of steady packets and frames
    EXPECT_EQ(Jumps(), 1u);  // one cut, the rest continuous
    EXPECT_LE(buffer.Waiting(), PlayoutBuffer::kSlackSamples + 960);
    // The waiting samples must be the newest ones: with 144000 pushed and 960 waiting, the last
    // one taken is number 143039. The cut therefore came out of older audio.
    EXPECT_EQ(taken.back(), Sample(pushed - 1 - buffer.Waiting()));
}

TEST_F(PlayoutBufferTest, ASpeakerTakingItsFramesInBurstsLosesNothing) {
    // 80 ms stalls of the speaker, each caught up at once: peaks of 80 ms waiting that drain.
    Run(40, 4, 8);
    EXPECT_EQ(buffer.Dropped(), 0u);
    EXPECT_EQ(Jumps(), 0u);
    EXPECT_EQ(taken.size(), pushed);
    EXPECT_EQ(taken.front(), 0);
}

TEST_F(PlayoutBufferTest, LessThanAFrameWaitsForTheNextPull) {
    int16_t out[PlayoutBuffer::kFrameSamples];
    std::vector<int16_t> part(300, 7);
    buffer.Push(part.data(), part.size());
    // The refused pull must leave the 300 samples in place; had it consumed them, the next push
    // would again make only 300 and the second pull would fail.
    EXPECT_FALSE(buffer.Pull(out));
    buffer.Push(part.data(), part.size());
    ASSERT_TRUE(buffer.Pull(out));
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(buffer.Waiting(), 600u - PlayoutBuffer::kFrameSamples);
}

}  // namespace
}  // namespace zrtc
