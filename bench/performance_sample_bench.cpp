// One performance sample of a nine-participant meeting (eight peers, each on a transport whose
// statistics report is full: audio and video both ways, three simulcast layers, the
// candidate pair) on the sampler's queue, beside the bare statistics digest of the same eight
// reports in the same run. The sample folds each report into its transport's digest, as the
// transport's refresh does, and then builds the snapshot, the texts' inputs and the commands.
// Each case's time is CPU time on a queue's thread.
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Tools/Debug/zumiLog.h"

namespace {

constexpr int kPeers = 8;

// The CPU time a piece of work takes on a queue's thread. Both cases run so, on reports made on
// the main thread: the hand-over to the queue and back is the bench's, not the work's (the
// sampler's chain schedules its next sample from the thread itself), and on a busy machine the
// wake-up waited for would swamp what is measured.
double CpuOnQueue(zmt::dispatch::sequential_queue& queue, std::function<void()> work) {
    return queue
        .submit_packaged([&] {
            timespec start{}, end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            work();
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
        })
        .get();
}

zrtc::scoped_refptr<zrtc::RTCStatsReport> FullReport(int peer, int64_t timeUs) {
    auto report = zrtc::RTCStatsReport::Create(timeUs);
    const std::string p = std::to_string(peer);
    auto transport = std::make_unique<zrtc::RTCTransportStats>("T" + p, timeUs);
    transport->bytesSent = 1000000 + timeUs / 10;
    transport->bytesReceived = 2000000 + timeUs / 10;
    transport->selectedCandidatePairId = "CP" + p;
    report->AddStats(std::move(transport));
    auto pair = std::make_unique<zrtc::RTCIceCandidatePairStats>("CP" + p, timeUs);
    pair->transportId = "T" + p;
    pair->localCandidateId = "L" + p;
    pair->remoteCandidateId = "R" + p;
    pair->state = "succeeded";
    pair->nominated = true;
    pair->currentRoundTripTime = 0.04;
    pair->availableIncomingBitrate = 2500000;
    pair->availableOutgoingBitrate = 1500000;
    report->AddStats(std::move(pair));
    for (const char* side : {"L", "R"}) {
        std::unique_ptr<zrtc::RTCIceCandidateStats> c;
        if (side[0] == 'L')
            c = std::make_unique<zrtc::RTCLocalIceCandidateStats>(std::string(side) + p, timeUs);
        else
            c = std::make_unique<zrtc::RTCRemoteIceCandidateStats>(std::string(side) + p, timeUs);
        c->ip = "10.0.0." + p;
        c->port = 40000 + peer;
        c->protocol = "udp";
        c->candidateType = "host";
        report->AddStats(std::move(c));
    }
    for (const char* mime : {"audio/opus", "video/VP8"}) {
        auto codec = std::make_unique<zrtc::RTCCodecStats>(std::string("C") + mime + p, timeUs);
        codec->mimeType = mime;
        codec->clockRate = 90000;
        report->AddStats(std::move(codec));
    }
    const uint64_t t = static_cast<uint64_t>(timeUs / 1000);
    auto audioIn = std::make_unique<zrtc::RTCInboundRtpStreamStats>("IA" + p, timeUs);
    audioIn->kind = "audio";
    audioIn->ssrc = 100 + peer;
    audioIn->trackIdentifier = "audio-in-" + p;
    audioIn->bytesReceived = 4000 * t;
    audioIn->packetsReceived = static_cast<uint32_t>(50 * t);
    audioIn->packetsLost = static_cast<int32_t>(t / 10);
    audioIn->jitter = 0.02;
    audioIn->totalSamplesReceived = 48 * t;
    audioIn->concealedSamples = t;
    report->AddStats(std::move(audioIn));
    auto videoIn = std::make_unique<zrtc::RTCInboundRtpStreamStats>("IV" + p, timeUs);
    videoIn->kind = "video";
    videoIn->ssrc = 200 + peer;
    videoIn->trackIdentifier = "0_m_camera";
    videoIn->bytesReceived = 100000 * t;
    videoIn->packetsReceived = static_cast<uint32_t>(100 * t);
    videoIn->packetsLost = 0;
    videoIn->frameWidth = 1280;
    videoIn->frameHeight = 720;
    videoIn->framesReceived = static_cast<uint32_t>(30 * t / 1000);
    videoIn->framesPerSecond = 30;
    report->AddStats(std::move(videoIn));
    auto audioOut = std::make_unique<zrtc::RTCOutboundRtpStreamStats>("OA" + p, timeUs);
    audioOut->kind = "audio";
    audioOut->ssrc = 300 + peer;
    audioOut->bytesSent = 4000 * t;
    audioOut->packetsSent = 50 * t;
    report->AddStats(std::move(audioOut));
    auto remote = std::make_unique<zrtc::RTCRemoteInboundRtpStreamStats>("RA" + p, timeUs);
    remote->kind = "audio";
    remote->ssrc = 300 + peer;
    remote->localId = "OA" + p;
    remote->packetsLost = static_cast<int32_t>(t / 20);
    remote->roundTripTime = 0.04;
    remote->fractionLost = 0.01;
    report->AddStats(std::move(remote));
    int layer = 0;
    for (const char* rid : {"q", "h", "f"}) {
        auto videoOut = std::make_unique<zrtc::RTCOutboundRtpStreamStats>(std::string("OV") + rid + p, timeUs);
        videoOut->kind = "video";
        videoOut->ssrc = 400 + peer * 10 + layer;
        videoOut->rid = rid;
        videoOut->mediaSourceId = "S" + p;
        videoOut->frameWidth = 320u << layer;
        videoOut->frameHeight = 180u << layer;
        videoOut->framesPerSecond = 30;
        videoOut->bytesSent = (20000u << layer) * t;
        videoOut->packetsSent = 40 * t;
        report->AddStats(std::move(videoOut));
        ++layer;
    }
    auto source = std::make_unique<zrtc::RTCVideoSourceStats>("S" + p, timeUs);
    source->kind = "video";
    source->trackIdentifier = "0_m_camera";
    source->width = 1280;
    source->height = 720;
    source->framesPerSecond = 30;
    report->AddStats(std::move(source));
    return report;
}

struct Meeting {
    std::vector<UID> users;
    std::vector<std::shared_ptr<ZumiWebRTCStats>> digests;
    std::vector<zrtc::scoped_refptr<zrtc::RTCStatsReport>> reports;
    int64_t time = 1'000'000;

