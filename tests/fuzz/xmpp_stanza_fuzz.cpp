// Random stanzas into a real gloox client with every extension and IQ handler of ours (the
// offline harness of the XMPP test rig). An input that begins with "<" is one stanza (the
// seeds are tests/data/stanzas); any other is raw bytes of the open stream. No exception may escape, nothing may crash, and no input may
// take the client more than 50 ms, deep nesting included (a slow input is timed three times before
// it counts: on a loaded virtual machine a thread is charged for time its core was taken away).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "xmpp-rig/EveryExtension.h"
#include "xmpp-rig/OfflineHarness.h"
#include "Platform/Clock.h"

namespace {

using namespace std::chrono_literals;

// The handlers hand calls to a mesh; this one takes them and does nothing.
struct QuietMesh : ZumiMeshCallSignals {
    void OnRecvXMPPCallRequestLegacy(const XMPPCallRequestLegacy_t&) override {}
    void OnRecvCallResponse(const ZumiCallResponseRecord&) override {}
    void RemoteCancel(const UID&, const ZumiCallId&) override {}
};

struct Stack {
    xmpprig::OfflineHarness harness;
    xmpprig::EveryExtension extensions{harness.client()};
};

std::unique_ptr<Stack> g_stack;

// The CPU time the client took for the input (a stanza's well-formedness check is the harness's,
// not the client's, and is not counted).
std::chrono::microseconds Handle(bool raw, const std::string& text) {
    if (!g_stack || !g_stack->harness.Open()) g_stack = std::make_unique<Stack>();  // gloox closed the stream
    std::chrono::microseconds spent{0};
    if (raw) {
        const auto start = zplat::ThreadCpuTime();
        g_stack->harness.FeedRaw(text);
        spent = zplat::ThreadCpuTime() - start;
    } else {
        spent = g_stack->harness.Feed(text).value_or(spent);
    }
    g_stack->harness.TakeSent();
    return spent;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ZumiMeshCallSignals::Set(std::make_shared<QuietMesh>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool raw = data[0] != '<';
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (Handle(raw, text) > 50ms && Handle(raw, text) > 50ms && Handle(raw, text) > 50ms) {
        std::fprintf(stderr, "xmpp_stanza_fuzz: an input of %zu bytes took the client more than 50 ms\n", size);
        __builtin_trap();
    }
    return 0;
}
