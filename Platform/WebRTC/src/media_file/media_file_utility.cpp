/*
 * Turns a stream into 10 ms blocks and keeps the playout position in step with them. An Init call
 * has to come first: it sets the codec and, for WAV and PCM, the block size, and raises reading_
 * once the stream stands at the first block to play. Each successful read then adds 10 ms. At the
 * end of the data or the stop point, the WAV and PCM reads rewind and run their Init again with
 * the saved points, while pre-encoded data goes back to its first frame. Such wraps raise
 * restarts_, which is how the owner learns that a file has ended.
 */
#include "Platform/WebRTC/src/media_file/media_file_utility.h"

#include <cstring>
#include <string>

#include "Platform/WebRTC/Logging.h"

namespace zrtc {

namespace {

// Built from single bytes, so the result does not depend on the host's byte order: 0x80 0x3E gives
// 0x3E80, which is 16000.
uint16_t MfuReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t MfuReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A successful fseek also clears the stream's end-of-file state, so reading can go on after the
// end was hit.
bool MfuRewind(std::FILE* f) { return std::fseek(f, 0, SEEK_SET) == 0; }

bool MfuIsPcmRate(uint32_t f) { return f == 8000 || f == 16000 || f == 32000 || f == 48000; }

void MfuLogError(const std::string& text) { zrtc::Log(zrtc::LS_ERROR, text); }

}  // namespace

// Clearing the whole struct first leaves a zero after the name, since strncpy adds none when it
// fills its limit. The packet size is the samples of 10 ms in one channel: 16000 / 100 = 160.
void MediaFileUtility::SetCodec(const char* name, int pltype, int freq, size_t channels, int rate) {
    codec_ = CodecInst{};
    std::strncpy(codec_.plname, name, sizeof(codec_.plname) - 1);
    codec_.pltype = pltype;
    codec_.plfreq = freq;
    codec_.channels = channels;
    codec_.rate = rate;
    codec_.pacsize = freq / 100;
}

// Expects the stream at the start of the file and walks the chunks up to "data", leaving it at the
// first audio byte. Unknown chunks are skipped, so extra ones before the sound do no harm.
int32_t MediaFileUtility::ReadWavHeader(std::FILE* wav) {
    uint8_t riff[12];
    if (std::fread(riff, 1, sizeof(riff), wav) != sizeof(riff)) {
        MfuLogError("Not a wave file (too short)");
        return -1;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0) {
        MfuLogError("Not a wave file (does not have RIFF)");
        return -1;
    }
    if (std::memcmp(riff + 8, "WAVE", 4) != 0) {
        MfuLogError("Not a wave file (does not have WAVE)");
        return -1;
    }
    // Old values must go: if the data chunk comes before any fmt chunk, the zero format tag fails
    // the check below, and the file is not played with the previous file's format.
    wavFormat_ = WavFormat{};
    dataSize_ = 0;
    uint8_t chunk[8];
    while (std::fread(chunk, 1, sizeof(chunk), wav) == sizeof(chunk)) {
        const uint32_t size = MfuReadLe32(chunk + 4);
        uint32_t skip = size;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                MfuLogError("Chunk size is too small");
                return -1;
            }
            uint8_t fmt[16];
            if (std::fread(fmt, 1, sizeof(fmt), wav) != sizeof(fmt)) return -1;
            wavFormat_.formatTag = MfuReadLe16(fmt);
            wavFormat_.channels = MfuReadLe16(fmt + 2);
            wavFormat_.samplesPerSec = MfuReadLe32(fmt + 4);
            wavFormat_.avgBytesPerSec = MfuReadLe32(fmt + 8);
            wavFormat_.blockAlign = MfuReadLe16(fmt + 12);
            wavFormat_.bitsPerSample = MfuReadLe16(fmt + 14);
            // A longer fmt chunk is accepted and its extension passed over: a size of 18 leaves 2
            // bytes to skip.
            skip = size - 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            dataSize_ = size;
            break;
        }
        // RIFF keeps every chunk on an even offset: an odd-sized chunk is followed by a pad
        // byte its size does not count. Without it the next header is read one byte off.
        const uint64_t pad = size & 1u;
        // The sum is 64 bits wide because a size of 0xFFFFFFFF plus its pad byte would wrap to 0
        // in 32 bits. Reading byte by byte notices a truncated chunk, where seeking past the end
        // would succeed.
        for (uint64_t i = 0; i < uint64_t(skip) + pad; ++i)
            if (std::fgetc(wav) == EOF) return -1;
    }
    const WavFormat& f = wavFormat_;
    if (f.formatTag != 1 && f.formatTag != 6 && f.formatTag != 7) return -1;
    if (f.channels != 1 && f.channels != 2) return -1;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return -1;
    // Every format above moves at least 8000 bytes a second; a rate under 1000 is a broken
    // header, and the duration (bytes over bytes per millisecond) could not be computed.
    if (f.avgBytesPerSec < 1000) {
        MfuLogError("Not a wave file (byte rate " + std::to_string(f.avgBytesPerSec) + " is below 1000)");
        return -1;
    }
    bytesPerSample_ = f.bitsPerSample / 8;
    // Samples per channel in one block. 16-bit stereo at 48000 Hz gives 480 * 2 * 2 = 1920 bytes,
    // exactly the size of tempData_; PCM at 44100 Hz takes 440 samples.
    const size_t samplesPer10ms = (f.formatTag == 1 && f.samplesPerSec == 44100) ? 440 : f.samplesPerSec / 100;
    readSizeBytes_ = samplesPer10ms * f.channels * bytesPerSample_;
    return 0;
}

