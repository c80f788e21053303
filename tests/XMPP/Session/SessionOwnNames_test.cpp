// The user's own names come from the account's vCard on the server at sign-in: first and last
// name as stored, the display name made of what is there (the account name when nothing is),
// and a moment later the user's video windows are retitled with them.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// The users whose video windows the session asked to retitle, in order.
class Retitled {
public:
    Retitled() : saved_(XMPP::SessionHooks::Get()) {
        XMPP::SessionHooks hooks = saved_;
        hooks.updateVideoWindowTitles = [this](const UID& user) {
            std::lock_guard<std::mutex> g(lock_);
            users_.push_back(user.ToString());
        };
        XMPP::SessionHooks::Set(std::move(hooks));
    }
    ~Retitled() { XMPP::SessionHooks::Set(saved_); }
    std::vector<std::string> Users() {
        std::lock_guard<std::mutex> g(lock_);
        return users_;
    }

private:
    XMPP::SessionHooks saved_;
    std::mutex lock_;
    std::vector<std::string> users_;
};

std::string VCardXml(const std::string& given, const std::string& family) {
    std::string n;
    if (!given.empty()) n += "<GIVEN>" + given + "</GIVEN>";
    if (!family.empty()) n += "<FAMILY>" + family + "</FAMILY>";
    return "<vCard xmlns='vcard-temp'>" + (n.empty() ? std::string() : "<N>" + n + "</N>") + "<FN>ignored</FN></vCard>";
}

TEST(SessionOwnNames, TheOwnVCardNamesTheUserAndRetitlesItsVideoWindowsAfterAMoment) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private", "vcard"}});
    const struct {
        const char* given;
        const char* family;
        const char* display;
        // As the user typed it at sign-in; the server knows the account in small letters.
        const char* signsInAs = "alice";
    } rows[] = {
        {"Ada", "Lovelace", "Ada Lovelace"},
        {"Ada", "", "Ada"},
        {"", "Lovelace", "Lovelace"},
        {"", "", "alice"},
        {"Ada", "Lovelace", "Ada Lovelace", "Alice"},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.display) + " signed in as " + row.signsInAs);
        SessionSettings settings(server);
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        rs.ownFirstName = std::string("stale");
        rs.ownLastName = std::string("stale");
        rs.ownDisplayName = std::string("stale");
        {
            xmpprig::XmppTestClient phone(server, "alice", "phone");
            const std::string id = "v" + std::to_string(++round);
            phone.SendXml("<iq type='set' id='" + id + "'>" + VCardXml(row.given, row.family) + "</iq>");
            ASSERT_TRUE(phone.WaitForAnswer(id));
        }
        Retitled retitled;
        TestClock clock;
        zumi_test::LogCapture log;
        auto session = StartedSession(row.signsInAs, "alice-pw");
        ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
        ASSERT_TRUE(WaitUntil([&] { return rs.ownDisplayName.get() == row.display; })) << rs.ownDisplayName.get();
        EXPECT_EQ(rs.ownFirstName.get(), row.given);
        EXPECT_EQ(rs.ownLastName.get(), row.family);

        // The titles follow only once the moment has passed.
        clock.Advance(1400ms);
        ASSERT_TRUE(SessionQueueCaughtUp(*session));
        EXPECT_TRUE(retitled.Users().empty());
        clock.Advance(200ms);
        const std::string own = UID(gloox::JID("alice@" + server.domain())).ToString();
        ASSERT_TRUE(WaitUntil([&] { return !retitled.Users().empty(); })) << log.Text();
        EXPECT_EQ(retitled.Users(), std::vector<std::string>{own});

        // A caller that asks for the own vCard gets its names as well (the server answers for
        // the account without naming a sender).
        auto answer = std::make_shared<std::promise<std::string>>();
        session->GetVCard(gloox::JID("alice@" + server.domain()),
                          [answer](bool, std::string user, std::string given, std::string family, std::string error) {
                              answer->set_value(user + "|" + given + "|" + family + "|" + error);
                          });
        auto asked = answer->get_future();
        ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(asked.get(), std::string("alice|") + row.given + "|" + row.family + "|");
    }
}

}  // namespace
