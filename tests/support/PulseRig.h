#pragma once
// A private PulseAudio sound server for the tests that play and record: its own socket,
// runtime and state folders, so the user's own server is never touched. Speakers are null
// sinks (what is played into one can be recorded from its ".monitor"), microphones are
// sine sources or remaps of a monitor. The server is stopped by its pid when the rig goes.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"

namespace zumi_test {

class PulseRig {
public:
    PulseRig();
    ~PulseRig();
    PulseRig(const PulseRig&) = delete;
    PulseRig& operator=(const PulseRig&) = delete;

    // Starts the server and waits (bounded) until it answers. With exportEnvironment the
    // process's PULSE_SERVER names it (and the old value comes back at the end), so every
    // client in the process, GStreamer's elements included, reaches this server only.
    bool Start(bool exportEnvironment = true);
    bool Running() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }
    // "unix:<folder>/native"
    std::string Server() const { return "unix:" + dir_ + "/native"; }
    const std::string& Folder() const { return dir_; }
    pid_t Pid() const { return pid_; }

    // pactl against this server; the text it printed, nullopt when it failed.
    std::optional<std::string> Pactl(const std::vector<std::string>& args) const;
    // Loads a module; its index, or -1.
    int Load(const std::string& module, const std::string& arguments);
    bool Unload(int index);
    int AddNullSink(const std::string& name, const std::string& description = {});
    // A microphone with a sine tone. Its tone plays into a null sink "<name>_tone", which
    // therefore is among the sinks too.
    int AddSineSource(const std::string& name, int frequency, const std::string& description = {});
    // A source that records what is played into a null sink (a microphone that hears a speaker).
    int AddRemapSource(const std::string& name, const std::string& master);
    bool SetDefaultSink(const std::string& name);
    bool SetDefaultSource(const std::string& name);
    // A user's own sound server, not exported: a default speaker "speaker" and a default
    // microphone "mic" playing `tone` Hz.
    bool StartWithSpeakerAndTone(int tone) {
        return Start(false) && AddNullSink("speaker") >= 0 && AddSineSource("mic", tone) >= 0 && SetDefaultSink("speaker") &&
               SetDefaultSource("mic");
    }
    // Names of the server's sinks or sources ("short" listing), in the server's order.
    std::vector<std::string> Sinks() const;
    std::vector<std::string> Sources() const;
    // The playback or record streams of clients (their "application.name" properties).
    std::vector<std::string> StreamClients(bool playback) const;
    // The connected clients' "application.name" properties.
    std::vector<std::string> Clients() const;

    // Records one device (a source or a sink's monitor) as 48 kHz mono S16LE while it lives.
    class Recorder {
    public:
        Recorder(const PulseRig& rig, const std::string& device);
        ~Recorder();
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;
        bool Ok() const { return pid_ > 0; }
        size_t Count();
        // The last `count` samples (fewer when not yet recorded).
        std::vector<int16_t> Last(size_t count);
        std::vector<int16_t> All();
        // Steady-clock time of the first sample recorded (set once anything arrived).
        std::optional<std::chrono::steady_clock::time_point> Started();
        // CPU seconds the reading thread has used: a benchmark takes the recorder's own cost
        // out of what it measures.
        double ReaderCpuSeconds();

    private:
        void Read();
        pid_t pid_ = -1;
        int fd_ = -1;
        std::thread reader_;
        std::mutex lock_;
        std::vector<int16_t> samples_;
        std::optional<std::chrono::steady_clock::time_point> started_;
    };

    void Stop();

private:
    static std::vector<std::string> ApplicationNames(const std::optional<std::string>& text);
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    std::optional<std::string> savedServer_;
    bool exported_ = false;
};

// Polls a state the sound server reaches later (streams and clients come and go on its own time).
template <class F>
bool PulseEventually(F done, std::chrono::seconds bound = std::chrono::seconds(20)) {
    return WaitUntil(done, bound, std::chrono::milliseconds(20));
}

// Level of one frequency in a block of samples, in dBFS (a full-scale sine is 0 dBFS), by the
// Goertzel recurrence.
double GoertzelDbfs(const int16_t* samples, size_t count, double frequency, int sampleRate);
inline double GoertzelDbfs(const std::vector<int16_t>& samples, double frequency, int sampleRate = 48000) {
    return GoertzelDbfs(samples.data(), samples.size(), frequency, sampleRate);
}
// RMS level in dBFS (a full-scale sine is 0 dBFS); -120 for silence.
double RmsDbfs(const int16_t* samples, size_t count);

// What a recorder heard in its last 100 ms at 48 kHz: the whole level, or one frequency's;
// -120 until that much was recorded.
inline double RecentLevelDbfs(PulseRig::Recorder& recorder) {
    const auto last = recorder.Last(4800);
    return last.size() == 4800 ? RmsDbfs(last.data(), last.size()) : -120;
}
inline double RecentToneDbfs(PulseRig::Recorder& recorder, double frequency) {
    const auto last = recorder.Last(4800);
    return last.size() == 4800 ? GoertzelDbfs(last, frequency) : -120;
}

}  // namespace zumi_test
