// Three real zumi in one meeting without the bridge: alice calls bob, then carol. Once the
// third participant runs, alice joins the meeting's chat room (the meeting's own address) and
// invites the others; bob and carol, who have no call of their own, find each other in the room
// and call each other between their room addresses, which the room relays. Each zumi shows a
// remote window of each of the other two. Carol quits: alice and bob go on. A stranger's
// invitation into the room changes nothing and is logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;

// The Jingle requests the server's recorder logged (sent or delivered), whole, in order.
std::vector<std::string> JingleRecords(const xmpprig::ProsodyServer& prosody, const std::string& kind) {
    std::vector<std::string> out;
    std::istringstream lines(prosody.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find(kind + ": ") != std::string::npos) out.push_back(line.substr(line.find('<')));
    return out;
}

std::string AttributeOf(const std::string& xml, const std::string& name) {
    for (const char quote : {'\'', '"'}) {
        const std::string key = " " + name + "=" + quote;
        const size_t at = xml.find(key);
        if (at == std::string::npos) continue;
        const size_t start = at + key.size();
        return xml.substr(start, xml.find(quote, start) - start);
    }
    return {};
}

// The last "Video windows:" line of a zumi's log.
std::string LastWindowsLine(const std::string& log) {
    const size_t at = log.rfind("Video windows:");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

bool ShowsRemotes(const std::string& log, const std::vector<std::string>& accounts) {
    const std::string line = LastWindowsLine(log);
    if (line.empty()) return false;
    for (const auto& a : accounts)
        if (line.find(" remote " + a + " feed") == std::string::npos) return false;
    return true;
}

// The meeting chat room a zumi's log says it joined last ("" when none).
std::string JoinedRoom(const std::string& log) {
    static const std::regex pattern("\\[ZumiMeetingChat\\] on join room: (\\S+)");
    std::string room;
    for (std::sregex_iterator it(log.begin(), log.end(), pattern), end; it != end; ++it) room = (*it)[1];
    return room;
}

// Keeps the programs' and the server's logs in the run's folder for such files
// (TEST_ARTEFACT_DIR), when it names one, as the test ends.
struct KeptLogs {
    std::vector<std::pair<std::string, const zumiproc::Home*>> homes;
    const xmpprig::ProsodyServer* prosody = nullptr;
    ~KeptLogs() {
        const char* folder = std::getenv("TEST_ARTEFACT_DIR");
        if (!folder || !*folder) return;
        for (const auto& [name, home] : homes)
            std::ofstream(std::string(folder) + "/meeting-room-" + name + ".log") << zumiproc::ReadLog(home->Log());
        if (prosody) std::ofstream(std::string(folder) + "/meeting-room-prosody.log") << prosody->Log();
    }
};

TEST(ZumiMeetingRoom, ThreeZumiShareTheMeetingsChatRoomWhosePresencesSetUpTheirCalls) {
    confrig::ConferenceRig rig(
        {.accounts = {"alice", "bob", "carol", "dave"},
         .standIn = false,
         .prosodyModules = {"private", "test_rosters", "test_jingle_record"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; "
                        "bob = { alice = \"both\"; carol = \"both\" }; carol = { alice = \"both\"; bob = \"both\" } }"}});
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    const std::string conferenceHost = "conference." + domain;

    auto start = [&](zumiproc::Home& home, const std::string& user, int slot, std::vector<std::string> extraArgs,
                     std::vector<std::string> extraEnv) {
        // The resources the programs make for themselves: the test build's fixed one describes a
        // client that takes no calls between room addresses.
        std::vector<std::string> args = service.Arguments(user, user + "pw");
        std::erase(args, std::string("-fixed_resource"));
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<std::string> env = service.Environment(slot);
        env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0"});
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<zumiproc::Child>(home, args, env);
    };
    zumiproc::Home bobHome, carolHome, aliceHome;
    const KeptLogs kept{{{"alice", &aliceHome}, {"bob", &bobHome}, {"carol", &carolHome}}, &rig.prosody()};
    auto bob = start(bobHome, "bob", 43, {"-auto_accept"}, {"ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    auto carol = start(carolHome, "carol", 44, {"-auto_accept"}, {"ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    // The whole walk takes a quarter of a minute even on two loaded cores; each wait stays far
    // below the hang watch's bound, so a step that never comes fails here with the programs'
    // logs rather than being aborted without them.
    for (auto* home : {&bobHome, &carolHome})
        ASSERT_TRUE(zumiproc::WaitForText(home->Log(), "Main window shown", 90s)) << zumiproc::ReadLog(home->Log());
    auto alice = start(aliceHome, "alice", 45, {},
                       {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                        "ZUMI_TEST_CALLS=bob@" + domain + ",carol@" + domain,
                        "ZUMI_TEST_CALLS_WAIT=carol@" + domain + "=1"});

    // alice's calls with both come up; only then does she take the meeting into its room.
    for (const std::string account : {"bob", "carol"})
        ASSERT_TRUE(callrig::WaitUntil(
            [&] { return callrig::EstablishedWith(zumiproc::ReadLog(aliceHome.Log()), account) >= 1; }, 90s))
            << account << "\n"
            << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 120);
    // The log writes the room's address under a pseudonym, the same in every program's log; the
    // room's creation names it in full.
    std::string joined, room;
    ASSERT_TRUE(callrig::WaitUntil([&] { return !(joined = JoinedRoom(zumiproc::ReadLog(aliceHome.Log()))).empty(); },
                                   60s))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 120);
    {
        // The server's answer that it made the room comes a moment after the join is asked for.
        static const std::regex creation("MUC: room (\\S+) didn't exist, being created");
        std::smatch created;
        std::string log;
        ASSERT_TRUE(callrig::WaitUntil(
            [&] { return std::regex_search(log = zumiproc::ReadLog(aliceHome.Log()), created, creation); }, 60s))
            << zumiproc::LastLinesOf(log, 120);
        room = created[1].str() + "@" + conferenceHost;
    }
    EXPECT_TRUE(std::regex_match(room, std::regex("^\\d{13}_[0-9a-f-]{36}@conference\\.localhost$"))) << room;
    {
        const std::string log = zumiproc::ReadLog(aliceHome.Log());
        const size_t joinedAt = log.find("[ZumiMeetingChat] on join room: " + joined);
        for (const std::string account : {"bob", "carol"}) {
            std::smatch found;
            ASSERT_TRUE(std::regex_search(log, found,
                                          std::regex(":" + account + "/[^ ]* change callstate from \\w+ to CALL_STATE_ESTABLISHED")))
                << account;
            EXPECT_LT(size_t(found.position(0)), joinedAt) << account << ": the room is joined once both calls run";
        }
        // Invitations go out to both, each to the resource whose call runs.
        for (const std::string account : {"bob", "carol"})
            EXPECT_TRUE(callrig::WaitUntil(
                [&] {
                    return std::regex_search(zumiproc::ReadLog(aliceHome.Log()),
                                             std::regex("ZumiMeetingChat::InviteToMeeting inviting UID\\(\\w+\\):" +
                                                        account + "/\\S+ to meeting"));
                },
                60s))
                << account;
    }

    // bob and carol follow the invitation into that same room (the programs' state shows when
    // one does not: the case ends here).
    for (auto* home : {&bobHome, &carolHome})
        ASSERT_TRUE(callrig::WaitUntil([&] { return JoinedRoom(zumiproc::ReadLog(home->Log())) == joined; }, 60s))
            << zumiproc::LastLinesOf(zumiproc::ReadLog(home->Log()), 120);

    // bob and carol call each other between their room addresses: the server sees the session's
    // offer go to an occupant of the room, naming the sender's own occupant address, and the
    // receiver gets it from that address.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return callrig::EstablishedWith(zumiproc::ReadLog(bobHome.Log()), "carol") >= 1 &&
                   callrig::EstablishedWith(zumiproc::ReadLog(carolHome.Log()), "bob") >= 1;
        },
        90s))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(bobHome.Log()), 150) << "\n---- carol\n"
        << zumiproc::LastLinesOf(zumiproc::ReadLog(carolHome.Log()), 150);
    bool offerBetweenRoomAddresses = false;
    for (const std::string& xml : JingleRecords(rig.prosody(), "test_jingle_sent")) {
        if (xml.find("session-initiate") == std::string::npos) continue;
        const std::string to = AttributeOf(xml, "to"), from = AttributeOf(xml, "from");
        // Between bob and carol only: alice's calls go to the others' own addresses.
        if (from.rfind("alice@", 0) == 0) {
            EXPECT_EQ(to.find(conferenceHost), std::string::npos) << xml;
            continue;
        }
        EXPECT_EQ(to.rfind(room + "/", 0), 0u) << xml;
        EXPECT_EQ(AttributeOf(xml, "initiator").rfind(room + "/", 0), 0u) << xml;
        offerBetweenRoomAddresses = true;
    }
    EXPECT_TRUE(offerBetweenRoomAddresses) << rig.prosody().Log();
    bool deliveredFromTheRoom = false;
    for (const std::string& xml : JingleRecords(rig.prosody(), "test_jingle_delivered"))
        if (xml.find("session-initiate") != std::string::npos && AttributeOf(xml, "from").rfind(room + "/", 0) == 0)
            deliveredFromTheRoom = true;
    EXPECT_TRUE(deliveredFromTheRoom);

    // Each zumi shows a remote window of each of the other two.
    for (auto [home, others] : std::vector<std::pair<zumiproc::Home*, std::vector<std::string>>>{
             {&aliceHome, {"bob", "carol"}}, {&bobHome, {"alice", "carol"}}, {&carolHome, {"alice", "bob"}}})
        EXPECT_TRUE(callrig::WaitUntil(
            [&, &home = home, &others = others] { return ShowsRemotes(zumiproc::ReadLog(home->Log()), others); }, 60s))
            << LastWindowsLine(zumiproc::ReadLog(home->Log()));

    // A stranger in the room invites bob: bob's zumi logs why it does nothing.
    {
        xmpprig::XmppTestClient dave(rig.prosody(), "dave", "desk", 30s);
        dave.SendXml("<presence to='" + room + "/dave'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        ASSERT_TRUE(dave.WaitFor([&](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("from") == room + "/dave";
        }, 60s));
        dave.SendXml("<message to='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='bob@" +
                     domain + "'><reason>{}</reason></invite></x></message>");
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(
                    zumiproc::ReadLog(bobHome.Log()),
                    std::regex("MUC handle invite: ignoring because inviter is not among accepted or outgoing calls\\. "
                               "UID\\(\\w+\\):dave/desk "));
            },
            60s))
            << zumiproc::LastLinesOf(zumiproc::ReadLog(bobHome.Log()), 60);
        EXPECT_EQ(JoinedRoom(zumiproc::ReadLog(bobHome.Log())), joined);
    }

    // Carol quits: alice and bob stay in their call and in the room.
    callrig::Quit(*carol);
    for (auto [home, other] : std::vector<std::pair<zumiproc::Home*, std::string>>{{&aliceHome, "bob"}, {&bobHome, "alice"}})
        EXPECT_TRUE(callrig::WaitUntil(
            [&, &home = home, &other = other] {
                const std::string line = LastWindowsLine(zumiproc::ReadLog(home->Log()));
                return line.find(" remote " + other + " feed") != std::string::npos &&
                       line.find(" remote carol feed") == std::string::npos;
            },
            60s))
            << LastWindowsLine(zumiproc::ReadLog(home->Log()));
    for (auto* home : {&aliceHome, &bobHome}) {
        const std::string log = zumiproc::ReadLog(home->Log());
        EXPECT_EQ(log.find("[ZumiMeetingChat] leaving meeting because no more active calls"), std::string::npos);
        EXPECT_EQ(log.find("[ZumiMeeting] leave meeting"), std::string::npos);
    }
    EXPECT_EQ(callrig::CountMatches(zumiproc::ReadLog(aliceHome.Log()),
                                    std::regex(":bob/[^ ]* change callstate from CALL_STATE_ESTABLISHED")),
              0u);
    callrig::Quit(*alice);
    callrig::Quit(*bob);
}

}  // namespace
