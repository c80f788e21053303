// The media file reader over files the tests write: raw PCM played once and looping, a
// 44.1 kHz stereo WAV file, and headers it must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "MediaService/AudioTestFiles.h"
#include "Platform/WebRTC/src/media_file/media_file_impl.h"

namespace {

using audio_test::Ramp;
using audio_test::Samples16;
using audio_test::Wav;
using audio_test::WavHeader;
using audio_test::WriteBytes;

struct CountingCallback : zrtc::FileCallback {
    void PlayPositionReached(int32_t id, uint32_t positionMs) override { positions.push_back(positionMs); }
    void PlayFileEnded(int32_t id) override {
        ++ended;
        lastId = id;
    }
    std::vector<uint32_t> positions;
    int ended = 0;
    int32_t lastId = 0;
};

zrtc::CodecInst ReaderL16(int rate) {
    zrtc::CodecInst c;
    std::strcpy(c.plname, "L16");
    c.pltype = 99995;
    c.plfreq = rate;
    c.channels = 1;
    return c;
}

std::vector<int16_t> ReaderSamples(const int8_t* bytes, size_t length) {
    std::vector<int16_t> s(length / 2);
    std::memcpy(s.data(), bytes, s.size() * 2);
    return s;
}

class MediaFileReader : public ::testing::Test {
protected:
    audio_test::ScratchFolder folder;
    CountingCallback callback;
    zrtc::CodecInst codec = ReaderL16(16000);
};

TEST_F(MediaFileReader, RawFilePlayedOnceEndsAtTheWrapAndSaysSoOnce) {
    const auto path = folder.File("tone.pcm");
    WriteBytes(path, Samples16(Ramp(500)));  // 1000 bytes: three whole blocks and 40 bytes
    zrtc::MediaFileImpl file(7);
    file.SetFileCallback(&callback);
    ASSERT_EQ(file.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatPcm16kHzFile, &codec, 0, 0), 0);
    int8_t buffer[15360];
    for (int block = 0; block < 3; ++block) {
        size_t length = sizeof(buffer);
        ASSERT_EQ(file.ReadMonoBlock(buffer, length), 0);
        ASSERT_EQ(length, 320u);
        EXPECT_EQ(ReaderSamples(buffer, length).front(), 1 + 160 * block);
        uint32_t position = 0;
        EXPECT_EQ(file.PlaybackPositionMs(position), 0);
        EXPECT_EQ(position, 10u * (block + 1));
    }
    // The fourth block would be the last 40 bytes and 280 from the start: the end.
    size_t length = sizeof(buffer);
    EXPECT_EQ(file.ReadMonoBlock(buffer, length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(file.IsPlaybackActive());
    EXPECT_EQ(callback.ended, 1);
    EXPECT_EQ(callback.lastId, 7);
    length = sizeof(buffer);
    EXPECT_EQ(file.ReadMonoBlock(buffer, length), -1);
    EXPECT_EQ(callback.ended, 1);
}

TEST_F(MediaFileReader, RawFileLoopingGoesOnSeamlesslyFromTheStart) {
    const auto path = folder.File("loop.pcm");
    WriteBytes(path, Samples16(Ramp(500)));
    zrtc::MediaFileImpl file(1);
    file.SetFileCallback(&callback);
    ASSERT_EQ(file.StartFilePlayback(path.c_str(), 0, true, zrtc::kFileFormatPcm16kHzFile, &codec, 0, 0), 0);
    std::vector<int16_t> played;
    int8_t buffer[640];
    for (int block = 0; block < 10; ++block) {
        size_t length = sizeof(buffer);
        ASSERT_EQ(file.ReadMonoBlock(buffer, length), 0);
        ASSERT_EQ(length, 320u) << block;
        auto s = ReaderSamples(buffer, length);
        played.insert(played.end(), s.begin(), s.end());
    }
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], 1 + static_cast<int>(i % 500)) << i;
    EXPECT_TRUE(file.IsPlaybackActive());
    EXPECT_EQ(callback.ended, 0);
}

