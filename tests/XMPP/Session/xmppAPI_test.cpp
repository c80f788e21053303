/*
 * Checks the conversions between gloox's numeric values and the XMPP enums, and the registry that
 * hands bookmark answers to waiting callbacks, both without a server. The conversions run from a
 * table, each row under lowered log verbosity and with its own log capture. The bookmark tests
 * build gloox tag trees by hand and pass them to the process-wide registry. Its callbacks run
 * inside the answering call, so results are checked right after it.
 */
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"

#include <gloox/message.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "support/LogCapture.h"

namespace {

// Only level-0 lines pass while it lives.
struct ErrorsOnly {
    // The initializer runs before the constructor body, so the old level is read before it is set
    // to 0.
    int saved = zumiLogGetVerbosity();
    ErrorsOnly() { zumiLogSetVerbosity(0); }
    ~ErrorsOnly() { zumiLogSetVerbosity(saved); }
};

// The fallback for an unknown value depends on the conversion: presence 12, message type 64 and
// message event 3 become the invalid value, while an unknown chat state becomes "gone" in both
// directions. Presence 7 is a known value that maps to extended away, so it logs nothing.
TEST(XmppConversions, LibraryValuesMapByNameAndUnknownOnesAreLoggedErrors) {
    struct Case {
        const char* what;
        // Returning int lets conversions with different enum results share one table.
        std::function<int()> convert;
        int expected;
        const char* errorLine;  // null: nothing logged
    };
    const Case cases[] = {
        {"presence invisible", [] { return XMPP::ConvertPresenceType(7); }, XMPP::kPresenceXa, nullptr},
        {"presence error", [] { return XMPP::ConvertPresenceType(8); }, XMPP::kPresenceError, nullptr},
        {"presence invalid", [] { return XMPP::ConvertPresenceType(9); }, XMPP::kPresenceInvalid, nullptr},
        {"presence 12", [] { return XMPP::ConvertPresenceType(12); }, XMPP::kPresenceInvalid,
         "(xmppAPI.cpp) Unknown gloox PresenceType 12"},
        {"gloox DND", [] { return XMPP::ConvertPresenceType(XMPP::KindFromGloox(gloox::Presence::DND)); },
         XMPP::kPresenceDnd, nullptr},
        {"gloox Error", [] { return XMPP::ConvertPresenceType(XMPP::KindFromGloox(gloox::Presence::Error)); },
         XMPP::kPresenceError, nullptr},
        {"chat state 3 out", [] { return static_cast<int>(XMPP::ConvertChatState(3)); }, gloox::ChatStateGone,
         "Unknown XMPP::ChatState 3"},
        {"chat state paused out", [] { return static_cast<int>(XMPP::ConvertChatState(4)); }, gloox::ChatStatePaused,
         nullptr},
        {"chat state 32 in", [] { return static_cast<int>(XMPP::ChatStateFromLibrary(32)); }, XMPP::kChatGone,
         "Unknown gloox::ChatStateType 32"},
        {"message type 64", [] { return static_cast<int>(XMPP::ConvertMessageType(64)); }, XMPP::kMessageInvalid,
         "Unknown gloox MessageType 64"},
        {"message type headline", [] { return static_cast<int>(XMPP::ConvertMessageType(gloox::Message::Headline)); },
         XMPP::kMessageHeadline, nullptr},
        {"message event 3", [] { return static_cast<int>(XMPP::ConvertMessageEvent(3)); }, XMPP::kEventInvalid,
         "Unknown gloox MessageEventType 3"},
        {"message event cancel", [] { return static_cast<int>(XMPP::ConvertMessageEvent(32)); }, XMPP::kEventCancel,
         nullptr},
    };
    for (const Case& c : cases) {
        // With only level-0 lines passing, an unknown value's line must be logged as an error to
        // be counted, and routine output can't spoil the empty-log check of the other rows.
        ErrorsOnly errors;
        zumi_test::LogCapture log;
        EXPECT_EQ(c.convert(), c.expected) << c.what;
        if (c.errorLine) {
            EXPECT_EQ(log.Count(c.errorLine), 1u) << c.what;
        } else {
            EXPECT_EQ(log.Text(), "") << c.what;
        }
    }
}

// A tag constructed with a parent attaches itself to it and is deleted with it, so the bare new
// calls need no delete. Without the title the entry is incomplete and the registry drops it.
std::unique_ptr<gloox::Tag> Bookmark(const std::string& id, bool withTitle) {
    auto b = std::make_unique<gloox::Tag>("bookmark");
    new gloox::Tag(b.get(), "id", id);
    new gloox::Tag(b.get(), "messageId", "m" + id);
    new gloox::Tag(b.get(), "chatId", "c" + id);
    new gloox::Tag(b.get(), "senderDisplayName", "Ann");
    new gloox::Tag(b.get(), "messagePreview", "hello");
    new gloox::Tag(b.get(), "messageDate", "2024-01-01T10:00:00Z");
    if (withTitle) new gloox::Tag(b.get(), "chatTitle", "Team");
    new gloox::Tag(b.get(), "fileName", "a.pdf");
    return b;
}

// Four children: bookmarks 1 and 3 complete, 2 without a title, and a tag that is no bookmark.
// addChild takes ownership, hence the release calls.
std::unique_ptr<gloox::Tag> Storage(const std::string& ns = "zumi:bookmarks") {
    auto s = std::make_unique<gloox::Tag>("bookmarks");
    s->setXmlns(ns);
    s->addChild(Bookmark("1", true).release());
    s->addChild(Bookmark("2", false).release());
    new gloox::Tag(s.get(), "note", "skipped");
    s->addChild(Bookmark("3", true).release());
    return s;
}

// The registry outlives a test, so it is emptied on both sides; a leftover entry would change the
// waiting count or call a lambda whose captured locals are gone.
class Bookmarks : public ::testing::Test {
protected:
    void SetUp() override { XMPP::BookmarkCallbacks::Instance().ClearForTesting(); }
    void TearDown() override { XMPP::BookmarkCallbacks::Instance().ClearForTesting(); }
    XMPP::BookmarkCallbacks& registry = XMPP::BookmarkCallbacks::Instance();
};

TEST_F(Bookmarks, OneAnswerServesEveryWaitingRetrieveAndDropsIncompleteEntries) {
    std::vector<std::vector<std::string>> received;
    for (const char* id : {"r1", "r2"})
        registry.AddRetrieve(id, [&](bool ok, const std::vector<XMPP::Bookmark>& list, const std::string& error) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(error, "");
            std::vector<std::string> ids;
            for (const auto& b : list) ids.push_back(b.id + "/" + b.chatId + "/" + b.fileName);
            received.push_back(ids);
        });
    // A foreign namespace is refused and must leave both retrieves waiting for the real answer.
    auto other = Storage("urn:other");
    EXPECT_FALSE(registry.OnBookmarks(other.get()));
    EXPECT_EQ(registry.WaitingRetrieves(), 2u);

