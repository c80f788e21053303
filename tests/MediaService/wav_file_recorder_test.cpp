// The recorder of a participant's received audio: a complete 16-bit PCM WAV file at every
// close, blocks of another channel count mixed to the file's, nothing after the close.
#include "MediaService/Audio/zumiWavFileRecorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/TestFolders.h"

namespace {

TEST(WavFileRecorder, BlocksOfAnotherChannelCountAreMixedToTheFilesAndACloseIsFinal) {
    zumi_test::TempFolder folder("zumi-wav");
    const std::string path = folder.path() + "/a.wav";
    auto wav = ZumiWavFileRecorder::Create(path);
    ASSERT_TRUE(wav);
    const int16_t mono[3] = {10, 20, 30};
    const int16_t stereo[4] = {100, 300, -100, -300};
    wav->WriteAudio(mono, 3, 1);
    wav->WriteAudio(stereo, 2, 2);
    wav->WriteAudio(nullptr, 2, 2);
    wav->WriteAudio(mono, 3, 0);
    EXPECT_EQ(wav->FramesWritten(), 5u);
    wav->Close();
    wav->WriteAudio(mono, 3, 1);
    EXPECT_EQ(wav->FramesWritten(), 5u);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 44u + 10u);
    std::vector<int16_t> samples(5);
    std::memcpy(samples.data(), bytes.data() + 44, 10);
    EXPECT_EQ(samples, (std::vector<int16_t>{10, 20, 30, 200, -200}));
    const auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return v;
    };
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(le(4, 4), 36u + 10u);
    EXPECT_EQ(le(20, 2), 1u) << "PCM";
    EXPECT_EQ(le(22, 2), 1u) << "the first block's channels";
    EXPECT_EQ(le(24, 4), 48000u);
    EXPECT_EQ(le(34, 2), 16u);
    EXPECT_EQ(le(40, 4), 10u);
    EXPECT_FALSE(ZumiWavFileRecorder::Create(folder.path() + "/missing/folder/b.wav"));
}

}  // namespace
