#pragma once
// The independent peer of the Jingle interop test: Node.js runs tests/interop/driver.mjs (the
// build folder's copy, beside its npm packages), which starts Debian's Chromium headless with
// its fake camera and a microphone playing a steady tone, on a page where StanzaJS signs in
// through Prosody's WebSocket and calls or answers over Jingle on the browser's own
// RTCPeerConnection. Each event of the page is a line "<ms> <kind> <json>" of the driver's
// output file; commands go to its standard input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace zumiproc {

// The full path of `program` as the shell would find it on PATH, empty when it is not there.
inline std::string FoundOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// What stops the interop test from running here: node or chromium missing or not starting,
// or the peer's packages not built; empty when both run.
inline std::string BrowserPeerMissing() {
    if (std::string(ZUMI_INTEROP_PEER).empty() || std::string(ZUMI_NODE).empty())
        return "node and npm were not found when the build was configured: no browser peer was built";
    if (access((std::string(ZUMI_INTEROP_PEER) + "/stanza.bundle.js").c_str(), R_OK) != 0)
        return std::string("the browser peer's packages are not built in ") + ZUMI_INTEROP_PEER;
    if (!RunToEnd({ZUMI_NODE, "--version"})) return std::string(ZUMI_NODE) + " --version does not run";
    if (FoundOnPath("chromium").empty() || !RunToEnd({FoundOnPath("chromium"), "--version"}, std::chrono::seconds(60)))
        return "chromium is not on PATH or does not run (scripts/setup-deps.sh installs Debian's)";
    return {};
}

// Chromium's fake camera as zumi's window shows it: of the lit pixels (the picture keeps its
// shape inside a black canvas) nearly all are green in hue, most of them its dark green ground
// (darker still under the window's translucent title and control bars) and some its bright
// green pie, corner squares and clock. zumi's own patterns are far from it (the SMPTE bars
// have one green bar of seven).
struct FakeCameraPicture {
    double ground = 0, bright = 0;
    bool Matches() const { return ground > 0.35 && bright > 0.03 && ground + bright > 0.75; }
    std::string Text() const {
        return "dark green " + std::to_string(int(ground * 100)) + " %, bright green " + std::to_string(int(bright * 100)) + " %";
    }
};
inline FakeCameraPicture ReadFakeCamera(const QImage& picture) {
    FakeCameraPicture out;
    long lit = 0, ground = 0, bright = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) {
            const QColor c = picture.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) <= 40) continue;
            ++lit;
            if (c.green() < c.red() * 1.8 + 20 || c.green() < c.blue() * 1.8 + 20) continue;
            if (c.green() > 190)
                ++bright;
            else
                ++ground;
        }
    if (lit < 400) return out;
    out.ground = double(ground) / lit;
    out.bright = double(bright) / lit;
    return out;
}

// The share of sampled pixels that differ clearly between two pictures of one place.
inline double ChangedShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    long changed = 0, all = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2, ++all) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.green() - q.green()) + std::abs(p.red() - q.red()) > 60) ++changed;
        }
    return all ? double(changed) / all : 0;
}

// A text kept beside the test's other artefacts (TEST_ARTEFACT_DIR), when there is such a folder.
inline void InteropKeepText(const std::string& name, const std::string& text) {
    const char* dir = std::getenv("TEST_ARTEFACT_DIR");
    if (!dir || !*dir) return;
    std::ofstream(std::string(dir) + "/" + name) << text;
}

// The lines of a log that hold any of `markers`.
inline std::string InteropLinesWith(const std::string& log, const std::vector<std::string>& markers) {
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (const auto& m : markers)
            if (line.find(m) != std::string::npos) {
                out += line + "\n";
                break;
            }
    return out;
}

// One event of the page: when (ms since the driver started), what, and its data.
struct BrowserEvent {
    long ms = 0;
    std::string kind;
    QJsonValue data;
};

