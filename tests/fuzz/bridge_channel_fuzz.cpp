// The bridge channel's messages as the conference reads them: each line of the input is one
// text from the bridge (or from another endpoint it relays), fed in order to the message
// operator over a host whose participants and clock the first byte picks; the operator's
// timers run after each text. Nothing may crash, throw, leak or grow past the operator's own
// bounds, whatever the texts.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"

namespace {

struct Host : ZumiJitsiMeetMessageOperator::Host {
    UID alice{"alice", "zumi.test", "a"}, bob{"bob", "zumi.test", "b"}, self{"me", "zumi.test", "r"};
    std::vector<std::function<void()>> timers;
    bool open = true;
    uint32_t nowMs = 5000;

    UID UidFromNick(const std::string& nick) override {
        if (nick == "alice") return alice;
        if (nick == "bob") return bob;
        if (nick == "me") return self;
        return UID();
    }
    std::string NickOf(const UID& uid) override {
        if (uid == alice) return "alice";
        if (uid == bob) return "bob";
        if (uid == self) return "me";
        return {};
    }
    UID LocalUid() override { return self; }
    std::string SourceNameOf(const U_Feed_ID_type& feed) override {
        const std::string nick = NickOf(feed.uid);
        return nick.empty() ? std::string() : nick + "-v" + std::to_string(feed.feedId);
    }
    bool SendToBridge(const std::string&) override { return open; }
    bool IsConnectedToBridge(const UID& uid) override { return !uid.IsNull(); }
    void WindowStatus(const UID&, bool, bool, bool) override {}
    void After(std::chrono::milliseconds, std::function<void()> work) override { timers.push_back(std::move(work)); }
    uint32_t NowMs() override { return nowMs; }
    int64_t NowSeconds() override { return 1700000000 + nowMs / 1000; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Host host;
    host.open = data[0] & 1;
    host.nowMs += data[0] * 997u;
    ZumiJitsiMeetMessageOperator op(host);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t at = 0;
    while (at <= input.size()) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        op.p_OnMessage(input.substr(at, end - at));
        host.nowMs += 1100;
        // Timers may add timers; a bounded number of rounds.
        for (int round = 0; round < 4 && !host.timers.empty(); ++round) {
            auto due = std::move(host.timers);
            host.timers.clear();
            for (auto& work : due) work();
        }
        at = end + 1;
    }
    if (op.LastN().size() > ZumiJitsiMeetMessageOperator::kMaxArray) std::abort();
    if (op.ForwardedSources().size() > ZumiJitsiMeetMessageOperator::kMaxArray) std::abort();
    if (op.SpeakerHistory().size() > ZumiJitsiMeetMessageOperator::kSpeakerHistory) std::abort();
    return 0;
}