    zumi_test::LogCapture log;
    auto storage = Storage();
    EXPECT_TRUE(registry.OnBookmarks(storage.get()));
    ASSERT_EQ(received.size(), 2u);
    // Bookmark 2 lacks its title and the note is skipped, so 1 and 3 remain in document order. The
    // logged children=4 counts the tags before this filtering.
    const std::vector<std::string> expected = {"1/c1/a.pdf", "3/c3/a.pdf"};
    EXPECT_EQ(received[0], expected);
    EXPECT_EQ(received[1], expected);
    EXPECT_EQ(registry.WaitingRetrieves(), 0u);
    EXPECT_TRUE(log.Has("[BOOKMARK] Received bookmarks (children=4)"));
}

TEST_F(Bookmarks, AnswersReachTheirCallbackDirectlyOrThroughAnAliasOnce) {
    std::vector<std::string> calls;
    auto store = [&](const std::string& name) {
        // The name is captured by value because the callback runs after store() has returned;
        // calls is shared by reference to record the order across callbacks.
        return [&calls, name](bool ok, const std::string& error) { calls.push_back(name + ":" + (ok ? "ok" : error)); };
    };
    registry.AddStore("s1", store("s1"));
    registry.AddStore("s2", store("s2"));
    // An answer to iq-7 is to reach the callback stored as s2.
    registry.AddAlias("iq-7", "s2");
    registry.AddRetrieve("r1", [&](bool ok, const std::vector<XMPP::Bookmark>& list, const std::string& error) {
        calls.push_back(std::string("r1:") + (ok ? "ok" : error) + ":" + std::to_string(list.size()));
    });

    zumi_test::LogCapture log;
    registry.OnStoreResult("s1", true);
    registry.OnStoreResult("iq-7", false);
    registry.OnStoreResult("iq-7", true);  // the alias went with the first answer
    registry.OnRetrieveError("r1");
    registry.OnRetrieveError("r1");
    // The repeated answers for iq-7 and r1 add no entry here, only a "No callback found" line
    // each. The trailing 0 is the size of the empty list a failed retrieve receives.
    const std::vector<std::string> expected = {"s1:ok", "s2:Failed to store bookmark data",
                                               "r1:Failed to retrieve bookmark data:0"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(log.Count("[BOOKMARK] No callback found for ID: iq-7"), 1u);
    EXPECT_EQ(log.Count("[BOOKMARK] No callback found for retrieve ID: r1"), 1u);
}

}  // namespace
