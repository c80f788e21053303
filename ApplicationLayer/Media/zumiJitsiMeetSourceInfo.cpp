#include "ApplicationLayer/Media/zumiJitsiMeetSourceInfo.h"

#include <json/value.h>

#include <cstdlib>

#include "Platform/Json.h"
#include "Tools/Text/Utf.h"

namespace ZumiJitsiFeedTable {

bool IsVideoSourceName(const std::string& name) {
    const size_t dash = name.rfind('-');
    return dash != std::string::npos && dash + 1 < name.size() && name[dash + 1] == 'v';
}

bool ParseSourceFeedId(const std::string& name, unsigned char* feedId) {
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 >= name.size()) return false;
    // A signed decimal after the type letter; what does not read as one is 0. Digits past any
    // sane length are cut first, so no text overflows the reading.
    const std::string number = name.substr(dash + 2, 12);
    const long value = std::strtol(number.c_str(), nullptr, 10);
    *feedId = static_cast<unsigned char>(static_cast<unsigned long>(value) & 0xff);
    return true;
}

std::optional<SourceInfo> ReadSourceInfo(const std::string& json, std::string* why) {
    Json::Value root;
    std::string errors;
    if (!zplat::ParseJson(json, root, &errors, zplat::kMessageJsonLimits) || !root.isObject()) {
        if (why) *why = errors.empty() ? "not a JSON object" : errors;
        return std::nullopt;
    }
    SourceInfo info;
    std::vector<std::string> names = root.getMemberNames();  // sorted
    info.named = names.size();
    if (names.size() > kMaxSourceNames) names.resize(kMaxSourceNames);
    info.entries.reserve(names.size());
    for (std::string& name : names) {
        const Json::Value& entry = root[name];
        SourceInfoEntry read;
        if (entry.isObject()) {
            const Json::Value& muted = entry["muted"];
            read.muted = muted.isBool() && muted.asBool();
            const Json::Value& label = entry["label"];
            if (label.isString()) {
                // The label names the participant's camera on screen: cut inside a letter it
                // would end in a broken one.
                read.label = label.asString();
                Utf8CutAtCharacter(read.label, kMaxSourceLabel);
            }
            read.namesVideoType = entry.isMember("videoType");
            const Json::Value& type = entry["videoType"];
            if (type.isString()) read.videoType = type.asString();
        }
        read.name = std::move(name);
        info.entries.push_back(std::move(read));
    }
    return info;
}

}  // namespace ZumiJitsiFeedTable
