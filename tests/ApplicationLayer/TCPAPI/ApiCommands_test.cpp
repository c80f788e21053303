// The command handlers over stand-ins for the services they drive: each command's checks,
// what it hands on and its replies; a command whose service is missing never answers success.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/ApiStream.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIConnection.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "ApplicationLayer/TCPAPI/ZumiApiManager.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"

namespace {

using zumi_test::ApiStream;

// What the stand-in services were asked to do, one line per call.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<std::string> meeting = {"alice", "Bob"};
    bool ready = true, kickAllowed = true, inMeeting = true;
    std::set<std::string> contacts, groups;
    // The recent chats' group chats; none at all while the message archive does not run.
    std::optional<std::set<std::string>> recentRooms = std::set<std::string>{"team"};
};

class ApiCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        connection_ = std::make_shared<ZumiAPIConnection>(pair[0]);
        client_ = std::make_unique<ApiStream>(pair[1]);
        processor_ = std::make_unique<ZumiAPIMessageProcessor>(connection_);
        saved_ = ZumiApiServices::Get();
        ZumiApiServices::Set(Fakes());
        ZumiRuntimeSettings::Instance().userName = "alice";
        ZumiRuntimeSettings::Instance().enableTcpApi = true;
    }
    void TearDown() override {
        ZumiApiServices::Set(saved_);
        ZumiRuntimeSettings::Instance().userName = "";
        ZumiRuntimeSettings::Instance().enableTcpApi = false;
    }
    ZumiApiServices Fakes() {
        Recorder* r = &rec_;
        ZumiApiServices s;
        s.welcomeRunning = [] { return true; };
        s.readyForLogin = [r] { return r->ready; };
        s.startLogin = [r](const std::string& u, const std::string& p, bool stay) {
            r->calls.push_back("login " + u + " " + p + (stay ? " stay" : ""));
        };
        s.restoreWelcome = [r] { r->calls.push_back("restore welcome"); };
        s.logout = [r] { r->calls.push_back("logout"); };
        s.showMainWindow = [r](bool reduced) { r->calls.push_back(reduced ? "reduced" : "main window"); };
        s.callUser = [r](const std::string& a) { r->calls.push_back("call " + a); };
        s.callTargets = [r](const std::string& t) { r->calls.push_back("targets " + t); };
        s.hangUpUser = [r](const std::string& a) { r->calls.push_back("hang up " + a); };
        s.isInMeeting = [r] { return r->inMeeting; };
        s.meetingAccounts = [r] { return r->meeting; };
        s.leaveMeeting = [r] { r->calls.push_back("leave"); };
        s.removeMeetingUser = [r](const std::string& a) {
            r->calls.push_back("kick " + a);
            return r->kickAllowed;
        };
        s.sendChat = [r](const std::string& a, const std::string& t) { r->calls.push_back("chat " + a + " " + t); };
        s.openChat = [r](const std::string& a) { r->calls.push_back("open " + a); };
        s.setStatus = [r](int code) { r->calls.push_back("status " + std::to_string(code)); };
        s.addGroup = [r](const std::string& g) { r->groups.insert(g); };
        s.removeGroup = [r](const std::string& g) { r->groups.erase(g); };
        s.hasGroup = [r](const std::string& g) { return r->groups.count(g) > 0; };
        s.addContact = [r](const std::string& a, const std::string& g) {
            r->contacts.insert(a);
            r->calls.push_back("add " + a + " to " + g);
        };
        s.removeContact = [r](const std::string& a) { r->contacts.erase(a); };
        s.hasContact = [r](const std::string& a) { return r->contacts.count(a) > 0; };
        s.isGroupChatInRecentChats = [r](const std::string& room) -> std::optional<bool> {
            if (!r->recentRooms) return std::nullopt;
            return r->recentRooms->count(room) > 0;
        };
        s.removeRecentChat = [r](const std::string& room) {
            r->recentRooms->erase(room);
            r->calls.push_back("archive " + room);
        };
        s.getVCard = [](const std::string& user, ZumiApiServices::VCardAnswer answer) {
            answer(user != "nobody", user, "");
            return true;
        };
        s.presenceQuery = [](const std::string& user, ZumiApiServices::PresenceAnswer answer) {
            answer(user, 4);
            return true;
        };
        return s;
    }
    std::vector<Json::Value> Run(const std::string& text) {
        receiver_.Feed(text, *processor_);
        return client_->Available();
    }

    Recorder rec_;
    ZumiApiServices saved_;
    std::shared_ptr<ZumiAPIConnection> connection_;
    std::unique_ptr<ApiStream> client_;
    std::unique_ptr<ZumiAPIMessageProcessor> processor_;
    ZumiApiReceiver receiver_;
};