int32_t MediaFileUtility::InitWavCodec(uint32_t samplesPerSec, size_t channels, uint32_t bitsPerSample,
                                       uint32_t formatTag) {
    // Bits per second of one channel, the channel count left out: 16000 Hz at 16 bits gives 256000
    // for mono and stereo alike.
    const int rate = static_cast<int>(samplesPerSec * bitsPerSample);
    const int freq = static_cast<int>(samplesPerSec);
    if (formatTag == 1) {
        switch (samplesPerSec) {
            case 8000: codecId_ = kCodecL16_8Khz; break;
            case 32000: codecId_ = kCodecL16_32Khz; break;
            case 11025:
            // These rates share one codec id, so the id does not tell them apart; the true rate is
            // kept in codec_.plfreq.
            case 16000:
            case 22050:
            case 44100:
            case 48000: codecId_ = kCodecL16_16kHz; break;
            default: return -1;
        }
        SetCodec("L16", -1, freq, channels, rate);
        return 0;
    }
    if (formatTag == 6) {
        codecId_ = kCodecPcma;
        SetCodec("PCMA", 8, freq, channels, rate);
        return 0;
    }
    if (formatTag == 7) {
        codecId_ = kCodecPcmu;
        SetCodec("PCMU", 0, freq, channels, rate);
        return 0;
    }
    return -1;
}

// The stream must stand at the start of the file, as the header is parsed from the current
// position. reading_ stays false on every failing path.
int32_t MediaFileUtility::InitWavReading(std::FILE* wav, uint32_t startPointMs, uint32_t stopPointMs) {
    reading_ = false;
    if (ReadWavHeader(wav) != 0) return -1;
    startPointMs_ = startPointMs;
    stopPointMs_ = stopPointMs;
    playoutPositionMs_ = 0;
    readPos_ = 0;
    if (InitWavCodec(wavFormat_.samplesPerSec, wavFormat_.channels, wavFormat_.bitsPerSample, wavFormat_.formatTag) !=
        0)
        return -1;
    // Whole blocks are read and dropped, so a start point is rounded up to the next 10 ms: 25
    // skips three blocks and playback begins at 30. A file that ends before the start point is
    // refused.
    if (startPointMs_ > 0) {
        // The skipped blocks land in tempData_, so the size has to be checked before the first
        // read.
        if (readSizeBytes_ > sizeof(tempData_)) return -1;
        while (playoutPositionMs_ < startPointMs_) {
            if (std::fread(tempData_, 1, readSizeBytes_, wav) != readSizeBytes_) return -1;
            readPos_ += readSizeBytes_;
            playoutPositionMs_ += 10;
        }
    }
    reading_ = true;
    return 0;
}

