// Mouth-to-ear latency of the voice path, beside a bare module-loopback of the sound server.
// A private sound server plays clicks (10 ms bursts of 3 kHz every 500 ms over a quiet
// 440 Hz tone) into the null sink clickA, whose monitor is a's microphone. a sends it over a
// loopback call through our device module; b plays it into spkB. The server's own
// module-loopback copies the same microphone to spkL. All three are recorded for the run
// and each click is found in each output by cross-correlating its 3 kHz envelope against
// the reference. Also: dropouts of the tone at spkB (underruns) and the CPU of both peers'
// voice path over the run (the process less the rig's recorder threads; the whole process
// is reported beside it), and its parts by thread: the device module's capture and playout
// threads (the capture's is its sound server stream's and its chain's), the sound server
// clients' main loops (the playout's and the device lists'), the send chain (opus encoder,
// RTP and transport), the receive chain's jitter buffer and decoder; and how often the voice
// path's threads woke a second. Then how long a's mute takes to silence b's speaker.
// Twice: a's capture without processing (/0), and with the processing the audio service turns
// on for a microphone by default (/1: echo cancellation, noise suppression, gain control). a's
// speaker does not play, so the canceller has no far end to take out.
// Beside each, in the same run and the same sound server, half before the call and half
// after it (so a machine whose load changes weighs on both alike), the same work done bare:
//   pulsesrc ! [webrtcdsp !] opusenc ! rtpopuspay ! srtpenc ! udpsink
//   udpsrc ! srtpdec ! rtpjitterbuffer latency=50 ! rtpopusdepay ! opusdec ! pulsesink
// fed the same clicks, with our encoder settings and, in /1, webrtcdsp set as our module sets
// it, with an echo probe that hears nothing, as a's. ratio_to_bare is our voice path's CPU
// over the bare chain's; process_ratio_to_bare the whole process's over it.
//
// Run it in a private network namespace on two cores, e.g.
//   unshare -n sh -c 'ip link set lo up && taskset -c 2,3 ./media_bench'
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "DataChannelLink.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "Platform/WebRTC/EchoLead.h"
#include "Platform/WebRTC/Gst/GstMedia.h"
#include "ThreadCpu.h"
#include "support/PulseRig.h"

