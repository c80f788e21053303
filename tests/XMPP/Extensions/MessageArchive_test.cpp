/*
 * Feeds hand-written stanzas into an offline client and checks which archive answers
 * MessageArchive passes on to its sink. The fixture runs each received message through
 * HandleMessage and keeps the return values, while the sink records the callbacks for later
 * comparison. A test first sends a request, takes it off the harness with Sent, and then feeds
 * answers carrying the id that the request returned. An answer must match a pending request in
 * both id and sender; one that fails either test is dropped and leaves the request pending.
 */
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"

#include <gloox/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using namespace XMPP;

// Flattens most callbacks into strings, so one comparison covers the id, the outcome and the
// content, and also shows that no extra callback came.
struct RecordingSink : ArchiveSink {
    std::vector<std::string> messages;  // "queryid:body"
    // Kept as whole structs because the tests look at the failure flag, the completeness and the
    // page bounds one by one.
    std::vector<std::pair<std::string, ArchivePageEnd>> ends;
    std::vector<std::string> preferences;  // default policies
    std::vector<std::string> deletions;    // "peer:ok:count"
    void OnArchivedMessage(const std::string& id, const MsgArchiveMessageResult& r) override {
        messages.push_back(id + ":" + r.body());
    }
    void OnArchivePageEnd(const std::string& id, const ArchivePageEnd& end) override { ends.emplace_back(id, end); }
    void OnArchivePreferences(const MessageArchivePreference& p) override { preferences.push_back(p.defaultPolicy()); }
    void OnChatDeleted(const std::string& peer, bool ok, const std::string& count) override {
        deletions.push_back(peer + ":" + (ok ? "ok" : "failed") + ":" + count);
    }
};

class Archive : public ::testing::Test {
protected:
    Archive() {
        // The return value tells whether the archive consumed the message: true for an archive
        // result, even one it ignores, and false for an ordinary chat message.
        harness.OnMessage([this](const gloox::Message& m) { handled.push_back(archive.HandleMessage(m)); });
    }

    // The one IQ the client wrote.
    std::unique_ptr<gloox::Tag> Sent() {
        // Taking also empties the harness, so a test has to call this after each request, even
        // when it ignores the result; otherwise the next call would find two stanzas.
        auto sent = harness.TakeSentTags();
        EXPECT_EQ(sent.size(), 1u);
        // EXPECT_EQ does not leave the function, so the empty case needs its own return: front()
        // on an empty vector is undefined.
        return sent.empty() ? nullptr : std::move(sent.front());
    }

    // Builds an archive result whose outer sender and query id vary while the forwarded message is
    // from bob in each case, so only the outer values can decide whether it counts. An empty
    // sender leaves the attribute out altogether instead of writing an empty one.
    void FeedResult(const std::string& from, const std::string& queryId, const std::string& body) {
        const std::string fromAttr = from.empty() ? "" : " from='" + from + "'";
        harness.Feed("<message" + fromAttr + " to='me@zumi.test/desk'><result xmlns='urn:xmpp:mam:2' queryid='" +
                     queryId + "' id='a-" + body + "'><forwarded xmlns='urn:xmpp:forward:0'>"
                     "<delay xmlns='urn:xmpp:delay' stamp='2026-12-16T00:30:05Z'/><message from='bob@zumi.test/pc'>"
                     "<body>" + body + "</body></message></forwarded></result></message>");
    }

    // The closing answer is tied to its query by the iq id alone, as the fin element here carries
    // no query id. The page bounds are fixed at a1, a9 and a count of 9.
    void FeedFin(const std::string& from, const std::string& id, bool complete) {
        harness.Feed("<iq type='result' id='" + id + "' from='" + from + "'><fin xmlns='urn:xmpp:mam:2' complete='" +
                     (complete ? "true" : "false") + "'><set xmlns='http://jabber.org/protocol/rsm'><first>a1</first>"
                     "<last>a9</last><count>9</count></set></fin></iq>");
    }