// A file played once ends when the reader starts over, also when what is played is shorter
// than two blocks: there the position after the wrap equals the one before it.
TEST_F(MediaFileReader, AFilePlayedOnceEndsAtItsWrapWhateverItsLength) {
    enum class Kind { Raw, Wav, PreEncoded };
    struct Case {
        const char* name;
        Kind kind;
        size_t samples;  // for pre-encoded files: of each of its 320-byte frames
        size_t frames;
        uint32_t startMs;
        size_t blocksPlayed;
    };
    const Case cases[] = {
        {"raw, 1000 bytes (control)", Kind::Raw, 500, 0, 0, 3},
        {"raw, one block", Kind::Raw, 160, 0, 0, 1},
        {"raw, a block and a bit", Kind::Raw, 200, 0, 0, 1},
        {"raw, under one block", Kind::Raw, 50, 0, 0, 0},
        {"raw, one block left after the start point", Kind::Raw, 1600, 0, 90, 1},
        {"wav, one block", Kind::Wav, 160, 0, 0, 1},
        {"wav, three blocks (control)", Kind::Wav, 480, 0, 0, 3},
        {"pre-encoded, one frame", Kind::PreEncoded, 160, 1, 0, 1},
        {"pre-encoded, three frames (control)", Kind::PreEncoded, 160, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.File("short.audio");
        zrtc::FileFormat format = zrtc::kFileFormatPcm16kHzFile;
        const zrtc::CodecInst* given = &codec;
        if (c.kind == Kind::Raw) {
            WriteBytes(path, Samples16(Ramp(c.samples)));
        } else if (c.kind == Kind::Wav) {
            WriteBytes(path, Wav(WavHeader{}, Samples16(Ramp(c.samples))));
            format = zrtc::kFileFormatWavFile;
            given = nullptr;
        } else {
            // The codec id of L16 at 16 kHz, then frames of a 16-bit length and their bytes.
            std::vector<uint8_t> bytes = {5};
            for (size_t f = 0; f < c.frames; ++f) {
                const auto frame = Samples16(Ramp(c.samples, static_cast<int16_t>(1 + 160 * f)));
                bytes.push_back(static_cast<uint8_t>(frame.size()));
                bytes.push_back(static_cast<uint8_t>(frame.size() >> 8));
                bytes.insert(bytes.end(), frame.begin(), frame.end());
            }
            WriteBytes(path, bytes);
            format = zrtc::kFileFormatPreencodedFile;
        }
        CountingCallback ends;
        zrtc::MediaFileImpl file(5);
        file.SetFileCallback(&ends);
        ASSERT_EQ(file.StartFilePlayback(path.c_str(), 0, false, format, given, c.startMs, 0), 0);
        int8_t buffer[640];
        // Each block by its length and first sample, which tells where in the file it began.
        std::vector<std::pair<size_t, int>> played, expected;
        for (size_t b = 0; b < c.blocksPlayed; ++b) expected.emplace_back(320, 1 + int(c.startMs / 10 + b) * 160);
        // Far more reads than the file has blocks: a reader that never ends is caught here.
        for (int read = 0; read < 50 && file.IsPlaybackActive(); ++read) {
            size_t length = sizeof(buffer);
            ASSERT_EQ(file.ReadMonoBlock(buffer, length), 0);
            if (length == 0) break;
            played.emplace_back(length, length >= 2 ? ReaderSamples(buffer, length).front() : 0);
        }
        EXPECT_EQ(played, expected);
        EXPECT_FALSE(file.IsPlaybackActive());
        EXPECT_EQ(ends.ended, 1);
    }
}

TEST_F(MediaFileReader, StereoWavAt44kHzGivesHalfBlocksOfAveragedChannels) {
    std::vector<int16_t> interleaved;
    for (int i = 0; i < 440 * 3; ++i) {
        interleaved.push_back(static_cast<int16_t>(1000 + i));
        interleaved.push_back(static_cast<int16_t>(-3001 - i));
    }
    WavHeader h;
    h.channels = 2;
    h.sampleRate = 44100;
    h.byteRate = 44100 * 4;
    h.blockAlign = 4;
    const auto path = folder.File("stereo.wav");
    WriteBytes(path, Wav(h, Samples16(interleaved)));

    zrtc::MediaFileImpl mono(2);
    ASSERT_EQ(mono.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatWavFile, nullptr, 0, 0), 0);
    EXPECT_TRUE(mono.IsStereoPlayback());
    zrtc::CodecInst info;
    ASSERT_EQ(mono.GetCodecInfo(info), 0);
    EXPECT_STREQ(info.plname, "L16");
    EXPECT_EQ(info.plfreq, 44100);
    EXPECT_EQ(info.channels, 2u);
    int8_t buffer[1760];
    size_t length = 879;  // a capacity under half a block is refused
    EXPECT_EQ(mono.ReadMonoBlock(buffer, length), 0);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(mono.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatWavFile, nullptr, 0, 0), 0);
    length = sizeof(buffer);
    ASSERT_EQ(mono.ReadMonoBlock(buffer, length), 0);
    ASSERT_EQ(length, 880u);
    auto s = ReaderSamples(buffer, length);
    for (int i = 0; i < 440; ++i) ASSERT_EQ(s[i], ((1000 + i) + (-3001 - i) + 1) >> 1) << i;

    zrtc::MediaFileImpl stereo(3);
    ASSERT_EQ(stereo.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatWavFile, nullptr, 0, 0), 0);
    int8_t left[880], right[880];
    length = sizeof(left);
    ASSERT_EQ(stereo.ReadStereoBlock(left, right, length), 0);
    ASSERT_EQ(length, 880u);
    EXPECT_EQ(ReaderSamples(left, 880)[439], 1000 + 439);
    EXPECT_EQ(ReaderSamples(right, 880)[0], -3001);
}

