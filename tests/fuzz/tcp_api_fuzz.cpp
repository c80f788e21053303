// Byte streams from a local program: cut into reads by their own bytes and fed to the receive
// loop's framing and the command processor, over stand-in services that must never be asked
// to change anything. Every byte that comes back must be whole JSON objects, each a reply or
// a notification; the signed-in state and the settings the gates read stay as they were.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIConnection.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "ApplicationLayer/TCPAPI/ZumiApiEnvelope.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/LanguageResources.h"

// The shipped language tables are not what is fuzzed here.
std::span<const EmbeddedLanguageResource> EmbeddedLanguageResources() { return {}; }

// Start-up's quitting flag, which the waits of the API read.
std::atomic<bool> gApplicationQuitting{false};

// The registration's table the links' code registers with, which nothing here reads.
ZumiLifecycleHooks& ZumiHooks() {
    static ZumiLifecycleHooks hooks;
    return hooks;
}

// "show stats" opens the statistics window of the user interface, which is not here.
namespace zumiUI {
void OpenStatisticsWindow(bool) {}
}  // namespace zumiUI

namespace {

[[noreturn]] void Changed(const char* what) {
    std::fprintf(stderr, "a fuzzed message reached a service: %s\n", what);
    std::abort();
}

// Stand-ins that answer queries and refuse to be driven: the entries that would change
// something stay empty (their commands answer "not available") or abort when reached.
void Install() {
    ZumiApiServices s;
    s.welcomeRunning = [] { return true; };
    s.readyForLogin = [] { return false; };
    s.isInMeeting = [] { return false; };
    s.countActiveUsers = [] { return 0; };
    s.meetingAccounts = [] { return std::vector<std::string>{}; };
    s.hasContact = [](const std::string&) { return false; };
    s.hasGroup = [](const std::string&) { return false; };
    s.getVCard = [](const std::string& user, ZumiApiServices::VCardAnswer answer) {
        answer(false, user, "");
        return true;
    };
    s.startLogin = [](const std::string&, const std::string&, bool) { Changed("sign-in"); };
    s.isGroupChatInRecentChats = [](const std::string&) { return false; };
    s.removeRecentChat = [](const std::string&) { Changed("recent chats"); };
    ZumiApiServices::Set(std::move(s));
}

struct Rig {
    Rig() {
        zumiLogSetSinkMask(0);
        zumiLogSetVerbosity(-1);
        std::vector<uint8_t> key(32);
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
        ZumiApiSetKey(key);
        Install();
        // Signed out, "zumi status" answers at once instead of waiting for a sign-in window.
        ZumiRuntimeSettings::Instance().webLogin = true;
    }
};

// Everything the processor sent so far, without waiting.
std::string Drain(int fd) {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

// The replies, back to back: each a whole object with a "type" of response or notification.
void CheckReplies(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        // Each message ends at a "}" followed by the next "{" or the end; texts may hold "}".
        size_t end = at;
        Json::Value value;
        bool parsed = false;
        while ((end = text.find('}', end)) != std::string::npos) {
            ++end;
            if (end < text.size() && text[end] != '{') continue;
            if (zplat::ParseJson(std::string_view(text).substr(at, end - at), value)) {
                parsed = true;
                break;
            }
        }
        if (!parsed || !value.isObject()) Changed("a reply that is not a whole object");
        const std::string type = value["type"].asString();
        if (type != "response" && type != "notification") Changed("a reply without its type");
        at = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size == 0) return 0;
    // The first byte: signed in or not, the API enabled or not.
    const std::string user = data[0] & 1 ? "fuzz" : "";
    const bool enabled = data[0] & 2;
    ZumiRuntimeSettings::Instance().userName = user;
    ZumiRuntimeSettings::Instance().enableTcpApi = enabled;
    ++data;
    --size;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    {
        auto connection = std::make_shared<ZumiAPIConnection>(pair[0]);
        ZumiAPIMessageProcessor processor(connection);
        ZumiApiReceiver receiver;
        std::string replies;
        // The first byte of each read gives its length (1 to 64), the rest is what was read.
        size_t at = 0;
        while (at < size) {
            const size_t length = std::min<size_t>(1 + data[at] % 64, size - at - 1);
            ++at;
            const bool goesOn = receiver.Feed(std::string(reinterpret_cast<const char*>(data + at), length), processor);
            at += length;
            replies += Drain(pair[1]);
            // The conversation ended (bytes that are not the API's): the program reads no more of it.
            if (!goesOn) break;
        }
        CheckReplies(replies);
    }
    close(pair[1]);
    if (ZumiRuntimeSettings::Instance().userName.get() != user ||
        static_cast<bool>(ZumiRuntimeSettings::Instance().enableTcpApi) != enabled)
        Changed("the settings the gates read");
    return 0;
}
