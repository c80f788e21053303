#pragma once
// A whole conference on one machine for a test: the rig's Prosody (MUC with real addresses, the
// focus component's port, the breakout-rooms and room-metadata test components), the focus and
// bridge stand-in (conference_standin.py) and any number of bot participants (bot.py), all on
// 127.0.0.1. Every process is started here and stopped here by its pid (SIGTERM, then SIGKILL);
// should the test die first, the kernel kills them too (PR_SET_PDEATHSIG).
//
// What the stand-in and each bot saw is read back from their JSON-lines records:
//   confrig::ConferenceRig rig({.accounts = {"alice", "bob"}});
//   rig.AddBot({.user = "alice", .colour = "ff0000", .tone = 440});
//   EXPECT_TRUE(rig.WaitForBot("alice", [](const Json::Value& e) { return e["event"] == "connected"; }));
// Run the tests under `unshare -n` (the suite's main does it): then nothing can leave lo.
#include <fcntl.h>
#include <json/json.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"
#include "xmpp-rig/ProsodyServer.h"

namespace confrig {

inline std::string RigFolder() { return ZUMI_CONFERENCE_RIG_DIR; }

// The rig's bound for one awaited event: a whole conference of Python processes starting on a
// busy two-core machine takes its time; an event that comes is seen at once all the same.
inline constexpr std::chrono::milliseconds kRigWait{60000};

struct RigOptions {
    std::vector<std::string> accounts = {};  // passwords are "<name>pw"
    std::string room = "meeting@conference.localhost";
    bool standIn = true;
    std::vector<std::string> standInArgs = {};
    std::vector<std::string> prosodyModules = {};  // extra modules on the VirtualHost
    std::vector<std::string> hostConfig = {};      // extra lines of the VirtualHost (rosters, say)
    std::vector<std::string> globalConfig = {};    // extra global lines (an HTTP port for a WebSocket, say)
    // The bridge channel on a TLS WebSocket (a certificate of its own test CA, which the bots
    // trust) instead of the data channel.
    bool webSocket = false;
};

struct BotOptions {
    std::string user;
    std::string colour = "ff0000";
    int tone = 440;
    bool silent = false;
    std::string room = {};  // empty: the rig's
    std::vector<std::string> extraArgs = {};
};

// One child process with its stdin as a pipe.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& output) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("conference rig: no pipe");
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("conference rig: fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(fds[0], 0);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        stdin_ = fds[1];
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool Write(const std::string& line) {
        const std::string text = line + "\n";
        return stdin_ >= 0 && ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    bool Running() {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    void Stop() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = zumi_test::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                                std::chrono::milliseconds(3000), std::chrono::milliseconds(5));
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// The events of one JSON-lines record, read as the writer adds them.
class RecordReader {
public:
    explicit RecordReader(std::string path) : path_(std::move(path)) {}
    const std::vector<Json::Value>& Events() {
        const std::string text = zumi_test::ReadWholeLines(path_);
        std::istringstream in(text.substr(std::min(consumed_, text.size())));
        std::string line;
        while (std::getline(in, line)) {
            consumed_ += line.size() + 1;
            Json::Value v;
            std::string errors;
            std::istringstream ls(line);
            Json::CharReaderBuilder builder;
            if (Json::parseFromStream(builder, ls, &v, &errors)) events_.push_back(v);
        }
        return events_;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    size_t consumed_ = 0;
    std::vector<Json::Value> events_;
};

using Match = std::function<bool(const Json::Value&)>;

class ConferenceRig {
public:
    explicit ConferenceRig(RigOptions options) : options_(std::move(options)), dir_("zumi-conference-rig") {
        xmpprig::ProsodyOptions p;
        for (const auto& a : options_.accounts) p.accounts[a] = a + "pw";
        p.modules = options_.prosodyModules;
        p.hostConfig = options_.hostConfig;
        p.globalConfig = {
            "plugin_paths = { \"" + xmpprig::ProsodyServer::ModulesFolder() + "\"; \"" + RigFolder() +
                "/prosody-modules\" }",
        };
        p.globalConfig.insert(p.globalConfig.end(), options_.globalConfig.begin(), options_.globalConfig.end());
        p.components = {
            "Component \"focus.localhost\"",
            "  component_secret = \"focussecret\"",
            "Component \"conference.localhost\" \"muc\"",
            "  muc_room_default_public_jids = true",
            "  muc_room_locking = false",
            "Component \"breakout.localhost\" \"test_breakout_rooms\"",
            "  name = \"breakout_rooms\"",
            "  breakout_rooms_muc = \"conference.localhost\"",
            "Component \"metadata.localhost\" \"test_room_metadata\"",
            "  name = \"Jitsi Room Meta Data Component\"",
            "  room_metadata_muc = \"conference.localhost\"",
            // The recorder's and transcriber's domain: its accounts are hidden from the participants.
            // The transcriber and the recorder sign in there ("transcriber", "transcriberpw";
            // "recorder", "recorderpw"; a bot with --domain hidden.localhost --transcriber), over
            // the server's certificate that names it.
            "VirtualHost \"hidden.localhost\"",
            "  test_accounts = { [\"transcriber\"] = \"transcriberpw\", [\"recorder\"] = \"recorderpw\" }",
        };
        p.certificateNames = {"DNS:hidden.localhost"};
        p.componentPort = true;
        prosody_ = std::make_unique<xmpprig::ProsodyServer>(p);
        componentPort_ = prosody_->componentPort();
        if (options_.standIn) StartStandIn();
    }
    ~ConferenceRig() {
        bots_.clear();
        standIn_.reset();
        prosody_.reset();
    }
    ConferenceRig(const ConferenceRig&) = delete;
    ConferenceRig& operator=(const ConferenceRig&) = delete;

    xmpprig::ProsodyServer& prosody() { return *prosody_; }
    const std::string& room() const { return options_.room; }
    std::string folder() const { return dir_.path(); }
    pid_t standInPid() const { return standIn_ ? standIn_->pid() : -1; }

    void StartStandIn() {
        standInRecord_ = std::make_unique<RecordReader>(dir_.path() + "/standin.jsonl");
        std::vector<std::string> args = {"/usr/bin/python3", RigFolder() + "/conference_standin.py",
                                         "--port", std::to_string(componentPort_), "--secret", "focussecret",
                                         "--record", standInRecord_->path(), "--control", ControlPath()};
        // The bridge offers, as a real one, an address of the machine beside loopback: the
        // namespace's own (the suite's main makes it), which the user's program takes.
        if (const char* address = std::getenv("ZUMI_RIG_BRIDGE_ADDRESS"); address && *address)
            args.insert(args.end(), {"--ice-address", "127.0.0.1", "--ice-address", address});
        if (options_.webSocket) {
            const zumitest::TestPki pki = zumitest::MakeTestPki({"IP:127.0.0.1", "DNS:localhost"});
            WriteText(BridgeCa(), pki.caPem);
            WriteText(dir_.path() + "/bridge.crt", pki.certificatePem);
            WriteText(dir_.path() + "/bridge.key", pki.keyPem);
            args.insert(args.end(), {"--ws-cert", dir_.path() + "/bridge.crt", "--ws-key", dir_.path() + "/bridge.key"});
        }
        args.insert(args.end(), options_.standInArgs.begin(), options_.standInArgs.end());
        standIn_ = std::make_unique<Child>(args, dir_.path() + "/standin.out");
        if (!WaitForStandIn([](const Json::Value& e) { return e["kind"] == "ready"; }, kRigWait))
            throw std::runtime_error("conference stand-in did not start:\n" +
                                     zumi_test::ReadFile(dir_.path() + "/standin.out"));
    }

    void AddBot(const BotOptions& b) {
        const std::string record = dir_.path() + "/" + b.user + ".jsonl";
        std::vector<std::string> args = {"/usr/bin/python3", RigFolder() + "/bot.py",
                                         "--port", std::to_string(prosody_->c2sPort()), "--user", b.user,
                                         "--password", b.user + "pw", "--ca", prosody_->caFile(),
                                         "--room", b.room.empty() ? options_.room : b.room,
                                         "--colour", b.colour, "--tone", std::to_string(b.tone),
                                         "--record", record};
        if (b.silent) args.push_back("--silent");
        if (options_.webSocket) args.insert(args.end(), {"--bridge-ca", BridgeCa()});
        args.insert(args.end(), b.extraArgs.begin(), b.extraArgs.end());
        auto& entry = bots_[b.user];
        entry.record = std::make_unique<RecordReader>(record);
        entry.child = std::make_unique<Child>(args, dir_.path() + "/" + b.user + ".out");
    }
    void StopBot(const std::string& user) { bots_.erase(user); }
    // A signal to the bot's process (SIGSTOP freezes it whole: no media, no messages).
    bool SignalBot(const std::string& user, int sig) { return ::kill(bots_.at(user).child->pid(), sig) == 0; }
    bool BotCommand(const std::string& user, const std::string& line) { return bots_.at(user).child->Write(line); }
    pid_t BotPid(const std::string& user) const { return bots_.at(user).child->pid(); }

    // A command to the stand-in's control socket; its one-line JSON answer (empty on failure).
    std::string Control(const std::string& json) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = ControlPath();
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        std::string reply;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            timeval tv{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            const std::string line = json + "\n";
            if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                char c;
                while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
            }
        }
        if (fd >= 0) ::close(fd);
        return reply;
    }

    const std::vector<Json::Value>& StandInEvents() { return standInRecord_->Events(); }
    const std::vector<Json::Value>& BotEvents(const std::string& user) { return bots_.at(user).record->Events(); }

    // The first event (from event number `from` on) that matches, waited for with a bound.
    bool WaitForStandIn(const Match& m, std::chrono::milliseconds limit = kRigWait, Json::Value* found = nullptr,
                        size_t from = 0) {
        return WaitIn([this]() -> const std::vector<Json::Value>& { return StandInEvents(); }, m, limit, found, from);
    }
    // The room of the first conference request a zumi signed in as `user` sent the focus,
    // waited for with a bound; empty when none came or it names no room.
    std::string WaitForConferenceRoom(const std::string& user, std::chrono::milliseconds limit = kRigWait) {
        Json::Value request;
        const auto fromUser = [&user](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind(user + "@", 0) == 0;
        };
        if (!WaitForStandIn(fromUser, limit, &request)) return {};
        const std::string xml = request["xml"].asString();
        const size_t at = xml.find("room=");
        if (at == std::string::npos || at + 6 > xml.size()) return {};
        const char quote = xml[at + 5];
        const size_t end = xml.find(quote, at + 6);
        return end == std::string::npos ? std::string() : xml.substr(at + 6, end - at - 6);
    }
    // The occupant ("<room>/<nick>") whose presence in the room names `jid` (a bare address),
    // waited for with a bound; empty when none came.
    std::string WaitForOccupant(const std::string& room, const std::string& jid, std::chrono::milliseconds limit = kRigWait) {
        Json::Value presence;
        const auto inRoom = [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find(jid) != std::string::npos;
        };
        return WaitForStandIn(inRoom, limit, &presence) ? presence["sender"].asString() : std::string();
    }
    bool WaitForBot(const std::string& user, const Match& m, std::chrono::milliseconds limit = kRigWait,
                    Json::Value* found = nullptr, size_t from = 0) {
        return WaitIn([this, user]() -> const std::vector<Json::Value>& { return BotEvents(user); }, m, limit, found, from);
    }

    // The participant's decoded streams as its last "decoded" event lists them (ssrc -> stream).
    Json::Value Decoded(const std::string& user) {
        const auto& events = BotEvents(user);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if ((*it)["event"] == "decoded") return (*it)["streams"];
        return Json::Value(Json::objectValue);
    }

    std::string Logs() {
        std::string out = "--- stand-in\n" + zumi_test::ReadFile(dir_.path() + "/standin.out");
        for (auto& [name, bot] : bots_) out += "--- " + name + "\n" + zumi_test::ReadFile(dir_.path() + "/" + name + ".out");
        return out;
    }

private:
    struct Bot {
        std::unique_ptr<RecordReader> record;
        std::unique_ptr<Child> child;
    };

    std::string ControlPath() const { return dir_.path() + "/control"; }
    std::string BridgeCa() const { return dir_.path() + "/bridge-ca.pem"; }
    static void WriteText(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("conference rig: cannot write " + path);
    }

    template <class Events>
    static bool WaitIn(Events events, const Match& m, std::chrono::milliseconds limit, Json::Value* found, size_t from) {
        return zumi_test::WaitUntil(
            [&] {
                const auto& list = events();
                for (size_t i = from; i < list.size(); ++i)
                    if (m(list[i])) {
                        if (found) *found = list[i];
                        return true;
                    }
                return false;
            },
            limit, std::chrono::milliseconds(20));
    }

    RigOptions options_;
    zumi_test::TempFolder dir_;
    uint16_t componentPort_ = 0;
    std::unique_ptr<xmpprig::ProsodyServer> prosody_;
    std::unique_ptr<RecordReader> standInRecord_;
    std::unique_ptr<Child> standIn_;
    std::map<std::string, Bot> bots_;
};

}  // namespace confrig
