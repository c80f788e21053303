// The call-test station through the real programs: alice's zumi runs with "-calltester" and a
// scripted stand-in of the media player (tests/helpers/test_media_player.cpp) named by her
// install values; bob's zumi calls her from her chat. The station takes the call without a
// ring, has the player show the introduction, records bob (the test build's recorder) while
// the player's position passes 12.5 s until its "STOP", plays the recording back for at most
// 12 s and hangs up. Without a player it gives up after five tries and quits; when bob hangs
// up during the introduction it stops the player and ends that one process, by its id only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct PlayerRequest {
    long pid = 0;
    long ms = 0;
    std::string path;
};

// The requests a player folder's stand-ins logged, in order.
std::vector<PlayerRequest> PlayerRequests(const std::string& folder) {
    std::vector<PlayerRequest> out;
    std::istringstream lines(ReadFile(folder + "/requests.log"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        PlayerRequest r;
        if (fields >> r.pid >> r.ms) {
            std::getline(fields >> std::ws, r.path);
            out.push_back(r);
        }
    }
    return out;
}

// The first request at or after `from` whose path starts with `prefix`; -1 when none.
int FindRequest(const std::vector<PlayerRequest>& requests, const std::string& prefix, int from = 0) {
    for (int i = std::max(from, 0); i < int(requests.size()); ++i)
        if (requests[i].path.rfind(prefix, 0) == 0) return i;
    return -1;
}

// A loopback port held for the whole test for a stand-in player that starts much later: bound,
// never listening, with SO_REUSEPORT, which the stand-in sets as well. A port that was only
// found free when the test began is taken meanwhile, on a busy machine, by another program's
// bind or as the local port of some outgoing connection, and the stand-in that cannot listen
// fails every request of the station.
class HeldLoopbackPort {
public:
    HeldLoopbackPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~HeldLoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

bool ProcessAlive(long pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

std::string PercentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// alice the station, bob the caller, each with his own camera pattern and sound server.
struct TesterCall {
    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig aliceSound, bobSound;
    std::unique_ptr<xmpprig::ProsodyServer> prosody;
    std::unique_ptr<XmppSignInService> service;
    Home aliceHome, bobHome;
    std::unique_ptr<Child> aliceZumi, bobZumi;
    std::string playerFolder;
    HeldLoopbackPort heldPort;
    int playerPort = 0;

    std::string AliceLog() const { return ReadLog(aliceHome.Log()); }
    std::string BobLog() const { return ReadLog(bobHome.Log()); }
    std::string BobWindows() const { return NewestLineWith(BobLog(), "Video windows:"); }
    std::string BobCalls() const { return NewestLineWith(BobLog(), "Call windows:"); }
    std::vector<PlayerRequest> Requests() const { return PlayerRequests(playerFolder); }
    // The requests the stand-in logged and what it wrote when it could not serve, for a
    // failure's message.
    std::string PlayerLog() const { return "\n===== player =====\n" + ReadFile(playerFolder + "/requests.log"); }

    // `program`: the player the station is told of; `conf`: the stand-in's script.
    void Start(const std::string& program, const std::string& conf, bool recorder = true) {
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        ASSERT_TRUE(CallWindowsSound(aliceSound, 590)) << aliceSound.Error();
        ASSERT_TRUE(CallWindowsSound(bobSound, 660)) << bobSound.Error();
        prosody = std::make_unique<xmpprig::ProsodyServer>(xmpprig::ProsodyOptions{
            .accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}, {"carol", "Carol-Pw-9"}},
            .modules = {"private", "carbons", "test_rosters"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
            // Where carol's meeting room lives.
            .components = {"Component \"conference.localhost\" \"muc\"", "  muc_room_locking = false"}});
        service = std::make_unique<XmppSignInService>(*prosody);

        playerFolder = aliceHome.dir + "/player";
        ::mkdir(playerFolder.c_str(), 0700);
        ASSERT_GT(heldPort.Port(), 0) << "no loopback port to hold";
        playerPort = heldPort.Port();
        std::ofstream(playerFolder + "/player.conf") << "port=" << playerPort << "\n" << conf;

        std::vector<std::string> aliceArgs = CallWindowsArguments(*service, "alice", "Alice-Pw-9");
        aliceArgs.push_back("-calltester");
        std::vector<std::string> aliceEnv = CallWindowsEnvironment(desktop, *service, 71, aliceHome, "smpte", "0,540",
                                                                   &aliceSound,
                                                                   {recorder ? "ZUMI_TEST_CALL_RECORDER=1" : "ZUMI_TEST_NO_RECORDER=1"});
        // Her install values: the camera pattern and where the player is.
        aliceHome.Write("config/zumi/registry.json",
                        R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "smpte"},)"
                        R"("CallTesterPlayerProgram": {"type": "string", "data": ")" + program + R"("},)"
                        R"("CallTesterPlayerFolder": {"type": "string", "data": ")" + playerFolder + R"("},)"
                        R"("CallTesterPlayerAddress": {"type": "string", "data": "http://127.0.0.1:)" +
                            std::to_string(playerPort) + R"(/"}}})");
        aliceZumi = std::make_unique<Child>(aliceHome, aliceArgs, aliceEnv);
        ASSERT_TRUE(WaitForText(aliceHome.Log(), "CallTesterService: armed", 180s)) << AliceLog();

        bobZumi = std::make_unique<Child>(
            bobHome, CallWindowsArguments(*service, "bob", "Bob-Pw-9"),
            CallWindowsEnvironment(desktop, *service, 72, bobHome, "blue", "0,0", &bobSound,
                                   {"ZUMI_TEST_CALL_WINDOWS=alice"}));
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return BobCalls().find(" call button at ") != std::string::npos; },
                                         180s))
            << BobLog();
        ASSERT_TRUE(ClickWhere(display, BobCalls(), " call button at "));
        // The station answers by itself: its window of bob never waits for a click.
        ASSERT_TRUE(WaitForText(aliceHome.Log(), "CallTesterService: takes the call of ", 120s))
            << LastLinesOf(AliceLog(), 80);
    }

    // Every stand-in of this folder that still runs (the station's, if it was left).
    void EndPlayers() {
        for (const PlayerRequest& r : Requests())
            if (ProcessAlive(r.pid)) ::kill(pid_t(r.pid), SIGKILL);
    }
};

