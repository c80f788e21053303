#pragma once
// Formats, the codec record and the callback of the playback-only media file reader.
#include <cstddef>
#include <cstdint>

namespace zrtc {

enum FileFormat {
    kFileFormatWavFile = 1,
    kFileFormatCompressedFile = 2,
    kFileFormatPreencodedFile = 4,
    kFileFormatPcm16kHzFile = 7,
    kFileFormatPcm8kHzFile = 8,
    kFileFormatPcm32kHzFile = 9,
    kFileFormatPcm48kHzFile = 10,
};

// What a file holds: payload name, payload type, clock rate, bit rate and channels.
struct CodecInst {
    int pltype = 0;
    char plname[32] = {};
    int plfreq = 0;
    int pacsize = 0;
    size_t channels = 0;
    int rate = 0;
};

// Told about notification points and the end of a played file. The reader makes these
// calls without its playback lock, so a callback may call back into the reader.
class FileCallback {
public:
    virtual ~FileCallback() = default;
    virtual void PlayPositionReached(int32_t id, uint32_t positionMs) {}
    virtual void RecordPositionReached(int32_t id, uint32_t durationMs) {}
    virtual void PlayFileEnded(int32_t id) {}
    virtual void RecordFileClosed(int32_t id) {}
};

}  // namespace zrtc