class BrowserPeer {
public:
    // `page` is what the page is given (the account, the WebSocket address, the tone it listens
    // for); `localTone` is the frequency its microphone plays. `scripts` are the page's own
    // (files of the peer's folder, the page's last), StanzaJS and peer.js when none are named.
    // `driver` adds to what the driver itself is given (Chromium's extra arguments "chromiumArgs",
    // the page's "viewport").
    BrowserPeer(const QJsonObject& page, int localTone, int maxSeconds = 300, const std::vector<std::string>& scripts = {},
                const QJsonObject& driver = {}) {
        char tmpl[] = "/tmp/zumi-browser-peer-XXXXXX";
        dir_ = mkdtemp(tmpl);
        output_ = dir_ + "/driver.log";
        QJsonObject config{{"chromium", QString::fromStdString(FoundOnPath("chromium"))},
                           {"bundle", std::string(ZUMI_INTEROP_PEER).append("/stanza.bundle.js").c_str()},
                           {"localTone", localTone},
                           {"maxSeconds", maxSeconds},
                           {"page", page}};
        for (auto it = driver.begin(); it != driver.end(); ++it) config[it.key()] = it.value();
        if (!scripts.empty()) {
            QJsonArray paths;
            for (const auto& script : scripts) paths.append(QString::fromStdString(std::string(ZUMI_INTEROP_PEER) + "/" + script));
            config["scripts"] = paths;
        }
        const std::string json = QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString();
        // A driver that ended leaves a pipe without reader: a command then fails, it must not end the test.
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<std::string> args = {ZUMI_NODE, std::string(ZUMI_INTEROP_PEER) + "/driver.mjs", json};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ZUMI_NODE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        stdin_ = fds[1];
    }
    ~BrowserPeer() {
        Quit(std::chrono::seconds(20));
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    bool Started() const { return pid_ > 0; }
    // The driver's process (Node.js), whose child is the browser; -1 once it ended.
    pid_t Pid() const { return pid_; }
    // Sends one command line ("call <jid>", "hangup").
    bool Send(const std::string& command) {
        const std::string line = command + "\n";
        return stdin_ >= 0 && write(stdin_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // Asks the driver to close the browser and waits (bounded) for it to end; true when it
    // ended by itself.
    bool Quit(std::chrono::milliseconds limit) {
        if (stdin_ >= 0) {
            Send("quit");
            close(stdin_);
            stdin_ = -1;
        }
        if (pid_ <= 0) return true;
        const bool ended = zumi_test::WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, limit, 20ms);
        if (ended) pid_ = -1;
        return ended;
    }

    std::string Output() const { return ReadLog(output_); }
    std::vector<BrowserEvent> Events(const std::string& kind = {}) const {
        std::vector<BrowserEvent> out;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            BrowserEvent e;
            const size_t a = line.find(' ');
            const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (b == std::string::npos) continue;
            e.kind = line.substr(a + 1, b - a - 1);
            if (!kind.empty() && e.kind != kind) continue;
            e.ms = std::atol(line.c_str());
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString("[" + line.substr(b + 1) + "]"));
            e.data = doc.array().at(0);
            out.push_back(std::move(e));
        }
        return out;
    }
    // Whether the page reported an event of `kind` (the line's second field, not text inside
    // another event's data).
    bool Has(const std::string& kind) const {
        const std::string text = Output();
        const std::string field = " " + kind + " ";
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
            size_t start = at;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
            if (start < at && (start == 0 || text[start - 1] == '\n')) return true;
        }
        return false;
    }
    std::optional<BrowserEvent> Last(const std::string& kind) const {
        auto all = Events(kind);
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    // The page's last reading of its connection (connection and ICE state, the remote
    // picture's size, frames and bars, the remote tone's level, RTP counters).
    QJsonObject LastStats() const {
        auto last = Last("stats");
        return last ? last->data.toObject() : QJsonObject();
    }
    // Waits (bounded) until one of the page's events of `kind` passes `test`.
    bool WaitFor(const std::string& kind, const std::function<bool(const BrowserEvent&)>& test,
                 std::chrono::milliseconds limit) const {
        return zumi_test::WaitUntil(
            [&] {
                for (const auto& e : Events(kind))
                    if (test(e)) return true;
                return false;
            },
            limit, 100ms);
    }
    bool WaitFor(const std::string& kind, std::chrono::milliseconds limit) const {
        return WaitFor(kind, [](const BrowserEvent&) { return true; }, limit);
    }

    // What the page sent and received of Jingle, each stanza whole and in order, marked "->"
    // (sent by the browser) or "<-" (received).
    std::string JingleStanzas() const {
        std::string out;
        for (const auto& e : Events())
            if ((e.kind == "xml-in" || e.kind == "xml-out") && e.data.toString().contains("<jingle "))
                out += std::to_string(e.ms) + (e.kind == "xml-in" ? " <- " : " -> ") + e.data.toString().toStdString() + "\n";
        return out;
    }
    // The Jingle requests that one side answered with an error, one a line: "<ms> <action>
    // <- <error element>" for zumi's requests the browser refused, "->" for the browser's
    // that zumi refused.
    std::string RefusedRequests() const {
        std::map<std::string, std::string> requests;  // direction + id -> action
        std::string out;
        const auto attribute = [](const std::string& xml, const std::string& name) {
            for (const char quote : {'"', '\''}) {
                const std::string key = " " + name + "=" + quote;
                const size_t at = xml.find(key);
                if (at != std::string::npos) return xml.substr(at + key.size(), xml.find(quote, at + key.size()) - at - key.size());
            }
            return std::string();
        };
        for (const auto& e : Events()) {
            if (e.kind != "xml-in" && e.kind != "xml-out") continue;
            const std::string xml = e.data.toString().toStdString();
            if (xml.rfind("<iq", 0) != 0) continue;
            const std::string head = xml.substr(0, xml.find('>'));
            const std::string type = attribute(head, "type"), id = attribute(head, "id");
            if (type == "set" && xml.find("urn:xmpp:jingle:1") != std::string::npos)
                requests[e.kind + id] = attribute(xml.substr(xml.find("<jingle")), "action");
            if (type == "error") {
                // A request that went in is answered out, and the other way round.
                const auto it = requests.find((e.kind == "xml-out" ? "xml-in" : "xml-out") + id);
                if (it == requests.end()) continue;
                const size_t error = xml.find("<error");
                out += std::to_string(e.ms) + " " + it->second + (e.kind == "xml-out" ? " <- " : " -> ") +
                       (error == std::string::npos ? xml : xml.substr(error, xml.find("</error>", error) + 8 - error)) + "\n";
            }
        }
        return out;
    }
    // Everything but the XML, the candidates and the periodic readings: the page's events,
    // its console, StanzaJS's Jingle log, the driver's errors; and the last reading.
    std::string Diagnostics() const {
        std::string out;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);)
            if (line.find(" xml-") == std::string::npos && line.find(" stats ") == std::string::npos &&
                line.find(" local-candidate ") == std::string::npos)
                out += line + "\n";
        if (auto stats = Last("stats")) out += "last reading: " + QJsonDocument(stats->data.toObject()).toJson(QJsonDocument::Compact).toStdString() + "\n";
        return out;
    }

private:
    std::string dir_, output_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

}  // namespace zumiproc