    Meeting() {
        zumiLogSetHook([](const std::string&) {});
        UID::SetMyself(UID("me", "bench.test", "desk"));
        users.push_back(UID::myself());
        for (int i = 0; i < kPeers; ++i) {
            users.emplace_back("peer" + std::to_string(i), "bench.test", "r");
            digests.push_back(std::make_shared<ZumiWebRTCStats>());
        }
        NextReports();
    }
    void NextReports() {
        time += 1'000'000;
        reports.clear();
        for (int i = 0; i < kPeers; ++i) reports.push_back(FullReport(i, time));
    }
    void Digest() {
        for (int i = 0; i < kPeers; ++i) digests[i]->ProcessReportStats(ZumiStatsReportLists::From(*reports[i]));
    }
};

void BM_StatisticsDigestOfEightReports(benchmark::State& state) {
    Meeting m;
    auto queue = std::make_shared<zmt::dispatch::sequential_queue>("digest");
    for (auto _ : state) {
        state.PauseTiming();
        m.NextReports();
        state.ResumeTiming();
        state.SetIterationTime(CpuOnQueue(*queue, [&] { m.Digest(); }));
    }
}
BENCHMARK(BM_StatisticsDigestOfEightReports)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PerformanceSampleOfNineParticipants(benchmark::State& state) {
    auto m = std::make_shared<Meeting>();
    APSampleSources s;
    s.conferenceConnected = [] { return false; };
    s.mediaManagerRunning = [] { return true; };
    s.meetingUsers = [m] { return m->users; };
    s.meetingUserKnown = [](const UID&) { return true; };
    s.connection = [m](const UID& uid) {
        APSampleSources::Connection c;
        for (int i = 0; i < kPeers; ++i)
            if (m->users[i + 1] == uid) {
                // The transport's refresh: the new report folded into its digest.
                m->digests[i]->ProcessReportStats(ZumiStatsReportLists::From(*m->reports[i]));
                c.present = true;
                c.description = "WebRTC";
                c.stats = m->digests[i];
                c.connected = true;
            }
        return c;
    };
    s.displayName = [](const UID& uid) { return uid.account_name(); };
    s.post = [](CallQualityCommand* command) { delete command; };
    APSampleSources::Set(s);
    APSystem::StartService();
    auto sampler = APSystem::Instance();
    auto queue = std::make_shared<zmt::dispatch::sequential_queue>("APSystem");
    for (auto _ : state) {
        state.PauseTiming();
        m->NextReports();
        state.ResumeTiming();
        // On a sequential queue of its own, as the chain runs it.
        state.SetIterationTime(CpuOnQueue(*queue, [&] { benchmark::DoNotOptimize(sampler->SamplePerformanceData()); }));
    }
    sampler->StopService();
}
BENCHMARK(BM_PerformanceSampleOfNineParticipants)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