TEST(ZumiCallTester, ACallIsTakenRecordedPlayedBackAndEndedByTheStation) {
    TesterCall call;
    // Four seconds of position a second: the introduction reaches 12.5 s after about 3 s and
    // ends at 20 s (5 s); the recording's playback never ends by itself.
    call.Start(ZUMI_TEST_MEDIA_PLAYER, "speed=4\nlength.intro.wmv=20\nexit=1\n");
    if (testing::Test::HasFatalFailure()) return call.EndPlayers();
    const std::string recording = call.aliceHome.dir + "/run/zumi/calltester-recording.mkv";

    // The station hangs up after the playback: bob's call ends without his doing.
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "CallTesterService: playback over", 120s))
        << LastLinesOf(call.AliceLog(), 120) << call.PlayerLog();
    EXPECT_TRUE(WaitForText(call.bobHome.Log(), "Call local media: camera feeds and the local window stopped", 60s))
        << LastLinesOf(call.BobLog(), 60);
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "CallTesterService: player process ", 60s));
    const std::string log = call.AliceLog();
    EXPECT_GE(callrig::EstablishedWith(log, "bob"), 1u) << LastLinesOf(log, 80);

    // The player's requests: the introduction, its position until 12.5 s, its state until
    // "STOP", the recording loaded by its path, its state for 12 s, then stop and exit.
    const std::vector<PlayerRequest> requests = call.Requests();
    std::string seen;
    for (const PlayerRequest& r : requests) seen += std::to_string(r.ms) + " " + r.path + "\n";
    const int intro = FindRequest(requests, "load?file=intro.wmv");
    const int firstPos = FindRequest(requests, "getpos", intro);
    const int firstState = FindRequest(requests, "getstate", intro);
    const int played = FindRequest(requests, "load?file=" + PercentEncoded(recording), intro);
    const int stop = FindRequest(requests, "stop", played);
    const int exit = FindRequest(requests, "exit", stop);
    ASSERT_GE(intro, 0) << seen;
    ASSERT_GT(firstPos, intro) << seen;
    ASSERT_GT(firstState, firstPos) << seen;
    // No state is asked while the introduction runs, no position afterwards.
    EXPECT_EQ(FindRequest(requests, "getpos", firstState), -1) << seen;
    ASSERT_GT(played, firstState) << seen;
    ASSERT_GT(stop, played) << seen;
    ASSERT_GT(exit, stop) << seen;
    // Recording began once the position passed 12.5 s (3.1 s of play at speed 4).
    EXPECT_GE(requests[firstState].ms - requests[intro].ms, 3000) << seen;
    // The introduction said "STOP" at 5 s; the playback was cut at 12 s.
    EXPECT_GE(requests[played].ms - requests[intro].ms, 5000) << seen;
    EXPECT_GE(requests[stop].ms - requests[played].ms, 12000) << seen;
    EXPECT_LT(requests[stop].ms - requests[played].ms, 30000) << seen;
    EXPECT_EQ(FindRequest(requests, "load?file=failure.wmv"), -1) << seen;

    // bob's volume: 0 from the connection until the recording, 30 while it runs, 0 again
    // after; his recording was made for his account into the station's private folder.
    const size_t recordingStarts = log.find("Test recorder: recording bob into " + recording);
    const size_t recordingStops = log.find("Test recorder: stopped, wrote " + recording);
    ASSERT_NE(recordingStarts, std::string::npos) << LastLinesOf(log, 120);
    ASSERT_NE(recordingStops, std::string::npos) << LastLinesOf(log, 120);
    // Each value the audio service applied to bob, in log order, repeats folded.
    std::vector<int> volumes;
    size_t firstUnity = std::string::npos;
    const std::regex applied(R"(ZumiAudioService::SetVolume [^\n]*bob[^\n]* volume (\d+) gain)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), applied); it != std::sregex_iterator(); ++it) {
        const int volume = std::stoi((*it)[1].str());
        if (volume == 30 && firstUnity == std::string::npos) firstUnity = size_t(it->position());
        if (volumes.empty() || volumes.back() != volume) volumes.push_back(volume);
    }
    EXPECT_EQ(volumes, (std::vector<int>{0, 30, 0})) << LastLinesOf(log, 150);
    EXPECT_GT(firstUnity, recordingStarts);
    // The recording goes with the test; the folder it was in is the private one.
    EXPECT_FALSE(fs::exists(recording));
    struct stat folder {};
    ASSERT_EQ(::stat((call.aliceHome.dir + "/run/zumi").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The player the station started has ended.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !ProcessAlive(requests[intro].pid); }, 30s));

    StopCallWindowsZumis({call.aliceZumi.get(), call.bobZumi.get()});
    call.EndPlayers();
}

