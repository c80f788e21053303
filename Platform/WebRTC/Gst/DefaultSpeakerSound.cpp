// A sound on the sound server's default speaker, beside the device modules: the alert device
// plays on the chosen speaker, and a user who wants rings heard where the desktop's own
// sounds are gets this second stream on the default one.
#include <algorithm>
#include <mutex>
#include <utility>

#include "Platform/WebRTC/AudioDevice.h"
#include "Platform/WebRTC/Gst/PulseAudio.h"
#include "Platform/WebRTC/Logging.h"

namespace zrtc {
namespace {

// The server asks for 20 ms or more at a time of the 100 ms it keeps: a chime is no call.
constexpr uint32_t kSoundSegmentUs = 20000;
constexpr uint32_t kSoundBufferUs = 100000;

// 16 kHz to the stream's 48 kHz, each new sample on the line between its neighbours.
std::vector<int16_t> To48k(const std::vector<int16_t>& in) {
    std::vector<int16_t> out;
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        const int a = in[i];
        const int b = i + 1 < in.size() ? in[i + 1] : 0;
        out.push_back(static_cast<int16_t>(a));
        out.push_back(static_cast<int16_t>((2 * a + b) / 3));
        out.push_back(static_cast<int16_t>((a + 2 * b) / 3));
    }
    return out;
}

}  // namespace

struct DefaultSpeakerSound::Impl {
    std::mutex lock;
    pulse::Client client;
    std::unique_ptr<pulse::PlayStream> stream;
};

DefaultSpeakerSound::DefaultSpeakerSound() : impl_(std::make_unique<Impl>()) {}

DefaultSpeakerSound::~DefaultSpeakerSound() { Stop(); }

std::string DefaultSpeakerSound::DefaultSpeaker() {
    std::lock_guard g(impl_->lock);
    if (!impl_->client.Connected() && !impl_->client.Connect(2000)) return {};
    return impl_->client.DefaultName(true);
}

bool DefaultSpeakerSound::Play(std::vector<int16_t> samples16k, double level) {
    std::lock_guard g(impl_->lock);
    // The sound before ends first: its stream's thread is gone once the stream is.
    impl_->stream.reset();
    if (!impl_->client.Connected() && !impl_->client.Connect(2000)) return false;
    const std::string sink = impl_->client.DefaultName(true);
    if (sink.empty()) return false;
    // The stream's thread alone reads the samples; past their end it plays silence until
    // the stream is closed.
    auto samples = std::make_shared<std::vector<int16_t>>(To48k(samples16k));
    auto position = std::make_shared<size_t>(0);
    impl_->stream = impl_->client.Play(
        sink, kSoundSegmentUs, kSoundBufferUs, std::max(0.0, level),
        [samples, position](int16_t* frame) {
            const size_t n = std::min(pulse::PlayStream::kFrame, samples->size() - std::min(*position, samples->size()));
            std::fill(frame, frame + pulse::PlayStream::kFrame, int16_t{0});
            if (n) std::copy_n(samples->data() + *position, n, frame);
            *position += n;
        },
        [sink](const std::string& why) {
            Notice(0, "audio devices: the default speaker's sound failed: " + sink + ": " + why);
        });
    return impl_->stream != nullptr;
}

void DefaultSpeakerSound::Stop() {
    std::unique_ptr<pulse::PlayStream> stream;
    {
        std::lock_guard g(impl_->lock);
        stream = std::move(impl_->stream);
    }
}

}  // namespace zrtc
