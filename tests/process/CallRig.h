#pragma once
// Pieces of the call process tests: a Prosody where alice and bob are each other's contacts,
// bounded waits on counts of log lines, and the meeting-leave notices the server recorded.
#include <gloox/jid.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/WaitUntil.h"
#include "xmpp-rig/ProsodyServer.h"

namespace callrig {

using namespace std::chrono_literals;

// alice and bob, contacts of each other (and any further accounts), on a Prosody of the test's.
inline xmpprig::ProsodyServer ContactsServer(std::vector<std::string> modules,
                                             std::map<std::string, std::string> more = {}) {
    more.insert({{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}});
    modules.insert(modules.begin(), {"private", "test_rosters"});
    return xmpprig::ProsodyServer({.accounts = more,
                                   .modules = modules,
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                  "bob = { alice = \"both\" } }"}});
}

inline size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

inline size_t CountMatches(const std::string& text, const std::regex& pattern) {
    return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// How often a zumi's log shows its call with a resource of `account` established (its own
// entry in the call's meeting not counted).
inline size_t EstablishedWith(const std::string& log, const std::string& account) {
    return CountMatches(log, std::regex(":" + account + "/[^ ]* change callstate from \\w+ to CALL_STATE_ESTABLISHED"));
}

// True once `done` holds (bounded wait); a look reads whole logs, so it is taken every 50 ms.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return zumi_test::WaitUntil(done, limit, 50ms);
}

// True once `fragment` appears at least `count` times in the file (bounded wait).
inline bool WaitForCount(const std::string& path, const std::string& fragment, size_t count,
                         std::chrono::milliseconds limit) {
    return WaitUntil([&] { return Count(zumiproc::ReadFile(path), fragment) >= count; }, limit);
}

// The meeting-leave notices the server's IQ recorder logged, whole, in order.
inline std::vector<std::string> MeetingLeaves(const xmpprig::ProsodyServer& prosody) {
    std::vector<std::string> out;
    std::istringstream lines(prosody.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("test_iq_record:") != std::string::npos && line.find("zumi:meeting-leave") != std::string::npos)
            out.push_back(line.substr(line.find('<')));
    return out;
}

// The meeting invitations ("zumi:meeting-request") or answers ("zumi:meeting-response") that
// crossed between two clients, as the server's meeting recorder logged them, whole, in order.
inline std::vector<std::string> MeetingNotices(const xmpprig::ProsodyServer& prosody, const std::string& xmlns) {
    std::vector<std::string> out;
    std::istringstream lines(prosody.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("test_meeting_record:") != std::string::npos && line.find("'" + xmlns + "'") != std::string::npos)
            out.push_back(line.substr(line.find('<')));
    return out;
}

// The text of the child `name` of a recorded stanza, "<missing>" when it has none.
inline std::string ChildText(const std::string& xml, const std::string& name) {
    const size_t open = xml.find("<" + name + ">");
    const size_t close = xml.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos) return "<missing>";
    return xml.substr(open + name.size() + 2, close - open - name.size() - 2);
}

// The bare address of a recorded stanza's sender.
inline std::string SenderBare(const std::string& xml) {
    const size_t at = xml.find("from='");
    if (at == std::string::npos) return {};
    return gloox::JID(xml.substr(at + 6, xml.find('\'', at + 6) - at - 6)).bare();
}

inline void Quit(zumiproc::Child& zumi) {
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace callrig
