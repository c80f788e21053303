// Received Jingle into our descriptions: a conference offer at the source bound, and elements
// far over it, whose refusal must not grow with their size (the XMPP layer has parsed them
// already; the conversion only counts up to the bound).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"

namespace {

namespace J = XMPP::Jingle;

// One video content with `sources` sources (pairs of one track) and a fingerprinted transport.
std::unique_ptr<J::Session::Jingle> JingleBenchOffer(int sources) {
    J::PluginList children;
    for (int i = 0; i < sources; ++i) {
        auto s = std::make_unique<J::Source>();
        s->setSsrc(static_cast<uint32_t>(1000 + i));
        s->addParameter("cname", "peer" + std::to_string(i / 2));
        s->addParameter("msid", "stream" + std::to_string(i / 2) + " video" + std::to_string(i / 2));
        children.push_back(std::move(s));
    }
    auto description = std::make_unique<J::Description>("video", std::move(children), true);
    auto vp8 = std::make_shared<J::Description::videoPayload_t>();
    vp8->id = 96;
    vp8->name = "VP8";
    vp8->clockrate = 90000;
    description->addPayload(vp8);
    J::ICEUDP::Candidate host;
    host.component = "1";
    host.foundation = "1";
    host.generation = "0";
    host.ip = "192.0.2.1";
    host.port = 10000;
    host.priority = 2130706431;
    host.protocol = "udp";
    host.type = J::ICEUDP::Host;
    auto ice = std::make_unique<J::ICEUDP>("pwdpwdpwdpwdpwdpwdpwdpwd", "ufrag", J::ICEUDP::CandidateList{host});
    ice->addPlugin(std::make_unique<J::DTLS>(
        "sha-256", "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89",
        "actpass"));
    J::PluginList plugins;
    plugins.push_back(std::move(description));
    plugins.push_back(std::move(ice));
    J::PluginList contents;
    contents.push_back(std::make_unique<J::Content>("video", std::move(plugins)));
    return std::make_unique<J::Session::Jingle>(J::SessionInitiate, gloox::JID("focus@zumi.test/f"),
                                                gloox::JID("me@zumi.test/d"), std::move(contents), "sid");
}

void BM_JingleToSdp(benchmark::State& state) {
    const auto jingle = JingleBenchOffer(static_cast<int>(state.range(0)));
    const bool accepted = state.range(0) <= static_cast<int64_t>(kMaxJingleSources);
    for (auto _ : state) {
        auto d = JingleToSessionDescription("offer", *jingle, JingleRole::kInitiator);
        if (static_cast<bool>(d) != accepted) state.SkipWithError("unexpected verdict");
        benchmark::DoNotOptimize(d);
    }
    state.counters["sources"] = static_cast<double>(state.range(0));
}
// At the bound (converted), then over it by far (refused).
BENCHMARK(BM_JingleToSdp)->Arg(64)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