struct CommandCase {
    const char* name;
    std::string message;
    std::vector<std::string> errors;  // the error replies, in order, before the last reply
    const char* last;                 // the last reply's error; null: success
    std::vector<std::string> calls;   // what reached the services
};

TEST_F(ApiCommandsTest, CommandTable) {
    const std::string text1024(1024, 'x'), text1025(1025, 'x');
    const std::vector<CommandCase> cases = {
        {"send text without a target", R"({"type":"command","command":"send text","text":"hi"})", {},
         "Missing parameter 'target'.", {}},
        {"send text of 1024 bytes",
         R"({"type":"command","command":"send text","target":"bob","text":")" + text1024 + "\"}", {}, nullptr,
         {"chat bob " + text1024}},
        {"send text of 1025 bytes to oneself",
         R"({"type":"command","command":"send text","target":"alice","text":")" + text1025 + "\"}", {},
         "Message is too long.", {}},
        {"send text to oneself", R"({"type":"command","command":"send text","target":"alice","text":"x"})", {},
         "Cannot send message to self.", {}},
        {"call with an empty target", R"({"type":"command","command":"call","target":""})", {},
         "Missing parameter 'target'.", {}},
        {"call", R"({"type":"command","command":"call","target":"bob"})", {}, nullptr, {"call bob"}},
        {"login while signed in", R"({"type":"command","command":"login","username":"a","password":"b"})", {},
         "Client already logged in.", {}},
        {"hangup in another case, two users", R"({"type":"command","command":"hangup","target":"BOB"})", {},
         nullptr, {"leave"}},
        {"hangup of a stranger", R"({"type":"command","command":"hangup","target":"carol"})", {},
         "Not in a call with this user.", {}},
        {"add two users to the meeting",
         R"({"type":"command","command":"add user to meeting","target":["bob","carol"]})", {}, nullptr,
         {"call bob", "call carol"}},
        {"add no users to the meeting", R"({"type":"command","command":"add user to meeting","target":[]})", {},
         "Invalid target(s).", {}},
        {"open chat with a number", R"({"type":"command","command":"open chat","target":5})", {},
         "Missing parameter 'target'.", {}},
        {"change status to Away", R"({"type":"command","command":"change status","status":"Away"})", {},
         "Invalid status type for change status command", {}},
        {"change status to Busy", R"({"type":"command","command":"change status","status":"Busy"})", {}, nullptr,
         {"status 7"}},
        {"share desktop given as a text", R"({"type":"command","command":"share desktop","share":"true"})", {},
         "Missing parameter 'share'.", {}},
        {"share desktop off without the service",
         R"({"type":"command","command":"share desktop","share":false})", {},
         "This command is not available at this point.", {}},
        {"get stats without the sampler", R"({"type":"command","command":"get stats"})", {},
         "Statistics not available at this point.", {}},
        {"set audio with an unknown quality",
         R"({"type":"command","command":"set audio","quality":"mid","mute":true})", {},
         "Parameter 'quality' has unrecognized value.", {}},
        {"set video with fps 30 and nothing else", R"({"type":"command","command":"set video","fps":"30"})",
         {"Parameter 'fps' contained unrecognized value."}, "Missing parameter 'mute', 'resolution' or 'fps'.", {}},
        {"show dialog without a dialog", R"({"type":"command","command":"show dialog"})", {},
         "Parameter 'dialog' has unrecognized value.", {}},
        {"show dialog empty", R"({"type":"command","command":"show dialog","dialog":""})", {},
         "Missing parameter 'dialog'.", {}},
        {"start window for a list of users",
         R"({"type":"command","command":"start window","target":"bob&tel:123"})", {}, nullptr,
         {"main window", "targets bob&tel:123"}},
        {"start window for oneself, reduced",
         R"({"type":"command","command":"start window","target":"alice","no addressbook":true})", {}, nullptr,
         {"reduced"}},
        {"accept without a ticket", R"({"type":"command","command":"accept","target":"bob"})", {},
         "No (valid) ticket supplied.", {}},
        {"accept an unknown ticket", R"({"type":"command","command":"accept","ticket":"999999","target":"bob"})",
         {}, "Invalid ticket.", {}},
        {"decline an unknown ticket", R"({"type":"command","command":"decline","ticket":999999,"target":"bob"})",
         {}, nullptr, {}},
        {"add group", R"({"type":"command","command":"add group to ab","group":"Team"})", {}, nullptr, {}},
        {"add group without a name", R"({"type":"command","command":"add group to ab"})", {},
         "Group name not specified for add group command", {}},
        {"add user without a group",
         R"({"type":"command","command":"add user to ab","target":"carol"})", {}, nullptr,
         {"add carol to New Contacts"}},
        {"archive a group chat of the recent chats",
         R"({"type":"command","command":"archive group chat","group chat id":"team"})", {}, nullptr,
         {"archive team"}},
        {"archive it again", R"({"type":"command","command":"archive group chat","group chat id":"team"})", {},
         "Group chat does not exist in recent chat.", {}},
        {"archive a group chat never listed",
         R"({"type":"command","command":"archive group chat","group chat id":"other"})", {},
         "Group chat does not exist in recent chat.", {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.calls.clear();
        const std::vector<Json::Value> replies = Run(c.message);
        ASSERT_EQ(replies.size(), c.errors.size() + 1) << client_->Raw();
        for (size_t i = 0; i < c.errors.size(); ++i) EXPECT_EQ(replies[i]["error"], c.errors[i]);
        const Json::Value& last = replies.back();
        EXPECT_EQ(last["type"], "response");
        if (c.last) {
            EXPECT_EQ(last["success"], false);
            EXPECT_EQ(last["error"], c.last);
        } else {
            EXPECT_EQ(last["success"], true) << last.toStyledString();
        }
        EXPECT_EQ(rec_.calls, c.calls);
    }
}

