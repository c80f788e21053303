#pragma once
// A Prosody of its own for one test, on 127.0.0.1 only: a free c2s port, a throwaway CA and
// server certificate (for the domain and 127.0.0.1), the accounts and the modules the test
// names, in a private folder that goes with it. Works as root (run_as_root) and as a normal
// user. The destructor stops it (SIGTERM, then SIGKILL) and waits for it; should the test
// process die first, the kernel kills it too (PR_SET_PDEATHSIG), so no prosody outlives a
// test. Create it from the test's main thread (the death signal follows the creating thread).
//
//   xmpprig::ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}},
//                                  .modules = {"mam"}});
//   xmpprig::XmppTestClient alice(server, "alice");     // see XmppTestClient.h
//
// Modules: the base set (roster, saslauth, tls, disco, ping, posix, and private, which the
// client's sign-in needs for the account's database key) plus `modules`; Lua test
// modules of ours (prosody-modules/mod_test_*.lua, e.g. "test_iq_replies") load the same way.
// Settings go in as Lua lines: `hostConfig` under the VirtualHost (e.g.
// "test_iq_replies = { [\"zumi:test-responder\"] = \"<query …/>\" }"), `globalConfig` before
// it, `components` after it (e.g. "Component \"conference.localhost\" \"muc\"").
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xmpprig {

struct ProsodyOptions {
    std::string domain = "localhost";
    std::map<std::string, std::string> accounts = {};  // user name -> password
    std::vector<std::string> modules = {};
    std::vector<std::string> globalConfig = {};
    std::vector<std::string> hostConfig = {};
    std::vector<std::string> components = {};
    // More names of the server certificate (subjectAltName entries, "DNS:other.localhost"): a
    // second VirtualHost among the components signs its clients in with the same certificate.
    std::vector<std::string> certificateNames = {};
    bool debugLog = false;  // Prosody's debug lines in Log()
    // The c2s port to try first (0: a free one); another is taken when it cannot be had.
    uint16_t port = 0;
    // Where the server keeps its data (accounts, rosters, archives, private storage), kept when
    // the server goes; empty: a folder of its own that goes with it.
    std::string dataFolder = {};
    // A port on 127.0.0.1 for external components (componentPort()), chosen and checked like
    // the c2s port.
    bool componentPort = false;
};

class ProsodyServer {
public:
    // Throws std::runtime_error (with the server's log) when it is not up within 10 s.
    explicit ProsodyServer(ProsodyOptions options);
    ~ProsodyServer();
    ProsodyServer(const ProsodyServer&) = delete;
    ProsodyServer& operator=(const ProsodyServer&) = delete;

    const std::string& domain() const { return options_.domain; }
    uint16_t c2sPort() const { return port_; }
    // The components' port, when the options asked for one (0 otherwise).
    uint16_t componentPort() const { return componentPort_; }
    // PEM file of the CA that signed the server certificate.
    std::string caFile() const { return dir_ + "/certs/ca.pem"; }
    const std::map<std::string, std::string>& accounts() const { return options_.accounts; }
    pid_t pid() const { return pid_; }
    // The lines Prosody logged so far (a line still being written is left for the next read).
    std::string Log() const;
    // Stops the server now; true when it ended within the wait (then by SIGTERM).
    bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    // Stops it and starts it again on the same port with the same data; true when it is up.
    bool Restart();

    // A TCP port on 127.0.0.1 that nothing listens on at the moment.
    static uint16_t FreePort();
    // True when the server on 127.0.0.1:`port` answers a plain GET of `path` with a body that
    // holds `text` (bounded: a few seconds). A port FreePort gave may be taken by another test's
    // server before Prosody binds it; Prosody then starts without it.
    static bool AnswersHttpOn(uint16_t port, const std::string& path, const std::string& text);
    // The folder of our Lua test modules.
    static std::string ModulesFolder();

private:
    // 1: the answer holds the text; 0: another answer or none; -1: refused (nobody listens yet).
    static int AskHttpOn(uint16_t port, const std::string& path, const std::string& text);
    void WriteFiles();
    bool Start(std::string& why);

    ProsodyOptions options_;
    std::string dir_;
    uint16_t port_ = 0;
    uint16_t componentPort_ = 0;
    pid_t pid_ = -1;
};

}  // namespace xmpprig
