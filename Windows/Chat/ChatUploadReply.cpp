/*
 * Parses an upload's JSON answer and returns its asset id, or an empty string when the id cannot
 * be used.
 */
#include "Windows/Chat/ChatUploadReply.h"

#include <json/value.h>

#include <algorithm>

#include "Platform/Json.h"

std::string ChatUploadReplyAssetId(const std::string& reply, std::string* why) {
    Json::Value root;
    std::string errors;
    if (!zplat::ParseJson(reply, root, &errors, zplat::kMessageJsonLimits) || !root.isObject()) {
        if (why) *why = errors.empty() ? "not a JSON object" : errors;
        return {};
    }
    const Json::Value& id = root["asset_id"];
    // A missing member reads as null and ends here too, without setting why.
    if (!id.isString()) return {};
    const std::string text = id.asString();
    // "a1_b-2" passes; "a/b" and "a.b" give an empty string.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return plain ? text : std::string();
}
