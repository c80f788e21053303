// Our SDP reader and writer on a large plan-B bridge offer (about 100 KB: many senders,
// each with a simulcast group and retransmission pairs).
#include <benchmark/benchmark.h>

#include <string>

#include "Platform/WebRTC/Jsep.h"

namespace {

// Writes a plan-B offer with one audio, one video and one data section, in which all 170 senders
// share the same audio and video sections and are told apart by their SSRC lines alone. The
// benchmark builds this text once, then in each iteration reads it into a session description and
// writes that out again, so its time covers both directions.
std::string SdpBenchPlanBOffer() {
    std::string t = "v=0\r\no=- 1923518516 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video data\r\n";
    const char* transport =
        "c=IN IP4 0.0.0.0\r\na=ice-ufrag:2jd8u1dtfh0cq9\r\na=ice-pwd:6b5r6ijigeucj5v2ofv01vmqqm\r\n"
        "a=fingerprint:sha-256 D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:52:CE:E6:0F\r\n"
        "a=setup:actpass\r\n";
    t += std::string("m=audio 1 UDP/TLS/RTP/SAVPF 111 126\r\n") + transport +
         "a=mid:audio\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
         "a=rtcp-fb:111 transport-cc\r\na=rtpmap:126 telephone-event/8000\r\n";
    for (int p = 0; p < 170; ++p)
        t += "a=ssrc:" + std::to_string(1000 + p) + " cname:peer" + std::to_string(p) + "\r\na=ssrc:" +
             std::to_string(1000 + p) + " msid:stream" + std::to_string(p) + " audio" + std::to_string(p) + "\r\n";
    t += std::string("m=video 1 UDP/TLS/RTP/SAVPF 100 96\r\n") + transport +
         "a=mid:video\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:100 VP8/90000\r\na=rtcp-fb:100 nack\r\na=rtcp-fb:100 nack pli\r\n"
         "a=rtpmap:96 rtx/90000\r\na=fmtp:96 apt=100\r\na=x-google-flag:conference\r\n";
    for (int p = 0; p < 170; ++p) {
        // Ten numbers for each sender: +0 to +2 are the simulcast layers and +5 to +7 their
        // retransmissions. Sender 3 has base 100030, and its second layer is paired as 100031 with
        // 100036. No two senders overlap, and the audio SSRCs end at 1169, far below.
        const uint32_t base = 100000 + p * 10;
        t += "a=ssrc-group:SIM " + std::to_string(base) + " " + std::to_string(base + 1) + " " + std::to_string(base + 2) + "\r\n";
        for (int l = 0; l < 3; ++l)
            t += "a=ssrc-group:FID " + std::to_string(base + l) + " " + std::to_string(base + 5 + l) + "\r\n";
        for (uint32_t s : {0, 1, 2, 5, 6, 7})
            t += "a=ssrc:" + std::to_string(base + s) + " cname:peer" + std::to_string(p) + "\r\na=ssrc:" +
                 std::to_string(base + s) + " msid:stream" + std::to_string(p) + " video" + std::to_string(p) + "\r\n";
    }
    t += std::string("m=application 1 UDP/DTLS/SCTP webrtc-datachannel\r\n") + transport + "a=mid:data\r\na=sctp-port:5000\r\n";
    return t;
}

void BM_SdpParseAndWritePlanBOffer(benchmark::State& state) {
    const std::string text = SdpBenchPlanBOffer();
    for (auto _ : state) {
        // A new description for each iteration, so that every parse starts from an empty one.
        zrtc::JsepSessionDescription d(zrtc::SdpType::kOffer);
        zrtc::SdpParseError error;
        if (!zrtc::SdpDeserialize(text, &d, &error)) state.SkipWithError(error.description.c_str());
        // Keeps the compiler from dropping the written text, which nothing else uses.
        benchmark::DoNotOptimize(zrtc::SdpSerialize(d));
    }
    // The text counts once per iteration, though it is both read and written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["sdp_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SdpParseAndWritePlanBOffer)->Unit(benchmark::kMillisecond);

}  // namespace
