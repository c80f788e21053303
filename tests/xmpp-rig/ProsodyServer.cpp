/*
 * Starts a real Prosody as a child process for a test, with its configuration, certificates and
 * logs in a temporary folder. The constructor makes the folder and certificates, then tries up to
 * three times to choose ports, write the configuration and start the server. Start decides whether
 * it is up from two signs, a ready file and the port lines in the log, so WriteFiles has to clear
 * both before each start. Stop ends and reaps the child, and has to come before the folder is
 * removed or the server started again. The HTTP helpers are separate and only probe a port on the
 * loopback address.
 */
#include "xmpp-rig/ProsodyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"

namespace xmpprig {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a starting prosody may take to open its ports and write its ready file.
constexpr std::chrono::seconds kStartBound{60};

// A Lua string literal.
std::string Lua(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash goes in front of the character, which is then added below: a"b becomes
        // "a\"b".
        if (c == '\\' || c == '"') out += '\\';
        // A quoted Lua string cannot run over a raw line end, so a newline is written as the two
        // characters \n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The mode counts only when the file is created; rewriting an existing file keeps its permissions.
// The default suits the private key and the configuration, which holds the account passwords.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("prosody rig: cannot write " + path);
    // A short write counts as failure. The result is kept so that the descriptor is closed before
    // the throw.
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("prosody rig: cannot write " + path);
}

std::string MakeFolder() {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zumi-prosody.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("prosody rig: no temporary folder");
    const std::string dir = pattern;
    fs::create_directories(dir + "/certs");
    fs::create_directories(dir + "/data");
    return dir;
}

}  // namespace

std::string ProsodyServer::ModulesFolder() { return ZUMI_PROSODY_MODULES; }

uint16_t ProsodyServer::FreePort() { return zumitest::HttpsTestServer::UnusedPort(); }