// Without the message archive no group chat is archived, listed or not.
TEST_F(ApiCommandsTest, ArchivingAGroupChatNeedsTheMessageArchive) {
    rec_.recentRooms.reset();
    const std::vector<Json::Value> replies =
        Run(R"({"type":"command","command":"archive group chat","group chat id":"team"})");
    ASSERT_EQ(replies.size(), 1u) << client_->Raw();
    EXPECT_EQ(replies[0]["success"], false);
    EXPECT_EQ(replies[0]["error"], "Message archive service not started");
    EXPECT_TRUE(rec_.calls.empty());
}

// The device, window, sharing and crash commands over stand-ins of the program's services.
TEST_F(ApiCommandsTest, DeviceWindowShareAndCrashCommands) {
    Recorder* r = &rec_;
    bool desktopShared = false;
    ZumiApiServices s = Fakes();
    s.desktopShared = [&desktopShared] { return desktopShared; };
    s.startDesktopShare = [r] { r->calls.push_back("share desktop"); return std::string(); };
    s.stopDesktopShare = [r] { r->calls.push_back("stop desktop"); };
    s.setCameraFps = [r](int fps) { r->calls.push_back("fps " + std::to_string(fps)); };
    s.setCameraResolution = [r](int q) { r->calls.push_back("resolution " + std::to_string(q)); };
    s.muteVideo = [r](bool mute) { r->calls.push_back(mute ? "video muted" : "video on"); };
    s.openAvSetup = [r] { r->calls.push_back("av setup"); };
    s.openAvSettings = [r] { r->calls.push_back("av settings"); };
    s.openCameraSettings = [r] { r->calls.push_back("camera settings"); };
    s.placeVideoWindows = [r](const std::string& account, const ZumiApiServices::WindowPlacement& p) {
        r->calls.push_back("place " + account + " " + std::to_string(p.show) + " " + std::to_string(p.x) + "," +
                           std::to_string(p.y) + " " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                           " " + std::to_string(p.topmost));
        return account == "alice";
    };
    s.forceCrash = [r] { r->calls.push_back("crash"); };
    ZumiApiServices::Set(s);
    struct Case {
        const char* name;
        bool shared;
        std::string message;
        std::vector<std::string> errors;
        const char* last;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"share while not shared", false, R"({"type":"command","command":"share desktop","share":true})", {}, nullptr,
         {"share desktop"}},
        {"share while shared", true, R"({"type":"command","command":"share desktop","share":true})", {},
         "Desktop already shared.", {}},
        {"stop while shared", true, R"({"type":"command","command":"share desktop","share":false})", {}, nullptr,
         {"stop desktop"}},
        {"stop while not shared starts nothing", false,
         R"({"type":"command","command":"share desktop","share":false})", {}, nullptr, {}},
        {"fps 29", false, R"({"type":"command","command":"set video","fps":"29"})", {}, nullptr, {"fps 29"}},
        {"fps low and resolution hd", false,
         R"({"type":"command","command":"set video","fps":"low","resolution":"hd"})", {}, nullptr,
         {"fps 1", "resolution 3"}},
        {"fps 05", false, R"({"type":"command","command":"set video","fps":"05"})",
         {"Parameter 'fps' contained unrecognized value."}, "Missing parameter 'mute', 'resolution' or 'fps'.", {}},
        {"fps text with mute", false, R"({"type":"command","command":"set video","fps":"fast","mute":true})",
         {"Parameter 'fps' contained unrecognized value."}, nullptr, {"video muted"}},
        {"an unknown resolution, then adaptive fps", false,
         R"({"type":"command","command":"set video","fps":"adaptive","resolution":"4k"})",
         {"Parameter 'resolution' contained unrecognized value."}, nullptr, {"fps 15"}},
        {"dialog video", false, R"({"type":"command","command":"show dialog","dialog":"video"})", {}, nullptr,
         {"camera settings"}},
        {"dialog audio", false, R"({"type":"command","command":"show dialog","dialog":"audio"})", {}, nullptr,
         {"av settings"}},
        {"dialog camera select", false, R"({"type":"command","command":"show dialog","dialog":"camera select"})", {},
         nullptr, {"av settings"}},
        {"dialog aux camera", false, R"({"type":"command","command":"show dialog","dialog":"aux_camera"})", {},
         nullptr, {}},
        {"hide the own windows", false, R"({"type":"command","command":"display window","target":"alice","show":0})",
         {}, nullptr, {"place alice 0 -1,-1 -1x-1 -1"}},
        {"place the own windows", false,
         R"({"type":"command","command":"display window","target":"alice","xcoord":"10","ycoord":20,"width":640,)"
         R"("height":480,"topmost":1})",
         {}, nullptr, {"place alice -1 10,20 640x480 1"}},
        {"windows of nobody", false, R"({"type":"command","command":"display window","target":"zed","show":1})", {},
         "Couldn't find userID or GUI handle.", {"place zed 1 -1,-1 -1x-1 -1"}},
        {"start record", false, R"({"type":"command","command":"start record"})", {},
         "This command is not available at this point.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.calls.clear();
        desktopShared = c.shared;
        const std::vector<Json::Value> replies = Run(c.message);
        ASSERT_EQ(replies.size(), c.errors.size() + 1) << client_->Raw();
        for (size_t i = 0; i < c.errors.size(); ++i) EXPECT_EQ(replies[i]["error"], c.errors[i]);
        if (c.last)
            EXPECT_EQ(replies.back()["error"], c.last);
        else
            EXPECT_EQ(replies.back()["success"], true) << replies.back().toStyledString();
        EXPECT_EQ(rec_.calls, c.calls);
    }
    // The reply goes out before the crash.
    rec_.calls.clear();
    const auto replies = Run(R"({"type":"command","command":"force crash"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["command"], "Crashing now.");
    EXPECT_EQ(replies[0]["success"], true);
    EXPECT_EQ(rec_.calls, std::vector<std::string>{"crash"});
}

TEST_F(ApiCommandsTest, LoginChecksComeInOrderAndStartTheWelcomeMachine) {
    ZumiRuntimeSettings::Instance().userName = "";
    auto replies = Run(R"({"type":"command","command":"login","username":"","password":""})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"], "No Username specified, please specify an username.");
    replies = Run(R"({"type":"command","command":"login","username":"bob","password":"pw","staysignedin":"yes"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"], "Unable to parse JSON");
    EXPECT_EQ(replies[0]["errorData"], "Value is not convertible to bool.");
    rec_.ready = false;
    replies = Run(R"({"type":"command","command":"login","username":"bob","password":"pw"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"], "Unable to login: Not ready yet.");
    EXPECT_TRUE(rec_.calls.empty());
    rec_.ready = true;
    replies = Run(R"({"type":"command","command":"login","username":"bob","password":"pw","staysignedin":1})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["success"], true);
    EXPECT_EQ(rec_.calls, std::vector<std::string>{"login bob pw stay"});
}