TEST_F(MediaFileReader, HeadersItRefuses) {
    WavHeader tooShortFmt;
    tooShortFmt.fmtSize = 14;
    WavHeader floatSamples;
    floatSamples.formatTag = 3;
    WavHeader threeChannels;
    threeChannels.channels = 3;
    WavHeader twelveBits;
    twelveBits.bits = 12;
    WavHeader zeroByteRate;
    zeroByteRate.byteRate = 0;
    WavHeader oddRate;
    oddRate.sampleRate = 12345;
    const std::vector<uint8_t> data = Samples16(Ramp(1600));
    std::vector<uint8_t> shortHeader = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    std::vector<uint8_t> noRiff = Wav(WavHeader{}, data);
    noRiff[0] = 'X';
    std::vector<uint8_t> noWave = Wav(WavHeader{}, data);
    noWave[8] = 'X';
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short header", shortHeader},
        {"no RIFF", noRiff},
        {"no WAVE", noWave},
        {"fmt chunk under 16 bytes", Wav(tooShortFmt, data)},
        {"float samples", Wav(floatSamples, data)},
        {"three channels", Wav(threeChannels, data)},
        {"12-bit samples", Wav(twelveBits, data)},
        {"zero byte rate", Wav(zeroByteRate, data)},
        {"sample rate without a codec", Wav(oddRate, data)},
    };
    for (const auto& c : cases) {
        const auto path = folder.File("bad.wav");
        WriteBytes(path, c.bytes);
        zrtc::MediaFileImpl file(1);
        EXPECT_EQ(file.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatWavFile, nullptr, 0, 0), -1)
            << c.name;
        EXPECT_FALSE(file.IsPlaybackActive()) << c.name;
        uint32_t duration = 99;
        if (std::string(c.name) != "sample rate without a codec") {
            EXPECT_EQ(file.GetFileDurationMs(path.c_str(), duration, zrtc::kFileFormatWavFile, 16000), -1)
                << c.name;
        }
    }
    // The same header with a byte rate plays and has a duration.
    const auto path = folder.File("good.wav");
    WriteBytes(path, Wav(WavHeader{}, data));
    zrtc::MediaFileImpl file(1);
    uint32_t duration = 0;
    ASSERT_EQ(file.GetFileDurationMs(path.c_str(), duration, zrtc::kFileFormatWavFile, 16000), 0);
    EXPECT_EQ(duration, 100u);
    EXPECT_EQ(file.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatWavFile, nullptr, 0, 0), 0);
}

TEST_F(MediaFileReader, AnOddSizedChunkBeforeTheDataIsSkippedWithItsPadByte) {
    // RIFF keeps chunks on even offsets: a chunk of odd size is followed by one pad byte
    // that is not counted in its size. A 6-byte chunk (no pad) is the control.
    const std::vector<uint8_t> data = Samples16(Ramp(1600));
    for (const uint32_t listSize : {6u, 5u}) {
        std::vector<uint8_t> bytes = Wav(WavHeader{}, data);
        std::vector<uint8_t> list = {'L', 'I', 'S', 'T'};
        audio_test::PutLe32(list, listSize);
        list.resize(8 + listSize + (listSize & 1), 'x');
        bytes.insert(bytes.begin() + 36, list.begin(), list.end());  // after the fmt chunk
        const auto path = folder.File("list.wav");
        WriteBytes(path, bytes);
        zrtc::MediaFileImpl file(1);
        ASSERT_EQ(file.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatWavFile, nullptr, 0, 0), 0)
            << listSize;
        int8_t buffer[320];
        size_t length = sizeof(buffer);
        ASSERT_EQ(file.ReadMonoBlock(buffer, length), 0) << listSize;
        ASSERT_EQ(length, 320u) << listSize;
        const auto samples = ReaderSamples(buffer, length);
        EXPECT_EQ(samples.front(), 1) << listSize;
        EXPECT_EQ(samples.back(), 160) << listSize;
    }
}

