/*
 * Reads an invitation's reason text under the message JSON limits: a parse failure fills only
 * unreadable, while empty text or JSON without a string resource leaves both fields empty.
 */
#include "ApplicationLayer/Meeting/MeetingInviteReason.h"

#include <json/value.h>

#include "Platform/Json.h"

MeetingInviteReason ReadMeetingInviteReason(const std::string& reason) {
    MeetingInviteReason read;
    if (reason.empty()) return read;
    Json::Value json;
    std::string error;
    if (!zplat::ParseJson(reason, json, &error, zplat::kMessageJsonLimits)) {
        read.unreadable = error.empty() ? "not JSON" : error;
        return read;
    }
    if (json.isObject() && json["resource"].isString()) read.resource = json["resource"].asString();
    return read;
}