int32_t MediaFileUtility::ReadWavData(std::FILE* wav, uint8_t* buffer, size_t length) {
    // A data chunk shorter than one block would start over for ever.
    if (length == 0 || length > dataSize_) {
        reading_ = false;
        return -1;
    }
    // Parses the file afresh, which resets readPos_ and the position and skips to the start point
    // again; a looped file therefore repeats from its start point, not from its first sample.
    const auto restart = [&] {
        if (MfuRewind(wav) && InitWavReading(wav, startPointMs_, stopPointMs_) == 0) {
            ++restarts_;
            return true;
        }
        reading_ = false;
        return false;
    };
    // A tail shorter than a block is dropped, which also keeps chunks after the data from being
    // played as sound. With 1000 data bytes and blocks of 320, three blocks are read; the fourth
    // would need 1280, so the file starts over and 40 bytes go unheard.
    if (readPos_ + length > dataSize_ && !restart()) return -1;
    if (std::fread(buffer, 1, length, wav) != length) {
        // The file is shorter than its header claims. One restart is tried and the buffer filled
        // again from its beginning; a second short read ends the reading instead of looping.
        if (!restart()) return -1;
        if (std::fread(buffer, 1, length, wav) != length) {
            reading_ = false;
            return -1;
        }
    }
    readPos_ += length;
    playoutPositionMs_ += 10;
    // A stop point of 0 means none. The check comes after the block is read, so a stop at 25 lets
    // three blocks out. This block is valid whether or not the restart works; a failure shows in
    // reading() only.
    if (stopPointMs_ && playoutPositionMs_ >= stopPointMs_) restart();
    return static_cast<int32_t>(length);
}

int32_t MediaFileUtility::ReadWavDataAsMono(std::FILE* wav, int8_t* outData, size_t bufferSize) {
    const bool stereo = wavFormat_.channels == 2;
    // Bytes of the mono result: a 16-bit stereo block of 640 bytes at 16000 Hz yields 320, or 160
    // samples.
    const size_t requested = stereo ? readSizeBytes_ / 2 : readSizeBytes_;
    if (!outData || bufferSize < requested) return -1;
    if (!stereo) return ReadWavData(wav, reinterpret_cast<uint8_t*>(outData), readSizeBytes_);
    if (readSizeBytes_ > sizeof(tempData_)) return -1;
    if (ReadWavData(wav, tempData_, readSizeBytes_) <= 0) return -1;
    if (bytesPerSample_ == 1) {
        auto* out = reinterpret_cast<uint8_t*>(outData);
        for (size_t i = 0; i < requested; ++i)
            out[i] = static_cast<uint8_t>((tempData_[2 * i] + tempData_[2 * i + 1] + 1) >> 1);
    } else {
        const size_t samples = requested / 2;
        for (size_t i = 0; i < samples; ++i) {
            const int32_t l = static_cast<int16_t>(MfuReadLe16(tempData_ + 4 * i));
            const int32_t r = static_cast<int16_t>(MfuReadLe16(tempData_ + 4 * i + 2));
            // The sum is taken in 32 bits, so two full-scale samples cannot overflow. Adding 1
            // rounds halves upwards: 3 and 4 give 4, -3 and -4 give -3.
            const int16_t m = static_cast<int16_t>((l + r + 1) >> 1);
            // Copied as bytes because outData carries no promise of 16-bit alignment.
            std::memcpy(outData + 2 * i, &m, 2);
        }
    }
    return static_cast<int32_t>(requested);
}

// Splits the interleaved block without changing the samples. The buffer size and the result count
// bytes per channel: a block of 1920 fills 960 in each buffer. Mono files are refused, not
// duplicated.
int32_t MediaFileUtility::ReadWavDataAsStereo(std::FILE* wav, int8_t* left, int8_t* right, size_t bufferSize) {
    if (wavFormat_.channels != 2 || !left || !right) return -1;
    const size_t half = readSizeBytes_ / 2;
    if (bufferSize < half || readSizeBytes_ > sizeof(tempData_)) return -1;
    if (ReadWavData(wav, tempData_, readSizeBytes_) <= 0) return -1;
    if (bytesPerSample_ == 1) {
        for (size_t i = 0; i < half; ++i) {
            left[i] = static_cast<int8_t>(tempData_[2 * i]);
            right[i] = static_cast<int8_t>(tempData_[2 * i + 1]);
        }
    } else {
        // Four bytes hold one left and one right sample, so half / 2 rounds cover the block.
        for (size_t i = 0; i < half / 2; ++i) {
            std::memcpy(left + 2 * i, tempData_ + 4 * i, 2);
            std::memcpy(right + 2 * i, tempData_ + 4 * i + 2, 2);
        }
    }
    return static_cast<int32_t>(half);
}

