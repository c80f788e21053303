// The voice path without a device: mixing saturates instead of wrapping, the transport
// refuses formats it cannot fill, captured audio reaches only sending streams while
// recording; I420 buffers refuse impossible sizes and keep their pixels.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/Media.h"

namespace zrtc {
namespace {

class AudioTestConstantSource : public AudioMixer::Source {
public:
    AudioTestConstantSource(int16_t value, bool muted) : value_(value), muted_(muted) {}
    AudioFrameInfo GetAudioFrameWithInfo(int rate, AudioFrame* frame) override {
        frame->sample_rate_hz_ = rate;
        frame->samples_per_channel_ = static_cast<size_t>(rate / 100);
        frame->num_channels_ = 1;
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
    EXPECT_FALSE(mixer->AddSource(sources.front().get()));  // once only
    for (size_t channels : {1u, 2u}) {
        AudioFrame out;
        out.sample_rate_hz_ = 16000;
        mixer->Mix(channels, &out);
        ASSERT_EQ(out.samples_per_channel_, 160u);
        ASSERT_EQ(out.num_channels_, channels);
        for (size_t i = 0; i < 160 * channels; ++i) ASSERT_EQ(out.data_[i], GetParam().expected) << i;
    }
    for (auto& s : sources) mixer->RemoveSource(s.get());
    AudioFrame out;
    out.sample_rate_hz_ = 48000;
    mixer->Mix(1, &out);
    EXPECT_TRUE(out.muted_);
}

INSTANTIATE_TEST_SUITE_P(Sums, AudioMixTest,
                         ::testing::Values(AudioMixCase{{1000}, 1000}, AudioMixCase{{100, -50}, 50},
                                           AudioMixCase{{30000, 30000}, 32767}, AudioMixCase{{-30000, -30000}, -32768},
                                           AudioMixCase{{INT16_MIN, 1234}, 1234}));

struct AudioPlayCase {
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
    std::vector<int16_t> out(2000, -1);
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
        state->audio_transport()->NeedMorePlayData(c.samples, c.bytesPerSample, c.channels, c.rate, out.data(), got,
                                                   &elapsed, &ntp);
        EXPECT_EQ(out[0], 0);  // silence while playout is off
    }
    state->mixer()->RemoveSource(&source);
}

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
    state->AddSendingStream(&one);
    std::vector<int16_t> pcm(320, 55);
    uint32_t level = 0;
    auto* t = state->audio_transport();
    EXPECT_EQ(t->RecordedDataIsAvailable(pcm.data(), 160, 4, 2, 16000, 0, 0, 7, false, level), 0);
    EXPECT_EQ(level, 7u);
    EXPECT_EQ(one.calls, 1);
    EXPECT_EQ(one.lastFrames, 320u);
    EXPECT_EQ(one.lastRate, 16000);
    state->RemoveSendingStream(&two);
    state->SetRecording(false);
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
    auto odd = I420Buffer::Create(5, 3);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->ChromaWidth(), 3);
    EXPECT_EQ(odd->ChromaHeight(), 2);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) odd->MutableDataY()[y * odd->StrideY() + x] = static_cast<uint8_t>(y * 5 + x);
    for (int i = 0; i < 6; ++i) {
        odd->MutableDataU()[i] = static_cast<uint8_t>(100 + i);
        odd->MutableDataV()[i] = static_cast<uint8_t>(200 + i);
    }
    auto copy = I420Buffer::Copy(*odd);
    ASSERT_TRUE(copy);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(copy->DataY()[y * copy->StrideY() + x], y * 5 + x);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(copy->DataU()[(i / 3) * copy->StrideU() + i % 3], 100 + i);
        EXPECT_EQ(copy->DataV()[(i / 3) * copy->StrideV() + i % 3], 200 + i);
    }
    auto half = I420Buffer::Create(2, 2);
    auto flat = I420Buffer::Create(8, 8);
    I420Buffer::SetBlack(flat.get());
    half->ScaleFrom(*flat);
    EXPECT_EQ(half->DataY()[0], 0);
    EXPECT_EQ(half->DataU()[0], 128);
}

// Received audio waits for the speaker: a backlog is heard as delay for the rest of the call,
// so it is cut back to the newest audio; a steady stream loses nothing and keeps its order.
TEST(PlayoutBufferTest, ABacklogIsCutToTheNewestAudioAndASteadyStreamLosesNothing) {
    auto ramp = [](size_t from, size_t count) {
        std::vector<int16_t> v(count);
        for (size_t i = 0; i < count; ++i) v[i] = static_cast<int16_t>((from + i) % 30000);
        return v;
    };
    int16_t out[PlayoutBuffer::kFrameSamples];

    // A second decoded before the speaker started (or a burst): the first frame taken is
    // among the newest 20 ms, and at most that is left waiting behind it.
    PlayoutBuffer backlog;
    const auto second = ramp(0, 48000);
    backlog.Push(second.data(), second.size());
    ASSERT_TRUE(backlog.Pull(out));
    EXPECT_EQ(out[0], static_cast<int16_t>((48000 - PlayoutBuffer::kKeptSamples) % 30000));
    EXPECT_LE(backlog.Waiting(), PlayoutBuffer::kKeptSamples - PlayoutBuffer::kFrameSamples);
    EXPECT_EQ(backlog.Dropped(), 48000 - PlayoutBuffer::kKeptSamples);

    // 20 ms packets taken as 10 ms frames: every sample comes out once, in order.
    PlayoutBuffer steady;
    size_t pushed = 0, expected = 0;
    for (int packet = 0; packet < 50; ++packet) {
        const auto p = ramp(pushed, 960);
        steady.Push(p.data(), p.size());
        pushed += p.size();
        for (int take = 0; take < 2; ++take) {
            ASSERT_TRUE(steady.Pull(out));
            for (size_t i = 0; i < PlayoutBuffer::kFrameSamples; ++i, ++expected)
                ASSERT_EQ(out[i], static_cast<int16_t>(expected % 30000)) << "packet " << packet;
        }
    }
    EXPECT_EQ(steady.Dropped(), 0u);

    // Less than a frame waits: nothing is taken, and it is there for the next pull.
    PlayoutBuffer shortOne;
    const auto part = ramp(7, 300);
    shortOne.Push(part.data(), part.size());
    EXPECT_FALSE(shortOne.Pull(out));
    shortOne.Push(part.data(), part.size());
    ASSERT_TRUE(shortOne.Pull(out));
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(shortOne.Waiting(), 600u - PlayoutBuffer::kFrameSamples);
}

}  // namespace
}  // namespace zrtc