// A command has one answer: without moderator rights the refusal alone, naming each user it
// could not remove; a moderator's removal (the control) is answered with success alone.
TEST_F(ApiCommandsTest, RemovingUsersIsAnsweredOnceWithTheRefusalOrTheSuccess) {
    const struct {
        const char* name;
        bool kickAllowed;
        const char* target;
        const char* error;  // null: success
        std::vector<std::string> asked;
    } cases[] = {
        {"no moderator, one user", false, R"("bob")", "No moderator rights to kick user. bob", {"kick Bob"}},
        {"no moderator, two users", false, R"(["bob","carol"])", "No moderator rights to kick user. bob, carol",
         {"kick Bob", "kick carol"}},
        {"no moderator, a user not in the meeting", false, R"(["zed"])", nullptr, {}},
        {"moderator", true, R"(["bob","carol"])", nullptr, {"kick Bob", "kick carol"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.calls.clear();
        rec_.kickAllowed = c.kickAllowed;
        rec_.meeting = {"alice", "Bob", "carol"};
        const auto replies =
            Run(std::string(R"({"type":"command","command":"remove user from meeting","target":)") + c.target + "}");
        ASSERT_EQ(replies.size(), 1u) << client_->Raw();
        EXPECT_EQ(replies[0]["command"], "remove user from meeting");
        if (c.error) {
            EXPECT_EQ(replies[0]["success"], false);
            EXPECT_EQ(replies[0]["error"], c.error);
        } else {
            EXPECT_EQ(replies[0]["success"], true);
        }
        // Nothing of it comes late: the next answer on the connection is the next command's.
        const auto next = Run(R"({"type":"command","command":"leave meeting"})");
        ASSERT_EQ(next.size(), 1u) << client_->Raw();
        EXPECT_EQ(next[0]["command"], "leave meeting");
        std::vector<std::string> kicks;
        for (const auto& call : rec_.calls)
            if (call.rfind("kick ", 0) == 0) kicks.push_back(call);
        EXPECT_EQ(kicks, c.asked);
    }
}

TEST_F(ApiCommandsTest, ATicketIsAnsweredWithTheWholeCommandAndANegativeOneIsRefused) {
    const int32_t ticket = ZumiApiManager::RegisterTicket(Json::Value("bob"));
    auto waiter = std::async(std::launch::async, [ticket] {
        Json::Value answer;
        const bool answered = ZumiApiManager::WaitTicketAnswer(ticket, answer);
        return std::make_pair(answered, answer);
    });
    auto replies = Run(R"({"type":"command","command":"accept","ticket":")" + std::to_string(ticket) +
                       R"(","target":"Bob"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["success"], true);
    const auto [answered, answer] = waiter.get();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer["command"], "accept");
    EXPECT_EQ(answer["target"], "Bob");

    replies = Run(R"({"type":"command","command":"accept","ticket":-5,"target":"bob"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"], "Unable to parse JSON");
    EXPECT_NE(replies[0]["errorData"].asString().find("-5"), std::string::npos) << replies[0]["errorData"];
}

