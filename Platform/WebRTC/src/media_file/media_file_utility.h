#pragma once
// Reading one file of a known format in 10 ms blocks: WAV (PCM, A-law, µ-law), raw 16-bit
// PCM at 8, 16, 32 or 48 kHz, and pre-encoded frames. Not thread-safe: the media file
// holds its playback lock around every call.
#include <cstdio>

#include "Platform/WebRTC/src/media_file/media_file_defines.h"

namespace zrtc {

class MediaFileUtility {
public:
    MediaFileUtility() = default;

    int32_t InitWavReading(std::FILE* wav, uint32_t startPointMs = 0, uint32_t stopPointMs = 0);
    // One block as mono: a stereo file's two channels are averaged. Bytes delivered or -1.
    int32_t ReadWavDataAsMono(std::FILE* wav, int8_t* outData, size_t bufferSize);
    int32_t ReadWavDataAsStereo(std::FILE* wav, int8_t* left, int8_t* right, size_t bufferSize);

    int32_t InitCompressedReading(std::FILE* in, uint32_t startPointMs = 0, uint32_t stopPointMs = 0);
    int32_t ReadCompressedData(std::FILE* in, int8_t* outData, size_t bufferSize);

    int32_t InitPreEncodedReading(std::FILE* in, const CodecInst& codec);
    int32_t ReadPreEncodedData(std::FILE* in, int8_t* outData, size_t bufferSize);

    int32_t InitPCMReading(std::FILE* pcm, uint32_t startPointMs, uint32_t stopPointMs, uint32_t frequency);
    int32_t ReadPCMData(std::FILE* pcm, int8_t* outData, size_t bufferSize);

    // Duration of a file by name; -1 for a format without one or a file that cannot tell.
    int32_t FileDurationMs(const char* fileName, FileFormat format, uint32_t frequencyInHz);
    uint32_t PlayoutPositionMs() const { return playoutPositionMs_; }
    int32_t codec_info(CodecInst& codec) const;
    bool reading() const { return reading_; }
    // How often a read started the file over (its end, a short read or the stop point). A
    // file played once ends there; the position alone cannot tell when what is played is
    // under two blocks long, as it then reads the same after the wrap as before it.
    uint32_t Restarts() const { return restarts_; }
    // Bytes of one 10 ms block as the file stores it (both channels of a stereo WAV file).
    size_t ReadSize() const { return readSizeBytes_; }

    struct WavFormat {
        uint16_t formatTag = 0;
        uint16_t channels = 0;
        uint32_t samplesPerSec = 0;
        uint32_t avgBytesPerSec = 0;
        uint16_t blockAlign = 0;
        uint16_t bitsPerSample = 0;
    };

private:
    enum CodecId { kCodecNone = 0, kCodecL16_8Khz = 4, kCodecL16_16kHz = 5, kCodecL16_32Khz = 6, kCodecL16_48Khz = 7,
                   kCodecPcmu = 8, kCodecPcma = 9 };

    int32_t ReadWavHeader(std::FILE* wav);
    int32_t InitWavCodec(uint32_t samplesPerSec, size_t channels, uint32_t bitsPerSample, uint32_t formatTag);
    // One whole block of the data chunk, starting over at its end; bytes read or -1.
    int32_t ReadWavData(std::FILE* wav, uint8_t* buffer, size_t dataLengthInBytes);
    void SetCodec(const char* name, int pltype, int freq, size_t channels, int rate);

    WavFormat wavFormat_;
    size_t dataSize_ = 0;
    size_t readSizeBytes_ = 0;
    size_t readPos_ = 0;
    uint32_t playoutPositionMs_ = 0;
    uint32_t startPointMs_ = 0;
    uint32_t stopPointMs_ = 0;
    bool reading_ = false;
    uint32_t restarts_ = 0;
    size_t bytesPerSample_ = 0;
    CodecId codecId_ = kCodecNone;
    CodecInst codec_;
    uint8_t tempData_[1920] = {};
};

}  // namespace zrtc
