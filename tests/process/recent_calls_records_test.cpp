// Recent Calls over records another writer left in the account's encrypted database: alice's
// zumi signs in once (the database and its key come into being), quits, and the test writes a
// 75-second call with bob that carried three messages, and a meeting of four of whom two took
// part. Signed in again, Recent Calls shows the call's length and a "(3 messages)" link whose
// hover previews the lines as typed and whose click saves the transcript in the desktop folder,
// a second click under a new name; the meeting lists its four participants and names only the
// two who joined, a name that looks like markup as typed. Pictures go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
#include "process/AccountArchive.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// Meeting event kinds as the history stores them.
constexpr int kJoin = 2, kIncomingAccepted = 3, kOutgoingMissed = 1, kLeave = 5;

std::vector<std::string> Transcripts(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind("zumi-transcript-", 0) == 0) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The point after `marker` in `line` (x,y), or false.
bool At(const std::string& line, const std::string& marker, int& x, int& y) { return PointAfter(line, marker, x, y); }

TEST(RecentCallsRecords, WrittenFromOutsideTheyShowTheirLengthTranscriptAndWhoJoined) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-3"}, {"bob", "b"}, {"carol", "c"}, {"dave", "d"}, {"erin", "e"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {R"(test_rosters = { alice = { bob = "both"; carol = { "both", name = [[{"fn":"<img src=x>"}]] }; )"
                        R"(dave = "both"; erin = "both" } })"}});
    XmppSignInService service(prosody);
    Home home;
    const std::string desk = home.dir + "/Desktop";
    ASSERT_EQ(::mkdir(desk.c_str(), 0700), 0);
    const std::vector<std::string> env =
        desktop.Environment(service, 32, {"ZUMI_TEST_RECENT_CALLS=1", "XDG_DESKTOP_DIR=" + desk});
    const auto quit = [](Child& zumi) {
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    };
    {
        Child first(home, service.Arguments("alice", "Alice-Pw-3"), env);
        ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << ReadLog(home.Log());
        ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready", 60s));
        quit(first);
    }
    xmpprig::XmppTestClient other(prosody, "alice", "tests");
    const std::string key = AccountDatabaseKey(other);
    const std::string file = AccountDatabaseFile(home.dir, "alice");
    ASSERT_FALSE(key.empty());
    ASSERT_FALSE(file.empty());
    const int64_t t0 = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count() - 3'600'000;
    {
        SQLite::Database db(file, SQLite::OPEN_READWRITE);
        ASSERT_EQ(zdb::ApplyCipher(db.getHandle(), "main", DatabaseKey::FromText(key)), 0);
        const auto run = [&](const std::string& sql, const std::vector<std::string>& values) {
            SQLite::Statement s(db, sql);
            for (size_t i = 0; i < values.size(); ++i) s.bind(static_cast<int>(i + 1), values[i]);
            s.exec();
        };
        const auto n = [](int64_t v) { return std::to_string(v); };
        const std::string meeting = "INSERT INTO MeetingHistory (Id, MeetingId, StartTime, EndTime) VALUES (?, ?, ?, ?)";
        const std::string event =
            "INSERT INTO MeetingHistoryParticipantEvent (MeetingHistoryId, ZumiId, EventType, Timestamp) VALUES (?, ?, ?, ?)";
        const std::string message = "INSERT INTO MeetingHistoryMessage (MeetingHistoryId, ZumiId, DisplayName, "
                                    "Timestamp, Message) VALUES (?, ?, ?, ?, ?)";
        // The call: 75 s with bob, three messages.
        run(meeting, {"1", "call-1", n(t0), n(t0 + 75'000)});
        run(event, {"1", "bob", n(kIncomingAccepted), n(t0)});
        run(event, {"1", "bob", n(kLeave), n(t0 + 75'000)});
        run(message, {"1", "bob", "Bob", n(t0 + 1'000), "hello"});
        run(message, {"1", "alice", "Alice", n(t0 + 2'000), "<b>x</b>"});
        run(message, {"1", "bob", "Bob", n(t0 + 3'000), "bye"});
        // The meeting, later: four asked, bob and carol joined.
        run(meeting, {"2", "meeting-2", n(t0 + 600'000), n(t0 + 660'000)});
        run(event, {"2", "bob", n(kJoin), n(t0 + 600'000)});
        run(event, {"2", "carol", n(kJoin), n(t0 + 601'000)});
        run(event, {"2", "dave", n(kOutgoingMissed), n(t0 + 600'000)});
        run(event, {"2", "erin", n(kOutgoingMissed), n(t0 + 600'000)});
    }

    Child zumi(home, service.Arguments("alice", "Alice-Pw-3"), env);
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto recent = [&] { return NewestLineWith(log(), "Recent calls:"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return recent().find(" entry at ") != std::string::npos; }, 180s)) << log();
    // Open the page; the newest row, the meeting, is chosen.
    for (int attempt = 0; attempt < 3 && recent().find("Participants (4)") == std::string::npos; ++attempt) {
        RaiseWindowsOf(display, zumi.Pid());
        ASSERT_TRUE(ClickWhere(display, recent(), " entry at "));
        zumi_test::WaitUntil([&] { return recent().find("Participants (4)") != std::string::npos; }, 10s);
    }
    std::string line = recent();
    ASSERT_NE(line.find("Participants (4)"), std::string::npos) << line << "\n" << LastLinesOf(log(), 60);
    const auto details = [](const std::string& l) {
        const size_t at = l.find("; details \"");
        return at == std::string::npos ? std::string() : l.substr(at + 11, l.find('"', at + 11) - at - 11);
    };
    const std::string meeting = details(line);
    for (const char* joined : {"bob", "<img src=x>"}) EXPECT_NE(meeting.find(joined), std::string::npos) << meeting;
    for (const char* never : {"dave", "erin"}) EXPECT_EQ(meeting.find(never), std::string::npos) << meeting;
    KeepScreenshot(display, "recent-calls-records-meeting.png");

    // The call's row: its length and the messages link.
    const size_t bobRow = line.find("[bob|");
    ASSERT_NE(bobRow, std::string::npos) << line;
    int rx = 0, ry = 0;
    ASSERT_TRUE(At(line.substr(bobRow), "|at ", rx, ry)) << line;
    ASSERT_TRUE(MovePointerTo(display, rx, ry) && ClickPointer(display));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return recent().find("(1 minute 15 seconds)") != std::string::npos; }, 20s))
        << recent();
    line = recent();
    int lx = 0, ly = 0;
    ASSERT_TRUE(At(line, "; link \"(3 messages)\" at ", lx, ly)) << line;
    // Hovering previews the lines, markup as typed.
    ASSERT_TRUE(MovePointerTo(display, lx - 3, ly));
    ASSERT_TRUE(MovePointerTo(display, lx, ly));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return recent().find("; tooltip \"Bob: hello|Alice: <b>x</b>|Bob: bye\"") != std::string::npos; }, 20s))
        << recent();
    KeepScreenshot(display, "recent-calls-records-preview.png");

    // Two clicks: two files, the second under a new name, each readable by the user only.
    for (size_t clicks = 1; clicks <= 2; ++clicks) {
        RaiseWindowsOf(display, zumi.Pid());
        // A click on the row between the two, so the second on the link is not a double click.
        if (clicks == 2) {
            ASSERT_TRUE(MovePointerTo(display, rx, ry) && ClickPointer(display));
        }
        ASSERT_TRUE(MovePointerTo(display, lx, ly) && ClickPointer(display));
        // The file exists from the moment its name is claimed; it is whole once the program
        // says it was saved.
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                const std::string text = log();
                size_t said = 0;
                for (size_t at = text.find("Transcript successfully saved to "); at != std::string::npos;
                     at = text.find("Transcript successfully saved to ", at + 1))
                    ++said;
                return said == clicks && Transcripts(desk).size() == clicks;
            },
            20s))
            << clicks << "\n" << LastLinesOf(log(), 40);
    }
    const std::vector<std::string> saved = Transcripts(desk);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(saved[0].ends_with(" (2).txt") || saved[1].ends_with(" (2).txt")) << saved[0] << "\n" << saved[1];
    for (const std::string& path : saved) {
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        const std::string text = ReadFile(path);
        for (const char* said : {"hello", "<b>x</b>", "bye"}) EXPECT_NE(text.find(said), std::string::npos) << text;
    }
    quit(zumi);
}

}  // namespace