TEST(ZumiCallTester, WithoutARecorderTheFailureVideoPlaysInPlaceOfTheRecording) {
    TesterCall call;
    call.Start(ZUMI_TEST_MEDIA_PLAYER, "speed=4\nlength.intro.wmv=20\nlength.failure.wmv=2\nexit=1\n", false);
    if (testing::Test::HasFatalFailure()) return call.EndPlayers();
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "CallTesterService: playback over (STOP)", 120s))
        << LastLinesOf(call.AliceLog(), 120) << call.PlayerLog();
    EXPECT_TRUE(WaitForText(call.bobHome.Log(), "Call local media: camera feeds and the local window stopped", 60s));
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "CallTesterService: player process ", 60s));
    const std::vector<PlayerRequest> requests = call.Requests();
    std::string seen;
    for (const PlayerRequest& r : requests) seen += std::to_string(r.ms) + " " + r.path + "\n";
    const int state = FindRequest(requests, "getstate", FindRequest(requests, "load?file=intro.wmv"));
    const int failure = FindRequest(requests, "load?file=failure.wmv", state);
    ASSERT_GT(state, 0) << seen;
    ASSERT_GT(failure, state) << seen;
    // The failure video's own end ("STOP" after 0.5 s), not the 12 s cap, ended the test.
    const int stop = FindRequest(requests, "stop", failure);
    ASSERT_GT(stop, failure) << seen;
    EXPECT_LT(requests[stop].ms - requests[failure].ms, 10000) << seen;
    EXPECT_EQ(FindRequest(requests, "load?file=%2F"), -1) << seen;
    EXPECT_NE(call.AliceLog().find("ZumiRecordingService::StartClientByAccount: not in this build"), std::string::npos);
    StopCallWindowsZumis({call.aliceZumi.get(), call.bobZumi.get()});
    call.EndPlayers();
}

TEST(ZumiCallTester, WithoutAPlayerTheStationTriesFiveTimesLogsWhyAndQuits) {
    TesterCall call;
    call.Start(call.aliceHome.dir + "/no-such-player", "");
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "StateMachineUpdate fatal error: MediaplayerPlay intro_video failed",
                            120s))
        << LastLinesOf(call.AliceLog(), 80);
    const int status = call.aliceZumi->Wait(120s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << call.aliceZumi->Stderr();
    const std::string log = call.AliceLog();
    EXPECT_NE(log.find("CallTesterService: cannot start the player " + call.aliceHome.dir + "/no-such-player"),
              std::string::npos);
    EXPECT_EQ(callrig::Count(log, "CallTesterService::MediaplayerPlay: http://127.0.0.1:" +
                                      std::to_string(call.playerPort) + "/load<params_stripped> failed (try "),
              5u)
        << LastLinesOf(log, 80);
    // The station's test calls are recorded: it has stopped before the recording service's
    // own stop ends.
    EXPECT_LT(log.find("ZumiService::StopService2 - Stopping CallTesterService"),
              log.find("ZumiService::StopService2 - Stopping ZumiRecordingService"))
        << LastLinesOf(log, 80);
    StopCallWindowsZumis({call.bobZumi.get()});
}