int32_t MediaFileUtility::InitCompressedReading(std::FILE* in, uint32_t, uint32_t) {
    reading_ = false;
    // The first line (at most 64 bytes) would name the codec.
    for (size_t i = 0; i < 64; ++i) {
        const int c = std::fgetc(in);
        if (c == EOF || c == '\n') break;
    }
    // No compressed codec is built in: whatever the first line names is refused.
    return -1;
}

int32_t MediaFileUtility::ReadCompressedData(std::FILE*, int8_t*, size_t) { return -1; }

// The stream opens with one codec id byte, followed by frames that each carry a two-byte length.
// The caller names the codec and the byte must agree with it.
int32_t MediaFileUtility::InitPreEncodedReading(std::FILE* in, const CodecInst& codec) {
    reading_ = false;
    uint8_t id = 0;
    if (std::fread(&id, 1, 1, in) != 1) return -1;
    CodecId expected = kCodecNone;
    if (std::strcmp(codec.plname, "PCMU") == 0) {
        expected = kCodecPcmu;
    } else if (std::strcmp(codec.plname, "PCMA") == 0) {
        expected = kCodecPcma;
    } else if (std::strcmp(codec.plname, "L16") == 0) {
        switch (codec.plfreq) {
            case 8000: expected = kCodecL16_8Khz; break;
            case 16000: expected = kCodecL16_16kHz; break;
            case 32000: expected = kCodecL16_32Khz; break;
            case 48000: expected = kCodecL16_48Khz; break;
            default: return -1;
        }
    } else {
        return -1;
    }
    // The CodecId values are thus part of the file format: L16 at 16000 Hz needs a first byte of
    // 5. Renumbering the enum would make existing files fail here.
    if (id != expected) return -1;
    codecId_ = expected;
    codec_ = codec;
    playoutPositionMs_ = 0;
    reading_ = true;
    return 0;
}

int32_t MediaFileUtility::ReadPreEncodedData(std::FILE* in, int8_t* outData, size_t bufferSize) {
    uint8_t len[2];
    // No further length is taken as the end of the file. The rewind must step over the id byte
    // before it reads the first length again; a file without any frame fails at that point and
    // stops the reading.
    if (std::fread(len, 1, 2, in) != 2) {
        uint8_t id = 0;
        if (!MfuRewind(in) || std::fread(&id, 1, 1, in) != 1 || std::fread(len, 1, 2, in) != 2) {
            reading_ = false;
            return -1;
        }
        ++restarts_;
        playoutPositionMs_ = 0;
    }
    // Frames may differ in size, so the stored length decides how much is read. ReadSize() plays
    // no part here.
    const size_t frame = MfuReadLe16(len);
    if (!outData || bufferSize < frame) return -1;
    if (std::fread(outData, 1, frame, in) != frame) return -1;
    playoutPositionMs_ += 10;
    return static_cast<int32_t>(frame);
}

int32_t MediaFileUtility::InitPCMReading(std::FILE* pcm, uint32_t startPointMs, uint32_t stopPointMs,
                                         uint32_t frequency) {
    reading_ = false;
    // Has to come before the switch, whose default branch takes whatever is left as 48000 Hz.
    if (!MfuIsPcmRate(frequency)) return -1;
    switch (frequency) {
        case 8000: codecId_ = kCodecL16_8Khz; break;
        case 16000: codecId_ = kCodecL16_16kHz; break;
        case 32000: codecId_ = kCodecL16_32Khz; break;
        default: codecId_ = kCodecL16_48Khz; break;
    }
    SetCodec("L16", -1, static_cast<int>(frequency), 1, static_cast<int>(16 * frequency));
    // Two bytes per mono sample: 16000 Hz gives 320 bytes. The highest rate gives 960, which fits
    // tempData_, so the skip loop below needs no size check.
    readSizeBytes_ = frequency * 2 / 100;
    startPointMs_ = startPointMs;
    stopPointMs_ = stopPointMs;
    playoutPositionMs_ = 0;
    while (playoutPositionMs_ < startPointMs_) {
        if (std::fread(tempData_, 1, readSizeBytes_, pcm) != readSizeBytes_) return -1;
        playoutPositionMs_ += 10;
    }
    reading_ = true;
    return 0;
}

