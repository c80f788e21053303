// The realtime database's command queue as a server (or anyone on the path to it) may send it:
// the event stream's events read for the listener, the entries a "put" carries or a poll
// brings, in their running order, and each entry's command. Never a throw; every event taken
// is one of the names the listener knows; the keys run sorted, without the database's own.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "ApplicationLayer/webapi/firebase/FirebaseMessages.h"

namespace {

void ReadEntries(const Json::Value& entries) {
    const std::vector<std::string> keys = webapi::QueueEntryKeys(entries);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].empty() || keys[i][0] == '_') std::abort();
        if (i > 0 && !(keys[i - 1] < keys[i])) std::abort();
        Json::Value command;
        std::string why;
        if (!webapi::ReadQueuedCommand(entries[keys[i]], command, &why) && why.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // As a poll's body.
    Json::Value polled;
    std::string why;
    if (webapi::ReadPolledQueue(text, polled, &why))
        ReadEntries(polled);
    else if (why.empty())
        std::abort();
    // As the stream's bytes.
    static const std::set<std::string> kNames = {"put", "patch", "keep-alive", "cancel", "auth_revoked"};
    webapi::firebase_event_parser parser;
    for (const auto& e : parser.Feed(text.data(), text.size())) {
        Json::Value event;
        std::string unreadable;
        const webapi::StreamEventRead read = webapi::ReadStreamEvent(e, event, &unreadable);
        if (read != webapi::StreamEventRead::Taken) continue;
        if (!kNames.count(event["type"].asString())) std::abort();
        if (event["type"] != "put") continue;
        std::string malformed;
        const Json::Value entries = webapi::QueueEntriesOfPut(event["data"], &malformed);
        if (!malformed.empty() && !entries.isNull()) std::abort();
        ReadEntries(entries);
    }
    return 0;
}