TEST(ZumiCallTester, ACallerWhoHangsUpDuringTheIntroductionEndsTheTestAndOnlyTheStationsPlayer) {
    TesterCall call;
    // An introduction whose position reaches 12.5 s only after two minutes, and a player
    // that ignores "exit".
    call.Start(ZUMI_TEST_MEDIA_PLAYER, "speed=0.1\nlength.intro.wmv=1000\n");
    if (testing::Test::HasFatalFailure()) return call.EndPlayers();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return FindRequest(call.Requests(), "getpos") >= 0; }, 120s))
        << LastLinesOf(call.AliceLog(), 80);
    const long stationPlayer = call.Requests()[size_t(FindRequest(call.Requests(), "load?file=intro.wmv"))].pid;

    // Another process of the same program, started by someone else.
    const std::string otherFolder = call.aliceHome.dir + "/other-player";
    ::mkdir(otherFolder.c_str(), 0700);
    const HeldLoopbackPort otherPort;
    std::ofstream(otherFolder + "/player.conf") << "port=" << otherPort.Port() << "\n";
    pid_t other = -1;
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, otherFolder.c_str());
        char* argv[] = {const_cast<char*>(ZUMI_TEST_MEDIA_PLAYER), nullptr};
        ASSERT_EQ(posix_spawn(&other, ZUMI_TEST_MEDIA_PLAYER, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // bob ends the call in his window of alice.
    const auto bobWindows = [&] { return call.BobWindows(); };
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(bobWindows(), " remote alice feed 0").find(" end call at ") != std::string::npos; },
        120s))
        << bobWindows();
    EXPECT_TRUE(CallWindowsPress(call.display, *call.bobZumi, bobWindows, " remote alice feed 0", " end call at ",
                                 [&] { return bobWindows().find(" none") != std::string::npos; }))
        << bobWindows();
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "CallTesterService: the call is over", 60s))
        << LastLinesOf(call.AliceLog(), 80);
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(),
                            "CallTesterService: player process " + std::to_string(stationPlayer) + " ended", 60s))
        << LastLinesOf(call.AliceLog(), 80);
    const std::vector<PlayerRequest> requests = call.Requests();
    const int stop = FindRequest(requests, "stop", FindRequest(requests, "getpos"));
    EXPECT_GE(stop, 0);
    EXPECT_GE(FindRequest(requests, "exit", stop), 0);
    EXPECT_EQ(FindRequest(requests, "getstate"), -1) << "no recording began";
    EXPECT_EQ(call.AliceLog().find("Test recorder: recording"), std::string::npos);
    EXPECT_FALSE(ProcessAlive(stationPlayer));
    // The other process of the same program runs on.
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0);
    EXPECT_TRUE(ProcessAlive(other));

    // The station's sign-in turned meetings off: carol's meeting invitation is not taken up.
    // The control: bob's zumi, started without that switch, weighs the same invitation by
    // who sent it.
    {
        const std::string room = "meet_station@conference.localhost";
        xmpprig::XmppTestClient carol(*call.prosody, "carol", "desk");
        carol.SendXml("<presence to='" + room + "/carol'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        ASSERT_TRUE(carol.WaitFor(
            [&](const gloox::Tag& t) { return t.name() == "presence" && t.findAttribute("from") == room + "/carol"; },
            30s));
        for (const char* invitee : {"alice@localhost", "bob@localhost"})
            carol.SendXml("<message to='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" +
                          invitee + "'/></x></message>");
        EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "MUC handle invite: ignoring because meetings are off.", 60s))
            << LastLinesOf(call.AliceLog(), 40);
        EXPECT_TRUE(WaitForText(call.bobHome.Log(),
                                "MUC handle invite: ignoring because inviter is not among accepted or outgoing calls.",
                                60s))
            << LastLinesOf(call.BobLog(), 40);
        EXPECT_EQ(call.BobLog().find("ignoring because meetings are off"), std::string::npos);
    }

    StopCallWindowsZumis({call.aliceZumi.get(), call.bobZumi.get()});
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    call.EndPlayers();
}

}  // namespace
