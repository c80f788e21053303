#include "ApplicationLayer/Media/zumiJitsiMeetFeedTable.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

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

namespace {

using Feed = ZumiJitsiParticipant::Feed;

std::vector<Feed>::iterator FindFeed(std::vector<Feed>& feeds, unsigned char id) {
    return std::find_if(feeds.begin(), feeds.end(), [id](const Feed& f) { return f.feedId == id; });
}

FeedType_t TypeOf(const Json::Value& entry, unsigned char feedId) {
    const Json::Value& type = entry.isObject() ? entry["videoType"] : Json::Value::nullSingleton();
    if (type.isString()) return ZumiJitsiMeetService::VideoTypeToFeedType(type.asString(), feedId != 0);
    return feedId == 0 ? kFeedTypeMainCamera : kFeedTypeAuxCamera;
}

}  // namespace

bool ApplySourceInfo(ZumiJitsiParticipant& p, const std::string& json, const std::string& resource) {
    Json::Value root;
    std::string errors;
    if (!zplat::ParseJson(json, root, &errors, zplat::kMessageJsonLimits) || !root.isObject()) {
        zumiLog((ZumiFormat("[Jitsi Meet] failed to parse source info %1% %2%") % json.substr(0, 512) % errors).str(), 0);
        return false;
    }
    std::vector<std::string> names = root.getMemberNames();  // sorted
    if (names.size() > kMaxSourceNames) {
        zumiLog((ZumiFormat("[Jitsi Meet] source info of %1% names %2% sources; only the first %3% are read") % p.nick %
                 names.size() % kMaxSourceNames)
                    .str(),
                1);
        names.resize(kMaxSourceNames);
    }

    // Whether feed 0 is announced as the main camera.
    bool cameraOnMain = false;
    for (const auto& name : names) {
        unsigned char id = 0;
        if (IsVideoSourceName(name) && ParseSourceFeedId(name, &id) && id == 0 &&
            TypeOf(root[name], 0) == kFeedTypeMainCamera && root[name].isObject() && root[name].isMember("videoType"))
            cameraOnMain = true;
    }
    const bool zumimeet = resource.rfind("zumimeet-", 0) == 0;

    bool changed = false;
    std::set<unsigned char> seen;
    size_t ignored = 0;
    auto detachFromMain = [&](const std::string& name) {
        auto main = FindFeed(p.feeds, 0);
        if (main != p.feeds.end() && main->sourceName == name) {
            main->sourceName.clear();
            main->track = nullptr;
            changed = true;
        }
    };
    for (const auto& name : names) {
        const Json::Value& entry = root[name];
        const Json::Value& mutedValue = entry.isObject() ? entry["muted"] : Json::Value::nullSingleton();
        const bool muted = mutedValue.isBool() ? mutedValue.asBool() : false;
        const Json::Value& labelValue = entry.isObject() ? entry["label"] : Json::Value::nullSingleton();
        const std::string label = labelValue.isString() ? labelValue.asString().substr(0, 256) : std::string();
        if (!IsVideoSourceName(name)) {
            p.audioMuted = muted;
            continue;
        }
        unsigned char feedId = 0;
        if (!ParseSourceFeedId(name, &feedId)) continue;
        FeedType_t type = TypeOf(entry, feedId);
        if (!cameraOnMain && zumimeet && !seen.count(0) && type == kFeedTypeAuxCamera) {
            detachFromMain(name);
            feedId = 0;
            type = kFeedTypeMainCamera;
        } else if (feedId == 0 && type != kFeedTypeMainCamera) {
            detachFromMain(name);
            feedId = kDesktopOnMainFeed;
        }
        if (!seen.count(feedId) && seen.size() >= kMaxVideoFeeds) {
            ++ignored;
            continue;
        }
        seen.insert(feedId);
        auto feed = FindFeed(p.feeds, feedId);
        if (feed == p.feeds.end()) {
            Feed f;
            f.feedId = feedId;
            f.feedType = type;
            f.sourceName = name;
            f.muted = muted;
            f.extra = label;
            p.feeds.push_back(std::move(f));
            changed = true;
            continue;
        }
        if (feed->sourceName != name || feed->muted != muted || feed->feedType != type) changed = true;
        // A muted feed holds no track; its track waits for the feed to come back.
        if (muted) feed->track = nullptr;
        feed->sourceName = name;
        feed->muted = muted;
        feed->feedType = type;
        feed->extra = label;
    }
    if (ignored)
        zumiLog((ZumiFormat("[Jitsi Meet] %1% announces more than %2% video sources; %3% ignored") % p.nick %
                 kMaxVideoFeeds % ignored)
                    .str(),
                1);
    // Feeds no longer announced go, all but the main camera's, which only loses its track.
    for (auto it = p.feeds.begin(); it != p.feeds.end();) {
        if (seen.count(it->feedId)) {
            ++it;
            continue;
        }
        it->track = nullptr;
        if (it->feedId == 0) {
            ++it;
            continue;
        }
        it = p.feeds.erase(it);
        changed = true;
    }
    std::sort(p.feeds.begin(), p.feeds.end(), [](const Feed& a, const Feed& b) { return a.feedId < b.feedId; });
    return changed;
}

}  // namespace ZumiJitsiFeedTable
