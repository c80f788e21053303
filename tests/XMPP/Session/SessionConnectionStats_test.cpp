// The sign-in's "connection_stats" report: made once the roster has been processed and the chats
// are synchronised, whichever of the two comes last, and only then; the chats of a quiet account
// can be synchronised before a large roster has come.
#include <gloox/client.h>
#include <gloox/rosterlistener.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ApplicationLayer/XMPP/Session/xmppRoster.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"

namespace {

// Puts its own function in the process-wide analytics slot and keeps the parsed body of each
// connection_stats event. The function holds a pointer to this object, so the object has to stay
// where it was made, and the destructor empties the slot before that pointer dangles. A body that
// does not parse is dropped and shows up as a missing report.
struct SentStats {
    std::vector<Json::Value> events;
    SentStats() {
        ZumiUiSupport().sendAsyncAnalytics = [this](const std::string& event, const std::string& json) {
            if (event != "connection_stats") return;
            Json::Value body;
            if (Json::Reader().parse(json, body)) events.push_back(body);
        };
    }
    ~SentStats() { ZumiUiSupport().sendAsyncAnalytics = nullptr; }
};

TEST(SessionConnectionStats, OneReportWithTheRosterWhicheverOfRosterAndChatSyncComesLast) {
    for (const bool chatsFirst : {true, false}) {
        SCOPED_TRACE(chatsFirst ? "chats synchronised before the roster" : "roster before the chats");
        XMPP::State session("alice@localhost", "pw", "pc", "Zumi", false);
        gloox::Client client(gloox::JID("alice@localhost/pc"), "pw");
        XMPP::XmppRosterListener roster(session, client);
        SentStats sent;
        // The milestones are shared by the whole process, so the second round must not start with
        // the first round's stamps.
        ResetConnectionStats();
        StampConnectionMilestone(ConnectionMilestone::SessionWorker);
        StampConnectionMilestone(ConnectionMilestone::StartConnect);
        StampConnectionMilestone(ConnectionMilestone::Connected);
        const auto syncChats = [&] {
            session.SetRoomListReceived({});
            session.SetOneToOneSyncDone(true);
        };
        if (chatsFirst) {
            syncChats();
            EXPECT_TRUE(sent.events.empty()) << "no report before the roster";
            roster.handleRoster(gloox::Roster());
        } else {
            roster.handleRoster(gloox::Roster());
            EXPECT_TRUE(sent.events.empty()) << "no report before the chats are synchronised";
            syncChats();
        }
        // Exactly one: a second report for the same sign-in fails here as well, and the reads of
        // the first element below need it to exist.
        ASSERT_EQ(sent.events.size(), 1u);
        // A field missing from the report reads as 0 too, so these checks cover both an absent and
        // an unstamped milestone.
        EXPECT_NE(sent.events[0]["rosterStart"].asUInt64(), 0u);
        EXPECT_NE(sent.events[0]["rosterDone"].asUInt64(), 0u);
        EXPECT_NE(sent.events[0]["chatSyncDone"].asUInt64(), 0u);
    }
    ResetConnectionStats();
}

}  // namespace
