/*
 * Keeps a map from resource id to mixer source and supplies the mixer with their audio. PlayFile
 * adds a source and starts its file; the mixer then pulls frames through GetAudioFrameWithInfo,
 * which reads a block, scales it, resamples it if another rate is wanted and records its peak. The
 * end of a file schedules the same stop path that StopFile uses, and a delayed check then halts
 * the alert device if the map is empty. SourcesLock guards the map, while frame reading runs
 * without it.
 */
#include "MediaService/Audio/zumiAudioFilePlayer.h"

#include <speex/speex_resampler.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "MediaService/Audio/zumiAudioLog.h"
#include "Tools/Text/ProgramPaths.h"

namespace {

constexpr int kPlayerFileRate = 16000;
constexpr auto kPlayerIdleStopDelay = std::chrono::milliseconds(2000);

// Describes 16-bit mono PCM: a packet is 16000 / 100 = 160 samples, which is 10 ms, and the bit
// rate is 16 * 16000 = 256000.
zrtc::CodecInst PlayerFileCodec() {
    zrtc::CodecInst codec;
    std::strcpy(codec.plname, "L16");
    codec.pltype = 99995;
    codec.plfreq = kPlayerFileRate;
    codec.pacsize = kPlayerFileRate / 100;
    codec.channels = 1;
    codec.rate = 16 * kPlayerFileRate;
    return codec;
}

}  // namespace

// The range is checked before the cast because converting an out-of-range double to int16_t is
// undefined. 20000 times 2.0 gives 40000 and returns 32767; -3 times 0.5 gives -1.5 and returns
// -1. NaN needs its own test, since it fails both comparisons.
int16_t ZumiScaleSample(int16_t sample, float factor) {
    const double product = static_cast<double>(sample) * static_cast<double>(factor);
    if (std::isnan(product)) return 0;
    if (product >= 32767.0) return 32767;
    if (product <= -32768.0) return -32768;
    return static_cast<int16_t>(product);
}

ZumiAudioFilePlayer::AudioSource::AudioSource(ZumiAudioFilePlayer* player, std::unique_ptr<zrtc::MediaFileImpl> file,
                                              float volumeFactor, std::string fileName, int rid)
    : Player(player), File(std::move(file)), VolumeFactor(volumeFactor), FileName(std::move(fileName)), Rid(rid) {
    int err = 0;
    // Rates are set per frame; the first output rate is a guess that the first frame corrects.
    Resampler = speex_resampler_init(1, kPlayerFileRate, 48000, SPEEX_RESAMPLER_QUALITY_VOIP, &err);
}

ZumiAudioFilePlayer::AudioSource::~AudioSource() {
    if (Resampler) speex_resampler_destroy(Resampler);
}