TEST_F(MediaFileReader, StartArgumentsItRefuses) {
    const auto path = folder.File("tone.pcm");
    WriteBytes(path, Samples16(Ramp(16000)));
    struct Case {
        const char* name;
        const char* file;
        const zrtc::CodecInst* codec;
        uint32_t notify, start, stop;
        bool loop;
        int format;
    } cases[] = {
        {"no name", "", &codec, 0, 0, 0, false, zrtc::kFileFormatPcm16kHzFile},
        {"raw without a codec", path.c_str(), nullptr, 0, 0, 0, false, zrtc::kFileFormatPcm16kHzFile},
        {"stop point 10", path.c_str(), &codec, 0, 0, 10, false, zrtc::kFileFormatPcm16kHzFile},
        {"start after stop", path.c_str(), &codec, 0, 300, 200, false, zrtc::kFileFormatPcm16kHzFile},
        {"notification past the stop", path.c_str(), &codec, 500, 100, 400, false, zrtc::kFileFormatPcm16kHzFile},
        {"missing file", "/nonexistent/zumi.pcm", &codec, 0, 0, 0, false, zrtc::kFileFormatPcm16kHzFile},
        {"compressed", path.c_str(), &codec, 0, 0, 0, false, zrtc::kFileFormatCompressedFile},
        {"unknown format", path.c_str(), &codec, 0, 0, 0, false, 3},
    };
    for (const auto& c : cases) {
        zrtc::MediaFileImpl file(1);
        EXPECT_EQ(file.StartFilePlayback(c.file, c.notify, c.loop, static_cast<zrtc::FileFormat>(c.format), c.codec,
                                         c.start, c.stop),
                  -1)
            << c.name;
    }
    zrtc::MediaFileImpl file(1);
    ASSERT_EQ(file.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatPcm16kHzFile, &codec, 0, 0), 0);
    EXPECT_EQ(file.StartFilePlayback(path.c_str(), 0, false, zrtc::kFileFormatPcm16kHzFile, &codec, 0, 0), -1)
        << "already playing";
    EXPECT_EQ(file.StopPlayback(), 0);
    EXPECT_EQ(file.StopPlayback(), -1);
}

TEST_F(MediaFileReader, NotificationFiresOnceWhenThePositionReachesIt) {
    const auto path = folder.File("long.pcm");
    WriteBytes(path, Samples16(Ramp(16000)));  // one second
    zrtc::MediaFileImpl file(4);
    file.SetFileCallback(&callback);
    ASSERT_EQ(file.StartFilePlayback(path.c_str(), 500, false, zrtc::kFileFormatPcm16kHzFile, &codec, 0, 0), 0);
    int8_t buffer[320];
    for (int block = 1; block <= 80; ++block) {
        size_t length = sizeof(buffer);
        ASSERT_EQ(file.ReadMonoBlock(buffer, length), 0);
        if (block == 49) {
            EXPECT_TRUE(callback.positions.empty());
        }
    }
    EXPECT_EQ(callback.positions, std::vector<uint32_t>{500});
}

TEST_F(MediaFileReader, StartAndStopPointsAndDurations) {
    const auto path = folder.File("points.pcm");
    WriteBytes(path, Samples16(Ramp(1600)));  // 100 ms
    zrtc::MediaFileImpl file(1);
    ASSERT_EQ(file.StartFilePlayback(path.c_str(), 0, true, zrtc::kFileFormatPcm16kHzFile, &codec, 20, 50), 0);
    int8_t buffer[320];
    std::vector<int16_t> firsts;
    for (int block = 0; block < 6; ++block) {
        size_t length = sizeof(buffer);
        ASSERT_EQ(file.ReadMonoBlock(buffer, length), 0);
        firsts.push_back(ReaderSamples(buffer, length).front());
    }
    // From 20 ms to 50 ms, then again from 20 ms.
    EXPECT_EQ(firsts, (std::vector<int16_t>{321, 481, 641, 321, 481, 641}));
    uint32_t duration = 0;
    EXPECT_EQ(file.GetFileDurationMs(path.c_str(), duration, zrtc::kFileFormatPcm16kHzFile, 16000), 0);
    EXPECT_EQ(duration, 100u);
    EXPECT_EQ(file.GetFileDurationMs(path.c_str(), duration, zrtc::kFileFormatPcm8kHzFile, 8000), 0);
    EXPECT_EQ(duration, 200u);
    EXPECT_EQ(file.GetFileDurationMs(path.c_str(), duration, zrtc::kFileFormatPcm16kHzFile, 44100), -1);
    EXPECT_EQ(file.GetFileDurationMs(path.c_str(), duration, zrtc::kFileFormatPcm32kHzFile, 32000), -1);
}

}  // namespace
