#pragma once
// Per-stanza speed is measured by bench/stanza_corpus_bench; tests only bound a stanza's cost,
// so that runaway handling (a deep stanza taking seconds) fails them on any machine.
#include <chrono>

namespace xmpprig {

inline constexpr std::chrono::seconds kRunawayStanza{2};

}  // namespace xmpprig