    // Declaration order matters: the registry needs the harness's client, and the archive needs
    // the client, the registry and the sink, so it is built last and destroyed before them.
    xmpprig::OfflineHarness harness;
    ExtensionRegistry registry{harness.client()};
    RecordingSink sink;
    MessageArchive archive{harness.client(), registry, sink};
    std::vector<bool> handled;
};

TEST_F(Archive, ResultsCountOnlyFromTheArchiveAskedForAPendingQuery) {
    ArchiveQueryFilter filter;
    filter.max = 5;
    // The returned string serves as both the iq id and the queryid, which lets results and the
    // closing fin be matched to the same query.
    const std::string own = archive.Query(filter);
    auto iq = Sent();
    ASSERT_TRUE(iq);
    EXPECT_EQ(iq->findAttribute("to"), "me@zumi.test");
    EXPECT_EQ(iq->findAttribute("id"), own);
    ASSERT_TRUE(iq->findChild("query"));
    EXPECT_EQ(iq->findChild("query")->findAttribute("queryid"), own);

    // The own query is still open here, so two ids are pending at once and the rows below can pair
    // each id with the other archive's address.
    const std::string room = archive.Query(filter, gloox::JID("lobby_chat@conference.zumi.test"));
    EXPECT_EQ(Sent()->findAttribute("to"), "lobby_chat@conference.zumi.test");

    // A missing sender stands for the account's own archive, so it counts for the own query but
    // not for the room's. Addresses must match as a whole: a resource such as /phone or /ann makes
    // it a different sender.
    const struct {
        const char* name;
        std::string from, queryId;
        bool counts;
    } rows[] = {
        {"own archive", "me@zumi.test", own, true},
        {"own archive, the server speaking for the account", "", own, true},
        {"another resource of ours", "me@zumi.test/phone", own, false},
        {"the server's domain", "zumi.test", own, false},
        {"another user", "bob@zumi.test/pc", own, false},
        {"an id nobody asked for", "me@zumi.test", "q-guess", false},
        {"the room queried", "lobby_chat@conference.zumi.test", room, true},
        {"the room's answer for our own query", "lobby_chat@conference.zumi.test", own, false},
        {"our own archive for the room's query", "me@zumi.test", room, false},
        {"no sender for the room's query", "", room, false},
        {"a participant of the room", "lobby_chat@conference.zumi.test/ann", room, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sink.messages.clear();
        handled.clear();
        FeedResult(r.from, r.queryId, "hi");
        // Checked for the ignored rows too: a result that does not count is still consumed, or a
        // forged one would show up as chat.
        ASSERT_EQ(handled, std::vector<bool>{true});  // an archive result never goes on as a chat message
        EXPECT_EQ(sink.messages.size(), r.counts ? 1u : 0u);
        if (r.counts) {
            EXPECT_EQ(sink.messages[0], r.queryId + ":hi");
        }
    }
    // Ignored results are dropped silently; no error or other reply goes back to their sender.
    EXPECT_TRUE(harness.TakeSent().empty());

    // The last row left a true in the list, which would spoil the comparison for the plain
    // message.
    handled.clear();
    harness.Feed("<message from='bob@zumi.test/pc' type='chat'><body>plain</body></message>");
    EXPECT_EQ(handled, std::vector<bool>{false});
}

TEST_F(Archive, AFinCountsOnlyFromTheArchiveInAnswerToTheQuerysOwnId) {
    const std::string id = archive.Query({});
    Sent();
    FeedFin("me@zumi.test", "other-id", true);
    FeedFin("bob@zumi.test/pc", id, true);  // a guessed id: gloox hands it over, we drop it
    FeedFin("me@zumi.test/phone", id, true);
    EXPECT_TRUE(sink.ends.empty());
    // None of the three wrong answers may use up the query, or the real fin below would find
    // nothing to end.
    EXPECT_EQ(archive.Pending(), 1u);

    FeedResult("me@zumi.test", id, "last");
    FeedFin("me@zumi.test", id, true);  // the real one still counts
    ASSERT_EQ(sink.ends.size(), 1u);
    EXPECT_EQ(sink.ends[0].first, id);
    EXPECT_FALSE(sink.ends[0].second.failed);
    EXPECT_TRUE(sink.ends[0].second.complete);
    EXPECT_EQ(sink.ends[0].second.first, "a1");
    EXPECT_EQ(sink.ends[0].second.last, "a9");
    EXPECT_EQ(sink.ends[0].second.count, 9);
    EXPECT_EQ(archive.Pending(), 0u);

    // Once the page has ended, nothing more counts for it.
    FeedResult("me@zumi.test", id, "late");
    // It says complete='false' and would add a second page end if the id were still known.
    FeedFin("me@zumi.test", id, false);
    EXPECT_EQ(sink.messages, std::vector<std::string>{id + ":last"});
    EXPECT_EQ(sink.ends.size(), 1u);

    // An error answer ends the query as failed, payload or not.
    const std::string failing = archive.Query({});
    Sent();
    harness.Feed("<iq type='error' id='" + failing + "' from='me@zumi.test'><error type='cancel'>"
                 "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    ASSERT_EQ(sink.ends.size(), 2u);
    EXPECT_TRUE(sink.ends[1].second.failed);
    EXPECT_EQ(archive.Pending(), 0u);
}

TEST_F(Archive, PreferencesAndDeletionAnswersCountOnlyFromWhereTheyWereSent) {
    const std::string get = archive.RequestPreferences();
    auto request = Sent();
    EXPECT_EQ(request->findAttribute("to"), "me@zumi.test");
    EXPECT_EQ(request->findAttribute("type"), "get");
    const std::string prefs = "<prefs xmlns='urn:xmpp:mam:2' default='always'><always/><never/></prefs>";
    // The answer from bob comes first on purpose: had it consumed the request, the real one after
    // it would no longer count and the list would stay empty.
    harness.Feed("<iq type='result' id='" + get + "' from='bob@zumi.test'>" + prefs + "</iq>");
    harness.Feed("<iq type='result' id='" + get + "' from='me@zumi.test'>" + prefs + "</iq>");
    harness.Feed("<iq type='result' id='" + get + "' from='me@zumi.test'>" + prefs + "</iq>");  // answered already
    EXPECT_EQ(sink.preferences, std::vector<std::string>{"always"});

    // Deletion is addressed to the server's domain and not to the account, so its answer has to
    // come from zumi.test.
    const std::string del = archive.DeleteChat("bob@zumi.test");
    request = Sent();
    EXPECT_EQ(request->findAttribute("to"), "zumi.test");
    ASSERT_TRUE(request->findChild("query"));
    EXPECT_EQ(request->findChild("query")->findChild("peer")->cdata(), "bob@zumi.test");
    // Names carol although bob's chat was deleted, to show that the reported peer comes from the
    // stored request and not from the answer.
    const std::string answer = "<query xmlns='zumi:mam-delete'><peer>carol@zumi.test</peer><value>3</value></query>";
    harness.Feed("<iq type='result' id='" + del + "' from='bob@zumi.test/pc'>" + answer + "</iq>");
    harness.Feed("<iq type='result' id='" + del + "' from='zumi.test'>" + answer + "</iq>");
    EXPECT_EQ(sink.deletions, std::vector<std::string>{"bob@zumi.test:ok:3"});  // the peer asked for

    const std::string refused = archive.DeleteChat("carol@zumi.test");
    Sent();
    // The iq is of type result, yet the error element inside the query makes the deletion count as
    // failed.
    harness.Feed("<iq type='result' id='" + refused + "' from='zumi.test'><query xmlns='zumi:mam-delete'>"
                 "<error>not allowed</error></query></iq>");
    EXPECT_EQ(sink.deletions.back(), "carol@zumi.test:failed:");
    EXPECT_EQ(archive.Pending(), 0u);
}

}  // namespace