// Where the WAV reader drops a short tail, this one joins it to the start of the file. With 1000
// bytes, blocks of 320 and no start point, the fourth read takes the last 40 bytes and then 280
// from the beginning.
int32_t MediaFileUtility::ReadPCMData(std::FILE* pcm, int8_t* outData, size_t bufferSize) {
    if (!outData || bufferSize < readSizeBytes_) return -1;
    size_t got = std::fread(outData, 1, readSizeBytes_, pcm);
    if (got < readSizeBytes_) {
        // The end of the file: the block goes on from its start.
        if (MfuRewind(pcm) && InitPCMReading(pcm, startPointMs_, stopPointMs_, static_cast<uint32_t>(codec_.plfreq)) == 0) {
            ++restarts_;
            got += std::fread(outData + got, 1, readSizeBytes_ - got, pcm);
            if (got < readSizeBytes_) reading_ = false;  // a file shorter than one block
        } else {
            reading_ = false;
            // Bytes read before the failed restart are still handed out as a short block; only an
            // empty result is an error.
            if (got == 0) {
                MfuLogError("ReadPCMData: Failed to rewind audio file.");
                return -1;
            }
        }
        if (got == 0) return -1;
    }
    playoutPositionMs_ += 10;
    if (stopPointMs_ && playoutPositionMs_ >= stopPointMs_) {
        // The block just read is returned in any case. Init skips to the start point again, and a
        // failure here is seen through reading().
        if (!MfuRewind(pcm) ||
            InitPCMReading(pcm, startPointMs_, stopPointMs_, static_cast<uint32_t>(codec_.plfreq)) != 0)
            reading_ = false;
        else
            ++restarts_;
    }
    return static_cast<int32_t>(got);
}

// Opens its own handle, so a stream being played is not moved. The WAV case does overwrite the
// header fields and the block size of this object, so call it on one that is not in the middle of
// reading.
int32_t MediaFileUtility::FileDurationMs(const char* fileName, FileFormat format, uint32_t frequencyInHz) {
    if (!fileName || !*fileName) return -1;
    if (!MfuIsPcmRate(frequencyInHz)) return -1;
    std::FILE* f = std::fopen(fileName, "rb");
    if (!f) return -1;
    int32_t result = -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        switch (format) {
            case kFileFormatWavFile:
                // The header check refuses a byte rate under 1000, the divisor below.
                if (ReadWavHeader(f) == 0) {
                    // 16-bit mono at 16000 Hz moves 32 bytes per millisecond, so a file of 320044
                    // bytes lasts 10000 ms. The 44 bytes are the smallest header: 12 for RIFF, 24
                    // for the fmt chunk and 8 for the data chunk's head.
                    const long bytesPerMs = wavFormat_.avgBytesPerSec / 1000;
                    result = static_cast<int32_t>((size > 44 ? size - 44 : 0) / bytesPerMs);
                }
                break;
            // Samples of two bytes at 16000 Hz make 32 bytes per millisecond, half that at 8000
            // Hz. The format sets the divisor, not the frequency passed in.
            case kFileFormatPcm16kHzFile: result = static_cast<int32_t>(size / 32); break;
            case kFileFormatPcm8kHzFile: result = static_cast<int32_t>(size / 16); break;
            default: break;
        }
    }
    std::fclose(f);
    return result;
}

int32_t MediaFileUtility::codec_info(CodecInst& codec) const {
    // An empty name means that no codec has been stored yet; the caller's struct is then left
    // untouched.
    if (codec_.plname[0] == '\0') return -1;
    codec = codec_;
    return 0;
}

}  // namespace zrtc