namespace {

using namespace zrtc;
using dcbench::DcBenchApply;
using dcbench::DcBenchCopy;
using dcbench::DcBenchMake;
using dcbench::DcBenchPeer;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kClickEveryMs = 500;
constexpr double kClickHz = 3000;
constexpr int kMutes = 10;
constexpr int kBareSeconds = 40;  // in two halves

// The 3 kHz energy per millisecond.
std::vector<double> MediaBenchEnvelope(const std::vector<int16_t>& s) {
    std::vector<double> out(s.size() / 48, 0.0);
    const double coeff = 2 * std::cos(2 * M_PI * kClickHz / kRate);
    for (size_t f = 0; f < out.size(); ++f) {
        double s1 = 0, s2 = 0;
        for (size_t i = f * 48; i < f * 48 + 48; ++i) {
            const double v = s[i] / 32768.0 + coeff * s1 - s2;
            s2 = s1;
            s1 = v;
        }
        out[f] = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    }
    return out;
}

int MediaBenchIndexOf(AudioDeviceModule& adm, bool playout, const std::string& wanted) {
    const int16_t n = playout ? adm.PlayoutDevices() : adm.RecordingDevices();
    for (int16_t i = 0; i < n; ++i) {
        char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
        if ((playout ? adm.PlayoutDeviceName(i, name, guid) : adm.RecordingDeviceName(i, name, guid)) == 0 &&
            wanted == guid)
            return i;
    }
    return -1;
}

struct MediaBenchResult {
    std::vector<double> latencies;  // ms, one per click found
    int clicks = 0;
};

// Each click of the reference (onset on its envelope) matched in the output by the lag of
// its correlation peak over 0..600 ms (see below for which peak).
MediaBenchResult MediaBenchLatencies(const std::vector<int16_t>& ref, Clock::time_point refStart,
                                     const std::vector<int16_t>& out, Clock::time_point outStart) {
    MediaBenchResult r;
    const auto er = MediaBenchEnvelope(ref), eo = MediaBenchEnvelope(out);
    // The output's first millisecond lies this many milliseconds after the reference's.
    const double offsetMs = std::chrono::duration<double, std::milli>(outStart - refStart).count();
    double peak = 0;
    for (double v : er) peak = std::max(peak, v);
    const double threshold = peak * 0.1;
    constexpr int kWindow = 15, kMaxLag = 600;
    for (size_t t = 1; t + kWindow < er.size(); ++t) {
        if (!(er[t] > threshold && er[t - 1] <= threshold)) continue;
        ++r.clicks;
        std::vector<double> corr(kMaxLag + 1, 0.0);
        double best = 0;
        for (int lag = 0; lag <= kMaxLag; ++lag) {
            const long o0 = static_cast<long>(std::lround(t + lag - offsetMs));
            if (o0 < 0 || o0 + kWindow >= static_cast<long>(eo.size())) continue;
            double c = 0;
            for (int k = 0; k < kWindow; ++k) c += er[t + k] * eo[o0 + k];
            corr[lag] = c;
            best = std::max(best, c);
        }
        // The range is longer than the clicks' spacing, so a path faster than 100 ms also sees
        // the next click in it, and that one may come out louder (the sender's gain control).
        // The click is the earliest strong match: the first peak reaching half the best.
        int bestLag = -1;
        for (int lag = 0; best > 0 && lag <= kMaxLag; ++lag)
            if (corr[lag] >= best * 0.5) {
                while (lag < kMaxLag && corr[lag + 1] >= corr[lag]) ++lag;
                bestLag = lag;
                break;
            }
        if (bestLag >= 0) r.latencies.push_back(bestLag);
        t += kClickEveryMs / 2;
    }
    return r;
}

double MediaBenchPercentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double MediaBenchCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// pacat playing a raw file of 48 kHz mono into a sink of the rig; its pid.
pid_t MediaBenchPlay(const zumi_test::PulseRig& rig, const std::string& sink, const std::string& file) {
    const std::string cmd = "PULSE_SERVER=" + rig.Server() + " exec pacat --raw --device=" + sink +
                            " --format=s16le --rate=48000 --channels=1 --latency-msec=10 " + file;
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Every thread's sleeps but the program's own (its main thread and the rig's recorders, which
// carry the program's name, whatever the file is called).
double MediaBenchSleeps() {
    static const std::string own = [] {
        std::string name;
        std::getline(std::ifstream("/proc/self/comm"), name);
        return name;
    }();
    return BenchThreadsSleeps("") - BenchThreadsSleeps(own);
}

struct MediaBenchBareFigures {
    double cpuPercent = -1;  // of a core
    double wakeupsPerS = 0;
    double decodedPerS = 0;  // Opus frames out of the bare decoder
    std::string error;
};

GstPadProbeReturn MediaBenchCountBuffer(GstPad*, GstPadProbeInfo*, gpointer count) {
    static_cast<std::atomic<int>*>(count)->fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// The bare chain over `seconds` from the rig's micA to its spkBare, the clicks playing into
// the microphone (see the top of the file). The process's CPU over the run less what
// leftOutCpuSeconds counts (the rig's recorders, when they still run): nothing else of it
// runs meanwhile.
MediaBenchBareFigures MediaBenchBare(const zumi_test::PulseRig& rig, bool processing, const std::string& clicks,
                                     double seconds, const std::function<double()>& leftOutCpuSeconds) {
    MediaBenchBareFigures f;
    gst_init(nullptr, nullptr);
    static int serial = 0;
    const std::string probeName = "mediabenchprobe" + std::to_string(serial++);
    // An AES-128 key and salt (30 bytes), and the SSRC the receiver is told.
    const std::string key(60, 'a');
    constexpr unsigned kSsrc = 424242;
    const int port = 41000 + serial;
    const std::string srtp = "srtp-key=(buffer)" + key +
                             ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,"
                             "srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    const std::string dsp = processing ? "webrtcdsp echo-cancel=true delay-agnostic=true noise-suppression=true "
                                         "noise-suppression-level=moderate gain-control=true high-pass-filter=false "
                                         "probe=" + probeName + " ! "
                                       : "";
    const std::string launch =
        "pulsesrc device=micA ! audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1 ! " + dsp +
        "opusenc name=encoder ! rtpopuspay pt=111 ssrc=" + std::to_string(kSsrc) + " ! srtpenc key=" + key +
        " ! udpsink host=127.0.0.1 port=" + std::to_string(port) + " sync=false async=false  udpsrc address=127.0.0.1 port=" +
        std::to_string(port) +
        " caps=\"application/x-srtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)OPUS,payload=(int)111,"
        "ssrc=(uint)" + std::to_string(kSsrc) + "," + srtp +
        "\" ! srtpdec ! rtpjitterbuffer latency=50 ! rtpopusdepay ! opusdec name=decoder ! pulsesink device=spkBare";
    GError* error = nullptr;
    GstElement* probe = processing ? gst_parse_launch(("webrtcechoprobe name=" + probeName +
                                                       " ! fakesink sync=false async=false").c_str(), &error)
                                   : nullptr;
    if (error) {
        f.error = std::string("the bare echo probe: ") + error->message;
        g_error_free(error);
        return f;
    }
    if (probe) gst_element_set_state(probe, GST_STATE_PLAYING);
    GstElement* p = gst_parse_launch(launch.c_str(), &error);
    if (!p || error) {
        f.error = std::string("the bare chain: ") + (error ? error->message : "not made");
        if (error) g_error_free(error);
        if (p) gst_object_unref(p);
        if (probe) gst_element_set_state(probe, GST_STATE_NULL), gst_object_unref(probe);
        return f;
    }
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(p), "encoder");
    zrtc::gstmedia::SetOpusSendSettings(encoder);
    gst_object_unref(encoder);
    std::atomic<int> decoded{0};
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(p), "decoder");
    GstPad* out = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, MediaBenchCountBuffer, &decoded, nullptr);
    gst_object_unref(out);
    gst_object_unref(decoder);
    const pid_t player = MediaBenchPlay(rig, "clickA", clicks);
    gst_element_set_state(p, GST_STATE_PLAYING);
    // Settle as the call does before it is measured.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int decoded0 = decoded;
    const double cpu0 = MediaBenchCpuSeconds(), leftOut0 = leftOutCpuSeconds(), sleeps0 = MediaBenchSleeps();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    f.cpuPercent = (MediaBenchCpuSeconds() - cpu0 - (leftOutCpuSeconds() - leftOut0)) / wall * 100.0;
    f.wakeupsPerS = (MediaBenchSleeps() - sleeps0) / wall;
    f.decodedPerS = (decoded - decoded0) / wall;
    GstBus* bus = gst_element_get_bus(p);
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        f.error = std::string("the bare chain failed: ") + (e ? e->message : "?");
        if (e) g_error_free(e);
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    if (probe) {
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
    }
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    if (f.error.empty() && f.decodedPerS < 40) f.error = "the bare chain carried no voice";
    return f;
}

void BM_MouthToEar(benchmark::State& state) {
    for (auto _ : state) {
        zumi_test::PulseRig rig;
        if (!rig.Start()) {
            state.SkipWithError(("no sound server: " + rig.Error()).c_str());
            return;
        }
        rig.AddNullSink("clickA");
        rig.AddRemapSource("micA", "clickA.monitor");
        rig.AddNullSink("spkA");
        rig.AddNullSink("spkB");
        rig.AddNullSink("spkL");
        rig.AddNullSink("spkBare");
        // The bare server path from the same microphone, with its own default latency.
        rig.Load("module-loopback", "source=micA sink=spkL");

        // The clicks over a quiet tone (so a dropout shows as silence).
        const std::string clicks = rig.Folder() + "/clicks.raw";
        {
            std::vector<int16_t> s(static_cast<size_t>(kRate) * (kSeconds + 2));
            for (size_t i = 0; i < s.size(); ++i) {
                double v = 0.1 * std::sin(2 * M_PI * 440.0 * i / kRate);
                const size_t inPeriod = i % (kRate * kClickEveryMs / 1000);
                if (i > kRate && inPeriod < kRate / 100) v += 0.7 * std::sin(2 * M_PI * kClickHz * i / kRate);
                s[i] = static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
            }
            std::ofstream(clicks, std::ios::binary).write(reinterpret_cast<const char*>(s.data()),
                                                           static_cast<std::streamsize>(s.size() * 2));
        }
        const bool processing = state.range(0) != 0;
        const auto bareBefore = MediaBenchBare(rig, processing, clicks, kBareSeconds / 2.0, [] { return 0.0; });
        if (!bareBefore.error.empty()) {
            state.SkipWithError(bareBefore.error.c_str());
            return;
        }

        auto admA = CreatePulseAudioDeviceModule();
        auto admB = CreatePulseAudioDeviceModule();
        std::unique_ptr<Thread> network = Thread::Create(), worker = Thread::Create(), signaling = Thread::Create();
        network->Start();
        worker->Start();
        signaling->Start();
        auto audioA = AudioState::Create(AudioState::Config());
        if (processing) {
            AudioProcessing::Config config;
            config.echo_canceller.enabled = true;
            config.noise_suppression.enabled = true;
            config.gain_controller1.enabled = true;
            audioA->audio_processing()->ApplyConfig(config);
        }
        auto factoryA = CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get(), audioA, admA);
        auto factoryB = CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get(), nullptr, admB);
        DcBenchPeer a, b;
        a.other = &b;
        b.other = &a;
        PeerConnectionInterface::RTCConfiguration config;
        config.loopback_only = true;
        a.pc = factoryA->CreatePeerConnectionOrError(config, PeerConnectionDependencies(&a)).MoveValue();
        b.pc = factoryB->CreatePeerConnectionOrError(config, PeerConnectionDependencies(&b)).MoveValue();
        auto track = factoryA->CreateAudioTrack("mic", factoryA->CreateAudioSource(AudioOptions()).get());
        bool ok = a.pc && b.pc && a.pc->AddTrack(track, {"stream"}).ok();
        auto offer = ok ? DcBenchMake(a.pc.get(), true) : nullptr;
        ok = offer && DcBenchApply(b.pc.get(), false, DcBenchCopy(*offer)) && DcBenchApply(a.pc.get(), true, std::move(offer));
        auto answer = ok ? DcBenchMake(b.pc.get(), false) : nullptr;
        ok = answer && DcBenchApply(a.pc.get(), false, DcBenchCopy(*answer)) &&
             DcBenchApply(b.pc.get(), true, std::move(answer));
        if (!ok) {
            state.SkipWithError("the call did not connect");
            return;
        }
        signaling->BlockingCall([&] {
            for (auto& c : a.early) b.pc->AddIceCandidate(&c);
            for (auto& c : b.early) a.pc->AddIceCandidate(&c);
        });
        const int mic = MediaBenchIndexOf(*admA, false, "micA");
        const int speaker = MediaBenchIndexOf(*admB, true, "spkB");
        if (mic < 0 || speaker < 0 || admA->SetRecordingDevice(mic) || admA->InitRecording() || admA->StartRecording() ||
            admB->SetPlayoutDevice(speaker) || admB->InitPlayout() || admB->StartPlayout()) {
            state.SkipWithError("the devices did not start");
            return;
        }

