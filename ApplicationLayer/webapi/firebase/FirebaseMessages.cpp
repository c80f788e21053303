/*
 * Turns the text of stream events and of poll bodies into JSON and checks its shape before handing
 * it on. A put event passes through ReadStreamEvent, QueueEntriesOfPut, QueueEntryKeys and
 * ReadQueuedCommand; a poll enters at ReadPolledQueue and joins that path at the keys. The
 * functions share no state, and a failure comes back in the return value or in `why`.
 */
#include "ApplicationLayer/webapi/firebase/FirebaseMessages.h"

#include <algorithm>

#include "Platform/Json.h"

namespace webapi {

StreamEventRead ReadStreamEvent(const firebase_event_parser::Event& e, Json::Value& event, std::string* why) {
    Json::Value parsed;
    std::string errors;
    if (!zplat::ParseJson(e.data, parsed, &errors, zplat::kMessageJsonLimits)) {
        if (why) *why = errors;
        return StreamEventRead::Unreadable;
    }
    if (e.name != "put" && e.name != "patch" && e.name != "keep-alive" && e.name != "cancel" &&
        e.name != "auth_revoked")
        return StreamEventRead::UnknownName;
    event = Json::Value(Json::objectValue);
    event["type"] = e.name;
    event["data"] = std::move(parsed);
    return StreamEventRead::Taken;
}

Json::Value QueueEntriesOfPut(const Json::Value& data, std::string* why) {
    if (data.isNull()) {
        if (why) *why = "data: unexpected null";
        return {};
    }
    const std::string path = data.isObject() && data["path"].isString() ? data["path"].asString() : std::string();
    if (path.empty()) {
        if (why) *why = "data:path invalid";
        return {};
    }
    const Json::Value& inner = data["data"];
    // A null under a path is how the database reports a removal, so it gives no entries and leaves
    // `why` alone.
    if (inner.isNull()) return {};
    // A put at "/" already has the shape key to entry. One at "/abc" carries a single entry, so it
    // is wrapped as {"abc": entry} and callers see one shape.
    if (path == "/") return inner;
    Json::Value entries(Json::objectValue);
    entries[path.substr(1)] = inner;
    return entries;
}

bool ReadPolledQueue(const std::string& body, Json::Value& entries, std::string* why) {
    std::string errors;
    if (zplat::ParseJson(body, entries, &errors, zplat::kMessageJsonLimits)) return true;
    if (why) *why = errors;
    return false;
}

std::vector<std::string> QueueEntryKeys(const Json::Value& entries) {
    if (!entries.isObject()) return {};
    std::vector<std::string> keys = entries.getMemberNames();
    std::erase_if(keys, [](const std::string& key) { return key.empty() || key[0] == '_'; });
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool ReadQueuedCommand(const Json::Value& entry, Json::Value& command, std::string* why) {
    std::string errors;
    if (entry.isString() && zplat::ParseJson(entry.asString(), command, &errors, zplat::kMessageJsonLimits)) return true;
    if (why) *why = entry.isString() ? errors : "not a text";
    return false;
}

}  // namespace webapi