TEST_F(ApiCommandsTest, UserStatusComesFromTheDirectory) {
    auto replies = Run(R"({"type":"command","command":"get user status","target":"bob"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["status"], "In a call");
    EXPECT_EQ(replies[0]["target"], "bob");
    replies = Run(R"({"type":"command","command":"get user status","target":"nobody"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["status"], "Not registered");
}

// A print document is only a regular file inside the print folder, never a link out of it.
TEST_F(ApiCommandsTest, PrintDocumentsAreFilesOfThePrintFolderOnly) {
    char base[] = "/tmp/zumi-print-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string folder = std::string(base) + "/print", outside = std::string(base) + "/secret.pdf";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/doc.pdf") << "x";
    std::ofstream(outside) << "x";
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/link.pdf").c_str()), 0);
    ZumiApiSetPrintFolder(folder);
    struct Case {
        std::string path;
        const char* error;
    };
    const std::vector<Case> cases = {
        {folder + "/doc.pdf", "This command is not available at this point."},
        {folder + "/link.pdf", "File does not exist."},
        {outside, "File does not exist."},
        {folder + "/../secret.pdf", "File does not exist."},
        {folder, "File does not exist."},
        {folder + "/missing.pdf", "File does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Json::Value message(Json::objectValue);
        message["type"] = "command";
        message["command"] = "new print document";
        message["documentPath"] = c.path;
        const auto replies = Run(ZumiAPIMessageProcessor::Serialise(message));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["error"], c.error);
    }
    ZumiApiSetPrintFolder("");
    std::system(("rm -rf " + std::string(base)).c_str());
}

TEST(ApiPrintDocuments, TheNewNameIsTheCleanTargetTheMinuteAndTheNumber) {
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 31;
    when.tm_hour = 9;
    when.tm_min = 5;
    EXPECT_EQ(PrintDocumentFileName("a/b c", when, 1, ".pdf"), "ab_c_20240131_0905_1.pdf");
    EXPECT_EQ(PrintDocumentFileName("x\\y;\xc3\xa9", when, 12, ""), "xy____20240131_0905_12");
}

// With a visit served, the document is renamed beside itself and the new file is uploaded;
// without one it is left as it was.
TEST_F(ApiCommandsTest, APrintDocumentOfAVisitIsRenamedAndUploaded) {
    char base[] = "/tmp/zumi-print-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string folder = base;
    ZumiApiSetPrintFolder(folder);
    bool visit = false;
    Json::Value metadata;
    metadata["target"]["id"] = "p/1 2";
    std::vector<std::string> uploads;
    ZumiApiServices s = Fakes();
    s.currentVisit = [&](Json::Value& out) {
        if (visit) out = metadata;
        return visit;
    };
    s.uploadToVisit = [&](const std::string& path, const Json::Value& m) {
        EXPECT_EQ(m["target"]["id"], "p/1 2");
        uploads.push_back(path);
    };
    ZumiApiServices::Set(s);
    auto print = [&](const std::string& path) {
        Json::Value message(Json::objectValue);
        message["type"] = "command";
        message["command"] = "new print document";
        message["documentPath"] = path;
        return Run(ZumiAPIMessageProcessor::Serialise(message));
    };
    std::ofstream(folder + "/doc.pdf") << "x";
    auto replies = print(folder + "/doc.pdf");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["success"], true);
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(access((folder + "/doc.pdf").c_str(), F_OK), 0);

    visit = true;
    replies = print(folder + "/doc.pdf");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["success"], true);
    ASSERT_EQ(uploads.size(), 1u);
    const std::string renamed = uploads[0];
    EXPECT_EQ(renamed.rfind(folder + "/p1_2_", 0), 0u) << renamed;
    EXPECT_EQ(renamed.substr(renamed.size() - 4), ".pdf");
    EXPECT_NE(access(renamed.c_str(), F_OK), -1);
    EXPECT_EQ(access((folder + "/doc.pdf").c_str(), F_OK), -1);
    ZumiApiSetPrintFolder("");
    std::system(("rm -rf " + folder).c_str());
}