// The rate is set only when it differs from the resampler's current one. The output must have room
// for kBufferSamples samples, because that is the capacity passed in; outCount receives the number
// actually written.
bool ZumiAudioFilePlayer::AudioSource::Resample(int fromRate, int toRate, const int16_t* in, size_t inCount,
                                                int16_t* out, size_t& outCount) {
    if (!Resampler || fromRate <= 0 || toRate <= 0) return false;
    spx_uint32_t inRate = 0, outRate = 0;
    speex_resampler_get_rate(Resampler, &inRate, &outRate);
    if (inRate != static_cast<spx_uint32_t>(fromRate) || outRate != static_cast<spx_uint32_t>(toRate)) {
        if (speex_resampler_set_rate(Resampler, static_cast<spx_uint32_t>(fromRate),
                                     static_cast<spx_uint32_t>(toRate)) != RESAMPLER_ERR_SUCCESS)
            return false;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(inCount);
    spx_uint32_t outLen = static_cast<spx_uint32_t>(kBufferSamples);
    if (speex_resampler_process_int(Resampler, 0, in, &inLen, out, &outLen) != RESAMPLER_ERR_SUCCESS) return false;
    outCount = outLen;
    return true;
}

zrtc::AudioMixer::Source::AudioFrameInfo ZumiAudioFilePlayer::AudioSource::GetAudioFrameWithInfo(
    int sampleRateHz, zrtc::AudioFrame* frame) {
    // The length goes in as the buffer's size in bytes and comes back as the bytes read, so a 10
    // ms block of 320 bytes is 160 samples.
    size_t length = sizeof(Buffer);
    if (File->ReadMonoBlock(reinterpret_cast<int8_t*>(Buffer), length) != 0 || length == 0)
        return AudioFrameInfo::kError;
    size_t count = length / 2;
    for (size_t i = 0; i < count; ++i) Buffer[i] = ZumiScaleSample(Buffer[i], VolumeFactor);

    const int16_t* samples = Buffer;
    const bool resample = sampleRateHz != -1 && sampleRateHz != kPlayerFileRate;
    if (resample) {
        if (!Resampled && LastRate != 0) {
            // Coming back from frames passed through: the resampler runs once over the block
            // from the previous rate so that its history is not stale; that output is dropped.
            size_t dropped = 0;
            if (!Resample(LastRate, sampleRateHz, Buffer, count, Scratch, dropped)) return AudioFrameInfo::kError;
        }
        size_t outCount = 0;
        // At 48000 Hz, 160 input samples become about 480.
        if (!Resample(kPlayerFileRate, sampleRateHz, Buffer, count, Scratch, outCount)) return AudioFrameInfo::kError;
        samples = Scratch;
        count = outCount;
    }
    Resampled = resample;
    LastRate = sampleRateHz;
    // This must come before the copy below, as the frame's storage has a fixed size.
    if (count > zrtc::AudioFrame::kMaxDataSizeSamples) return AudioFrameInfo::kError;

    int level = 0;
    int16_t* out = frame->mutable_data();
    for (size_t i = 0; i < count; ++i) {
        out[i] = samples[i];
        level = std::max(level, std::abs(static_cast<int>(samples[i])));
    }
    // The magnitude of -32768 is 32768, one above the documented maximum.
    Level = std::min(level, 32767);
    frame->samples_per_channel_ = count;
    frame->sample_rate_hz_ = sampleRateHz;
    frame->num_channels_ = 1;
    Timestamp += static_cast<uint32_t>(count);
    return AudioFrameInfo::kNormal;
}

ZumiAudioFilePlayer::ZumiAudioFilePlayer(Environment environment) : env_(std::move(environment)) {}

ZumiAudioFilePlayer::~ZumiAudioFilePlayer() {
    std::map<int, std::unique_ptr<AudioSource>> sources;
    {
        // The map is emptied under the lock, and the sources are taken down after it is released,
        // so no mixer or file call is made while holding it.
        std::lock_guard g(SourcesLock);
        sources.swap(Sources);
    }
    for (auto& [rid, source] : sources) {
        // The source leaves the mixer before its file is released, because GetAudioFrameWithInfo
        // uses File without a null check.
        if (env_.mixer) env_.mixer->RemoveSource(source.get());
        source->File->StopPlayback();
        source->File->SetFileCallback(nullptr);
        source->File.reset();
    }
}

// A rid still in the map keeps its source and the volume factor it was created with; a file that
// has ended but not yet been removed is started again on that same source.
bool ZumiAudioFilePlayer::PlayFile(int rid, const std::string& fileName, bool loop, float volumeFactor) {
    std::lock_guard g(SourcesLock);
    auto it = Sources.find(rid);
    if (it == Sources.end()) {
        auto file = std::make_unique<zrtc::MediaFileImpl>(rid);
        file->SetFileCallback(this);
        it = Sources.emplace(rid, std::make_unique<AudioSource>(this, std::move(file), volumeFactor, fileName, rid))
                 .first;
        if (!env_.mixer || !env_.mixer->AddSource(it->second.get())) {
            ZumiAudioLog(ZumiFormat("ZumiAudioFilePlayer::PlayFile(): Failed to play audio file %1%: Audio mixer AddSource "
                               "failed!") %
                        fileName,
                    0);
            return false;
        }
    }
    zrtc::MediaFileImpl* file = it->second->File.get();
    if (file->IsPlaybackActive()) return true;
    const zrtc::CodecInst codec = PlayerFileCodec();
    // Cleared so that an error left by some earlier call is not reported for this file.
    errno = 0;
    if (file->StartFilePlayback(fileName.c_str(), 0, loop, zrtc::kFileFormatPcm16kHzFile, &codec, 0, 0) == 0) {
        it->second->FileName = fileName;
        return true;
    }
    // Saved at once, because building the log message may itself change errno.
    const int error = errno;
    ZumiAudioLog(ZumiFormat("ZumiAudioFilePlayer::PlayFile(): failed to play audio file %1% error: %2% working directory: "
                       "%3%") %
                fileName % std::strerror(error) % std::filesystem::path(zumiGetThisFilename()).parent_path().string(),
            0);
    return false;
}

void ZumiAudioFilePlayer::StopFile(int rid) { p_StopFile(rid, false); }

// Taking the source out of the map under the lock makes this call its sole owner, so a second stop
// of the same rid finds nothing and returns. The teardown then follows the destructor's order.
void ZumiAudioFilePlayer::p_StopFile(int rid, bool onlyIfEnded) {
    std::unique_ptr<AudioSource> source;
    {
        std::lock_guard g(SourcesLock);
        auto it = Sources.find(rid);
        if (it == Sources.end()) return;
        // The end of a file stops its rid a moment later; a PlayFile in between started the
        // rid again (an ended file is restarted), and that sound must not be cut off.
        if (onlyIfEnded && it->second->File->IsPlaybackActive()) return;
        source = std::move(it->second);
        Sources.erase(it);
    }
    if (env_.mixer) env_.mixer->RemoveSource(source.get());
    source->File->StopPlayback();
    source->File->SetFileCallback(nullptr);
    source->File.reset();
    // Stops at 0 s and 1 s take the numbers 1 and 2. The check at 2 s finds 2 and does nothing;
    // the check at 3 s matches and goes on to StopPlaying.
    const uint64_t stop = ++lastStop_;
    if (env_.timing.after)
        env_.timing.after(kPlayerIdleStopDelay, "ZumiAudioFilePlayer stop playout if no other play stream",
                          anchor_.Bind([rid, stop](ZumiAudioFilePlayer& player) {
                              // A later stop has its own 2 seconds: the device plays on until then.
                              if (player.lastStop_ == stop) player.StopPlaying(rid);
                          }));
}

void ZumiAudioFilePlayer::StopPlaying(int rid) {
    if (!env_.queueServiceTask) return;
    std::lock_guard g(SourcesLock);
    if (!Sources.empty()) return;
    ZumiAlertPlayout* alert = env_.alert;
    // The task captures the alert pointer and not the player, so it does not need the player to be
    // alive when it runs; the alert object must still exist by then.
    env_.queueServiceTask([alert] {
        if (alert) alert->StopPlayout();
    });
}

// The stop is scheduled even with zero delay because p_StopFile destroys the very file object that
// makes this callback, which must not happen while its call is still on the stack.
void ZumiAudioFilePlayer::PlayFileEnded(int32_t id) {
    if (env_.timing.after)
        env_.timing.after(std::chrono::milliseconds(0), "ZumiAudioFilePlayer stopper",
                          anchor_.Bind([id](ZumiAudioFilePlayer& player) { player.p_StopFile(id, true); }));
}

bool ZumiAudioFilePlayer::IsKnown(int rid) const {
    std::lock_guard g(SourcesLock);
    return Sources.count(rid) != 0;
}

// A source keeps the level of its last frame after its file ends, so inactive files are skipped to
// keep a finished sound from holding the meter up.
int ZumiAudioFilePlayer::LargestPlayingLevel() const {
    std::lock_guard g(SourcesLock);
    int level = 0;
    for (const auto& [rid, source] : Sources)
        if (source->File && source->File->IsPlaybackActive()) level = std::max(level, source->CurrentLevel());
    return level;
}
