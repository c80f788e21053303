// The Processor's pure helpers: the order of a markup's body parts and fresh message ids.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"

namespace {

using namespace XMPP;

// Replies, mentions and data references sit in separate containers, so the order in which they are
// filled leaves no trace: the order checked here is made by MarkupToParts alone.
TEST(ProcessorHelpers, MarkupPartsComeAsDataReferencesThenMentionsThenRepliesWhateverTheCallersOrder) {
    ChatMessageMarkup markup;
    markup.replies.push_back(ChatReplyPart{"r1", "bob@x", "Bob", "0", "hi", ""});
    markup.mentions.push_back({"carol@x", 3, 9});
    markup.dataReferences.push_back({0, 2, "https://x"});
    const auto parts = MarkupToParts(markup);
    ASSERT_EQ(parts.size(), 3u);
    // std::get throws if the part holds another type, so it checks the position too. Data and
    // mentions share ChatReferencePart; only the type string tells them apart.
    const auto& data = std::get<ChatReferencePart>(parts[0]);
    EXPECT_EQ(data.type, "data");
    EXPECT_EQ(data.uri, "https://x");
    EXPECT_TRUE(data.user.empty());
    const auto& mention = std::get<ChatReferencePart>(parts[1]);
    EXPECT_EQ(mention.type, "mention");
    EXPECT_EQ(mention.user, "carol@x");
    EXPECT_EQ(mention.begin, 3);
    EXPECT_TRUE(mention.uri.empty());
    EXPECT_EQ(std::get<ChatReplyPart>(parts[2]).id, "r1");
}

TEST(ProcessorHelpers, MessageIdsAreFreshVersionFourUuids) {
    // The fixed 4 is the UUID version; [89ab] are the hex digits whose top two bits are 10, the
    // variant. Upper-case digits fail.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = NewMessageId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so one repeated id would leave 99.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
