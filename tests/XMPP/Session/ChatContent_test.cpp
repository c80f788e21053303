// The rich parts of a chat message: the element the sender writes, and what a receiver reads
// back from the parts peers send, on a real gloox client (offline).
#include <gloox/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using namespace XMPP;

// The elements follow the order of the vector, whatever their kind. Empty strings leave their
// attribute out, but numbers are written even when 0, as size='0' and begin='0' show; the reader
// needs them, since it refuses a link without a size.
TEST(ChatContent, PartsAreWrittenInOrderWithTheAttributesTheyHave) {
    const auto html = BuildXhtmlContent({ChatReplyPart{"m-1", "bob@zumi.test", "Bob", "", "", ""},
                                         ChatFilePart{"https://f/x", "", "", 0},
                                         ChatReferencePart{"bob@zumi.test", 0, 4, "", "mention"},
                                         ChatImagePart{"https://f/p.png", ""}});
    ASSERT_TRUE(html);
    // Compared as text, so the order of the attributes counts as well.
    EXPECT_EQ(html->xml(),
              "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
              "<reply to='bob@zumi.test' id='m-1' originalSenderName='Bob'/>"
              "<a href='https://f/x' size='0'/>"
              "<reference jid='bob@zumi.test' begin='0' end='4' type='mention'/>"
              "<img src='https://f/p.png'/></body></html>");
    // No parts give no element at all rather than an empty html one.
    EXPECT_FALSE(BuildXhtmlContent({}));
}

// One message yields one kind of content. An image beats a link even when the link comes first in
// the body, and mentions and replies come back together in one ReceivedReferences.
TEST(ChatContent, TheFirstImageWinsThenTheFirstFileThenMentionsAndReplies) {
    xmpprig::OfflineHarness harness;
    ExtensionRegistry registry(harness.client());
    // Done before the first Feed, so that the client knows the extensions when the messages are
    // parsed.
    RegisterSessionExtensions(registry);
    std::optional<ReceivedContent> content;
    std::string error;
    // The handler writes its result into content or error, which the loop below reads after each
    // Feed. The exception is caught here, inside the callback, so that it doesn't pass through
    // gloox's parser.
    harness.OnMessage([&](const gloox::Message& m) {
        try {
            content = ParseReceivedContent(m);
        } catch (const ContentNumberError& e) {
            error = e.what();
        }
    });
    auto body = [](const std::string& children) {
        return "<message from='bob@zumi.test/pc' type='chat'><body>t</body><html "
               "xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>" +
               children + "</body></html></message>";
    };
    const struct {
        const char* what;
        std::string xml;
        std::function<void(const ReceivedContent&)> check;  // null: the number error
    } cases[] = {
        {"two images and a link", body("<a href='h' size='1'/><img src='one' alt='1'/><img src='two'/>"),
         [](const ReceivedContent& c) {
             // An ASSERT in a check leaves only that lambda, so the remaining rows still run.
             const auto* image = std::get_if<ReceivedImage>(&c);
             ASSERT_TRUE(image);
             EXPECT_EQ(image->src, "one");
             EXPECT_EQ(image->alt, "1");
         }},
        {"references, the data one skipped",
         body("<reference jid='a' begin='1' end='2'/><reference jid='b' begin='3' end='4' type='data'/>"
              "<reference jid='c' begin='5' end='6' type='mention'/>"),
         [](const ReceivedContent& c) {
             const auto* refs = std::get_if<ReceivedReferences>(&c);
             ASSERT_TRUE(refs);
             // A reference without a type counts as a mention and one of type data does not, so a
             // and c remain of the three. That puts c, with begin 5, at index 1.
             ASSERT_EQ(refs->mentions.size(), 2u);
             EXPECT_EQ(refs->mentions[0].jid, "a");
             EXPECT_EQ(refs->mentions[1].begin, 5);
             EXPECT_TRUE(refs->replies.empty());
         }},
        {"only replies", body("<reply id='r1' to='bob@zumi.test'/>"),
         [](const ReceivedContent& c) {
             const auto* refs = std::get_if<ReceivedReferences>(&c);
             ASSERT_TRUE(refs);
             EXPECT_TRUE(refs->mentions.empty());
             ASSERT_EQ(refs->replies.size(), 1u);
             EXPECT_EQ(refs->replies[0].id, "r1");
         }},
        {"nothing it knows", body("<p>styled</p>"),
         [](const ReceivedContent& c) { EXPECT_TRUE(std::holds_alternative<std::monostate>(c)); }},
        {"no XHTML body", "<message from='bob@zumi.test/pc' type='chat'><body>t</body><html "
                          "xmlns='http://jabber.org/protocol/xhtml-im'/></message>",
         [](const ReceivedContent& c) { EXPECT_TRUE(std::holds_alternative<std::monostate>(c)); }},
        {"a file over 4 GiB", body("<a href='h' download='big.iso' type='application/x-iso9660-image' size='5000000000'/>"),
         [](const ReceivedContent& c) {
             const auto* file = std::get_if<ReceivedFile>(&c);
             ASSERT_TRUE(file);
             EXPECT_EQ(file->download, "big.iso");
             // More than 32 bits can hold (at most 4294967295), so a narrower size anywhere on the
             // way would change the number.
             EXPECT_EQ(file->size, 5000000000);
         }},
        {"a reference without begin", body("<reference jid='a' end='2'/>"), nullptr},
        {"a link without size", body("<a href='h'/>"), nullptr},
        {"a size beyond 64 bits", body("<a href='h' size='9223372036854775808'/>"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both are cleared first, or the result of the row before would pass for this one if the
        // handler never ran.
        content.reset();
        error.clear();
        ASSERT_TRUE(harness.Feed(c.xml));
        if (c.check) {
            ASSERT_TRUE(content);
            c.check(*content);
        } else {
            // A missing or unreadable number fails the whole content instead of reading as 0. The
            // largest signed 64-bit value is 9223372036854775807, so the size in the last row is
            // over it by one.
            EXPECT_FALSE(content);
            EXPECT_NE(error.find("is not a number"), std::string::npos);
        }
    }
}

}  // namespace
