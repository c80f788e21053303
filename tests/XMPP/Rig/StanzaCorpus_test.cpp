// The stanza files under tests/data/stanzas (also the fuzz target's seeds) through a client
// with every extension and handler of ours. Their speed is measured by bench/stanza_corpus_bench;
// the bound here only catches runaway parsing (a deep stanza must never take seconds).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/TestFolders.h"
#include "xmpp-rig/EveryExtension.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

TEST(StanzaCorpus, EveryStanzaIsHandledAndTheStreamStaysOpen) {
    xmpprig::OfflineHarness harness;
    xmpprig::EveryExtension stack(harness.client());
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ZUMI_TEST_DATA_DIR) / "stanzas")) {
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const std::string text = zumi_test::ReadFile(entry.path());
        // As the fuzz target reads its corpus: a file that does not begin with "<" is raw bytes of
        // the stream (stanzas gloox's own parser would not read alone, which the guard mends).
        if (!text.empty() && text[0] != '<') {
            harness.FeedRaw(text);
        } else {
            const auto spent = harness.Feed(text);
            ASSERT_TRUE(spent);
            EXPECT_LT(*spent, xmpprig::kRunawayStanza);
        }
        EXPECT_TRUE(harness.Open());
        harness.TakeSent();
    }
    EXPECT_GT(files, 0);
    EXPECT_GE(harness.ReducedStanzas(), 2u);  // the deep ones
}

}  // namespace
