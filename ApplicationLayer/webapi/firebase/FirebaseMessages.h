#pragma once
// What the realtime database sends the client, read without the connection: the events of its
// stream, the command queue's entries those events (or a poll of the queue) carry, and each
// entry's command. All of it comes from outside: anything may arrive.
#include <json/value.h>

#include <string>
#include <vector>

#include "ApplicationLayer/webapi/firebase/FirebaseEventParser.h"

namespace webapi {

enum class StreamEventRead { Taken, Unreadable, UnknownName };
// One event of the stream as the listeners take it, {"type": its name, "data": its data
// parsed}: Unreadable (with `why`) when the data is no JSON, UnknownName for a name other than
// "put", "patch", "keep-alive", "cancel" and "auth_revoked".
StreamEventRead ReadStreamEvent(const firebase_event_parser::Event& e, Json::Value& event, std::string* why);

// The entries a "put" event's data carries: its "data" under its "path" ("/" being the whole
// queue). Null when there are none; `why` is set when the data is malformed.
Json::Value QueueEntriesOfPut(const Json::Value& data, std::string* why);

// The body of a poll of the queue: false, with `why`, when it is no JSON.
bool ReadPolledQueue(const std::string& body, Json::Value& entries, std::string* why);

// The keys of the queue's entries in the order they run (sorted; none empty and none of the
// database's own "_" keys); none when the entries are no object.
std::vector<std::string> QueueEntryKeys(const Json::Value& entries);

// An entry's command: the entry is JSON text; false, with `why`, when it is not.
bool ReadQueuedCommand(const Json::Value& entry, Json::Value& command, std::string* why);

}  // namespace webapi