TEST_F(ApiCommandsTest, StatusWaitEndsAtShutdown) {
    ZumiRuntimeSettings::Instance().userName = "";
    rec_.ready = false;
    auto status = std::async(std::launch::async, [this] { return processor_->NotifyZumiStatus(); });
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gApplicationQuitting = true;
    const bool ended = status.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gApplicationQuitting = false;
    ASSERT_TRUE(ended);
    const auto sent = client_->Available();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["logged in"], false);
    EXPECT_EQ(sent[0]["ready for login"], false);
}

TEST(ApiNames, StatusAndReasonTables) {
    EXPECT_EQ(ZumiAPIMessageProcessor::GetStatusText(6), "");
    EXPECT_EQ(ZumiAPIMessageProcessor::GetStatusText(9), "");
    EXPECT_EQ(ZumiAPIMessageProcessor::GetStatusText(8), "Unregistered");
    EXPECT_EQ(ZumiAPIMessageProcessor::GetStatusCode("In a call"), 200);
    EXPECT_EQ(ZumiAPIMessageProcessor::GetStatusCode("Hide"), 5);
    EXPECT_EQ(ZumiAPIMessageProcessor::GetStatusCode(""), 200);
    EXPECT_EQ(ZumiAPIMessageProcessor::PresenceStatusName(4), "In a call");
    EXPECT_EQ(ZumiAPIMessageProcessor::PresenceStatusName(11), "Not defined");
    EXPECT_EQ(ZumiAPIMessageProcessor::PresenceStatusName(199), "Not defined");
    EXPECT_EQ(ZumiAPIMessageProcessor::CallEndReason(7), "Other party hung up");
    EXPECT_EQ(ZumiAPIMessageProcessor::CallEndReason(8), "missed call");
    EXPECT_EQ(ZumiAPIMessageProcessor::CallEndReason(10), "connection failed");
    EXPECT_EQ(ZumiAPIMessageProcessor::CallEndReason(0), "");
}

}  // namespace