bool ProsodyServer::AnswersHttpOn(uint16_t port, const std::string& path, const std::string& text) {
    // A port nobody listens on yet refuses: asked again until something answers, or 10 s.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int answered = AskHttpOn(port, path, text);
        // Only a failed connect is tried again. A server that answers without the text gives false
        // at once, without waiting for the deadline.
        if (answered >= 0) return answered == 1;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int ProsodyServer::AskHttpOn(uint16_t port, const std::string& path, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Five seconds for each send or receive call, not for the whole exchange.
    timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    {
        // With HTTP/1.0 the server closes the connection after its reply, and that ends the read
        // loop below.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a connection the peer has closed into an error return; otherwise
        // SIGPIPE would end the test process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            // The size is tested before each read of at most 4096 bytes, so a reply stops growing
            // at 65535 + 4096 = 69631 bytes at the latest.
            for (ssize_t n; reply.size() < 65536 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return reply.find(text) != std::string::npos ? 1 : 0;
}

// The folder exists before the body runs. If the body throws, the destructor is not called, so the
// catch block has to remove the folder itself.
ProsodyServer::ProsodyServer(ProsodyOptions options) : options_(std::move(options)), dir_(MakeFolder()) {
    try {
        std::vector<std::string> names = {"DNS:" + options_.domain, "IP:127.0.0.1"};
        names.insert(names.end(), options_.certificateNames.begin(), options_.certificateNames.end());
        const zumitest::TestPki pki = zumitest::MakeTestPki(names, options_.domain);
        WriteFile(caFile(), pki.caPem, 0644);
        WriteFile(dir_ + "/certs/" + options_.domain + ".crt", pki.certificatePem, 0644);
        WriteFile(dir_ + "/certs/" + options_.domain + ".key", pki.keyPem);
        // Another process may take a free port before Prosody binds it: then try another.
        std::string why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A requested port is used for the first attempt only. With port = 5300 the attempts
            // use 5300, then a free port, then another free one; with 0 all three are free ones.
            port_ = attempt == 0 && options_.port != 0 ? options_.port : FreePort();
            if (options_.componentPort) componentPort_ = FreePort();
            // Written again for each attempt, because the ports are part of the configuration.
            WriteFiles();
            if (Start(why)) return;
            // Start can fail with the server still running, for example without its client port.
            // If the child has already been reaped, this returns at once.
            Stop(1000ms);
        }
        // The log is read into the message here, before the catch block deletes the folder that
        // holds it.
        throw std::runtime_error("prosody did not start: " + why + "\n" + Log());
    } catch (...) {
        // With an error code remove_all reports failure without throwing, so the first exception
        // is the one that reaches the caller.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
}

ProsodyServer::~ProsodyServer() {
    // The server must be gone before its folder is. A dataFolder given in the options lies outside
    // dir_ unless the caller put it there, and is kept.
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void ProsodyServer::WriteFiles() {
    const std::string d = dir_;
    const std::string key = d + "/certs/" + options_.domain + ".key";
    const std::string crt = d + "/certs/" + options_.domain + ".crt";
    std::ostringstream cfg;
    // Listeners other than the client port and the optional component port are given empty lists,
    // so that servers of tests running side by side do not compete for Prosody's default ports.
    cfg << "run_as_root = true\n"
        << "pidfile = " << Lua(d + "/prosody.pid") << "\n"
        << "data_path = " << Lua(options_.dataFolder.empty() ? d + "/data" : options_.dataFolder) << "\n"
        << "plugin_paths = { " << Lua(ModulesFolder()) << " }\n"
        << "interfaces = { \"127.0.0.1\" }; local_interfaces = { \"127.0.0.1\" }\n"
        << "c2s_ports = { " << port_ << " }; c2s_direct_tls_ports = {}; s2s_ports = {}\n"
        << "http_ports = {}; https_ports = {}; legacy_ssl_ports = {}\n"
        << "component_ports = { " << (componentPort_ ? std::to_string(componentPort_) : std::string()) << " }; "
        << "component_interfaces = { \"127.0.0.1\" }\n"
        << "modules_enabled = { \"roster\"; \"saslauth\"; \"tls\"; \"disco\"; \"ping\"; \"posix\"; \"private\"; "
           "\"test_accounts\"";
    // "private" is already in the base list above, so a test that names it as well does not load
    // it twice.
    for (const auto& m : options_.modules)
        if (m != "private") cfg << "; " << Lua(m);
    cfg << " }\n"
        << "modules_disabled = { \"s2s\"; \"admin_shell\" }\n"
        << "authentication = \"internal_hashed\"; storage = \"internal\"\n"
        << "allow_registration = false; c2s_require_encryption = true\n"
        << "log = { " << (options_.debugLog ? "debug" : "info") << " = " << Lua(d + "/prosody.log")
        << "; error = " << Lua(d + "/prosody.err") << " }\n"
        << "certificates = " << Lua(d + "/certs") << "\n"
        << "ssl = { key = " << Lua(key) << "; certificate = " << Lua(crt) << " }\n";
    // Prosody applies a setting to the section it stands in, so global lines have to come before
    // the VirtualHost line.
    for (const auto& line : options_.globalConfig) cfg << line << "\n";
    cfg << "VirtualHost " << Lua(options_.domain) << "\n"
        << "  ssl = { key = " << Lua(key) << "; certificate = " << Lua(crt) << " }\n"
        << "  test_ready_file = " << Lua(d + "/ready") << "\n"
        << "  test_accounts = {";
    // One Lua table entry for each account, such as ["alice"] = "alicepw"; both sides go through
    // Lua() so that quotes in a password do not break the file.
    for (const auto& [user, password] : options_.accounts) cfg << " [" << Lua(user) << "] = " << Lua(password) << ";";
    cfg << " }\n";
    for (const auto& line : options_.hostConfig) cfg << "  " << line << "\n";
    // Last, because each Component or VirtualHost line opens a new section and ends the host's
    // own.
    for (const auto& line : options_.components) cfg << line << "\n";
    WriteFile(d + "/prosody.cfg.lua", cfg.str());
    // Leftovers of an earlier run would make Start take the new server for ready or its port for
    // open. On the first run the files do not exist, and the error code lets that pass.
    std::error_code ec;
    fs::remove(d + "/ready", ec);
    fs::remove(d + "/prosody.log", ec);
    fs::remove(d + "/prosody.err", ec);
}

// On false, `why` holds the reason and the child may still be running, so the caller has to call
// Stop before another Start. Only when the child has exited by itself is it already reaped here.
bool ProsodyServer::Start(std::string& why) {
    const std::string config = dir_ + "/prosody.cfg.lua";
    const std::string output = dir_ + "/stdout.log";
    // The argument list is built before the fork because allocating memory in the child is not
    // async-signal-safe. argv points into these strings, so `args` must not change afterwards.
    std::vector<std::string> args = {"prosody", "-F", "--config", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) {
        why = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between the fork and the prctl, no death signal will come. The parent
        // id then differs from the one saved before the fork, and the child leaves.
        if (::getppid() != parent) ::_exit(127);
        // Catches what Prosody prints before its own log files are open; Log() adds it at the end.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execvp("prosody", argv.data());
        ::_exit(127);
    }

    // Has to match Prosody's own log line word for word, which is also why the log level is never
    // set above info.
    const std::string activated = "Activated service 'c2s' on [127.0.0.1]:" + std::to_string(port_);
    // A prosody that fails exits and is seen at once; one that starts takes seconds on a busy
    // machine (six from its greeting to its client port, and more to its ready file, beside
    // three sanitized clients on two cores).
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Gives 0 while the child runs. Once it is reaped the id may be reused by another process,
        // so pid_ is cleared to keep Stop from signalling a stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "prosody exited";
            return false;
        }
        // The ready file alone is not enough: Prosody can carry on when a port could not be
        // opened, so the log must also show the client port as active.
        if (fs::exists(dir_ + "/ready")) {
            const std::string log = Log();
            if (log.find(activated) == std::string::npos) {
                why = "c2s port " + std::to_string(port_) + " not opened";
                return false;
            }
            if (!componentPort_) return true;
            // The components' service may come up a moment after the host.
            const std::string port = std::to_string(componentPort_);
            if (log.find("Activated service 'component' on [127.0.0.1]:" + port) != std::string::npos) return true;
            // Fails without waiting for the rest of the minute, so that the constructor can try
            // other ports.
            if (log.find("Failed to open server port " + port) != std::string::npos) {
                why = "component port " + port + " not opened";
                return false;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    why = fs::exists(dir_ + "/ready")
              ? "component port " + std::to_string(componentPort_) + " not activated within " + std::to_string(kStartBound.count()) + " s"
              : "no ready file after " + std::to_string(kStartBound.count()) + " s";
    return false;
}

// Also true when nothing is running. After the wait it sends SIGKILL and blocks until the child is
// reaped, so in either case no child is left and pid_ is -1.
bool ProsodyServer::Stop(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return false;
}

// Keeps the ports and tries once only, so it gives false if another process took a port in
// between. The data folder is untouched, but the logs are cleared, and Log() then covers only the
// new run.
bool ProsodyServer::Restart() {
    Stop();
    WriteFiles();
    std::string why;
    return Start(why);
}

// Three files one after another, not sorted by time: a line from prosody.err may be older than the
// lines before it.
std::string ProsodyServer::Log() const {
    // Prosody may be halfway through a line: cut short, it would run into the next file's first.
    return zumi_test::ReadWholeLines(dir_ + "/prosody.log") + zumi_test::ReadWholeLines(dir_ + "/prosody.err") +
           zumi_test::ReadWholeLines(dir_ + "/stdout.log");
}

}  // namespace xmpprig