        zumi_test::PulseRig::Recorder ref(rig, "clickA.monitor"), outB(rig, "spkB.monitor"), outL(rig, "spkL.monitor");
        // Settle: the call carries the tone before the clicks start.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The recorders are the rig's, not the voice path's: their reading threads are taken out.
        auto recorders = [&] { return ref.ReaderCpuSeconds() + outB.ReaderCpuSeconds() + outL.ReaderCpuSeconds(); };
        const double cpu0 = MediaBenchCpuSeconds(), rigCpu0 = recorders();
        const std::pair<const char*, const char*> kParts[] = {{"capture_cpu_percent", "zumicapture"},
                                                              {"playout_cpu_percent", "zumiplayout"},
                                                              {"sound_client_loops_cpu_percent", "threaded-ml"},
                                                              {"send_chain_cpu_percent", "appsrc"},
                                                              {"receive_chain_cpu_percent", "rtpjitterbuffer"}};
        const BenchThreadTimes parts0 = BenchThreadsNow();
        const double sleeps0 = MediaBenchSleeps();
        const auto wall0 = Clock::now();
        const pid_t player = MediaBenchPlay(rig, "clickA", clicks);
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds + 2));
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double process = (MediaBenchCpuSeconds() - cpu0) / wall * 100.0;
        const double cpu = process - (recorders() - rigCpu0) / wall * 100.0;
        const BenchThreadTimes parts1 = BenchThreadsNow();
        for (auto& [counter, prefix] : kParts)
            state.counters[counter] = BenchThreadsCpuBetween(parts0, parts1, prefix) / wall * 100.0;
        const double wakeups = (MediaBenchSleeps() - sleeps0) / wall;
        if (player > 0) waitpid(player, nullptr, 0);

        const auto refS = ref.All(), outBS = outB.All(), outLS = outL.All();
        const auto voice = MediaBenchLatencies(refS, *ref.Started(), outBS, *outB.Started());
        const auto bare = MediaBenchLatencies(refS, *ref.Started(), outLS, *outL.Started());
        // Dropouts: 10 ms windows of spkB's tone below -50 dBFS once it has been heard.
        int dropouts = 0;
        bool heard = false;
        for (size_t i = 0; i + 480 <= outBS.size(); i += 480) {
            const double level = zumi_test::RmsDbfs(outBS.data() + i, 480);
            if (level > -30) heard = true;
            if (heard && level < -50) ++dropouts;
        }
        state.counters["clicks"] = voice.clicks;
        state.counters["voice_found"] = static_cast<double>(voice.latencies.size());
        state.counters["voice_median_ms"] = MediaBenchPercentile(voice.latencies, 0.5);
        state.counters["voice_p95_ms"] = MediaBenchPercentile(voice.latencies, 0.95);
        state.counters["loopback_median_ms"] = MediaBenchPercentile(bare.latencies, 0.5);
        state.counters["loopback_p95_ms"] = MediaBenchPercentile(bare.latencies, 0.95);
        state.counters["underruns_10ms"] = dropouts;

        // Mute: a steady tone into a's microphone, and a's track turned off and on again, as
        // the audio service's mute does. Each mute's time is how long after the call the tone
        // at spkB falls below -60 dBFS for good (the next 300 ms); counted from what the
        // recorder held at the call, so the recorder's own lag is in the figure too.
        const int tone = rig.Load("module-sine", "sink=clickA frequency=440");
        auto toneNow = [&] { return zumi_test::RecentToneDbfs(outB, 440); };
        std::vector<size_t> mutedAt;
        for (int k = 0; tone >= 0 && k < kMutes; ++k) {
            const auto bound = Clock::now() + std::chrono::seconds(10);
            while (toneNow() < -30 && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (toneNow() < -30) break;
            mutedAt.push_back(outB.Count());
            track->set_enabled(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            track->set_enabled(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto muteS = outB.All();
        std::vector<double> muteMs;
        for (size_t from : mutedAt) {
            constexpr size_t kWin = 480, kQuiet = 30;  // 10 ms windows; 300 ms of them
            for (size_t i = from; i + kWin * kQuiet <= muteS.size(); i += kWin) {
                bool quiet = true;
                for (size_t w = 0; quiet && w < kQuiet; ++w)
                    quiet = zumi_test::GoertzelDbfs(muteS.data() + i + w * kWin, kWin, 440, kRate) < -60;
                if (quiet) {
                    muteMs.push_back(static_cast<double>(i - from) / 48.0);
                    break;
                }
            }
        }
        state.counters["mutes"] = static_cast<double>(mutedAt.size());
        state.counters["mutes_silenced"] = static_cast<double>(muteMs.size());
        state.counters["mute_to_silence_median_ms"] = MediaBenchPercentile(muteMs, 0.5);
        state.counters["mute_to_silence_max_ms"] = MediaBenchPercentile(muteMs, 1.0);

        admA->Terminate();
        admB->Terminate();
        a.pc->Close();
        b.pc->Close();
        a.pc = nullptr;
        b.pc = nullptr;
        factoryA = nullptr;
        factoryB = nullptr;

        // The recorders still read: their threads are left out here too.
        const auto bareAfter = MediaBenchBare(rig, processing, clicks, kBareSeconds / 2.0, recorders);
        if (!bareAfter.error.empty()) {
            state.SkipWithError(bareAfter.error.c_str());
            return;
        }
        const double bareCpu = (bareBefore.cpuPercent + bareAfter.cpuPercent) / 2;
        state.counters["cpu_percent_of_core"] = cpu;
        state.counters["process_cpu_percent_of_core"] = process;
        state.counters["bare_cpu_percent_of_core"] = bareCpu;
        state.counters["ratio_to_bare"] = bareCpu > 0 ? cpu / bareCpu : 0;
        state.counters["process_ratio_to_bare"] = bareCpu > 0 ? process / bareCpu : 0;
        state.counters["voice_wakeups_per_s"] = wakeups;
        state.counters["bare_wakeups_per_s"] = (bareBefore.wakeupsPerS + bareAfter.wakeupsPerS) / 2;
        state.counters["bare_decoded_per_s"] = (bareBefore.decodedPerS + bareAfter.decodedPerS) / 2;
    }
}
BENCHMARK(BM_MouthToEar)->ArgName("processing")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What the echo canceller's alignment costs: the device module feeds each 10 ms frame pair to
// the lead estimator on the capture's thread (BM_EchoLeadAdd: one pair) and measures once a
// second on a worker (BM_EchoLeadEstimate: one estimate over its 1 s window and lags of -60 to
// 300 ms). A second of it is 100 adds and one estimate.
void BM_EchoLeadAdd(benchmark::State& state) {
    EchoLeadEstimator e;
    std::vector<int16_t> far(480), cap(480);
    uint32_t noise = 1;
    for (size_t i = 0; i < far.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        far[i] = static_cast<int16_t>(noise >> 18);
        cap[i] = static_cast<int16_t>(far[i] / 2);
    }
    for (auto _ : state) e.Add(far.data(), cap.data(), far.size());
}
BENCHMARK(BM_EchoLeadAdd);

void BM_EchoLeadEstimate(benchmark::State& state) {
    EchoLeadEstimator e;
    std::vector<int16_t> far(480), cap(480);
    std::vector<int16_t> history(48000 * 2);
    uint32_t noise = 1;
    for (auto& v : history) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(noise >> 16) - 32768) / 4;
    }
    // The echo 64 ms after its far end, at half its level: the room of the device tests.
    for (size_t f = 0; f + 1 < history.size() / 480; ++f) {
        for (size_t i = 0; i < 480; ++i) {
            const size_t n = f * 480 + i;
            far[i] = history[n];
            cap[i] = n >= 3072 ? static_cast<int16_t>(history[n - 3072] / 2) : 0;
        }
        e.Add(far.data(), cap.data(), 480);
    }
    double lead = 0;
    for (auto _ : state) {
        auto r = e.Estimate();
        // The whole result, not the double: GCC takes the library's "+m,r" constraint on a
        // double in a general register and reported garbage (6.9e-310 for 64 ms).
        benchmark::DoNotOptimize(r);
        lead = r.fresh.value_or(-1);
    }
    state.counters["lead_ms"] = lead;
}
BENCHMARK(BM_EchoLeadEstimate)->Unit(benchmark::kMillisecond);

}  // namespace
