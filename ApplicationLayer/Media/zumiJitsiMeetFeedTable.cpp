/*
 * Brings one participant's feed table in line with the source information JSON it announced. The
 * text is parsed first, then one pass over the entries learns whether feed 0 is announced as a
 * camera, and a second gives each video source a feed id and updates or adds that feed. The set of
 * ids seen ties the steps together: it bounds the number of feeds, limits the move to feed 0 to
 * one source, and decides which feeds are dropped at the end. The participant is changed in place
 * with no lock taken here, so the caller must keep other threads off it.
 */
#include "ApplicationLayer/Media/zumiJitsiMeetFeedTable.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"

namespace ZumiJitsiFeedTable {

namespace {

using Feed = ZumiJitsiParticipant::Feed;

std::vector<Feed>::iterator FindFeed(std::vector<Feed>& feeds, unsigned char id) {
    return std::find_if(feeds.begin(), feeds.end(), [id](const Feed& f) { return f.feedId == id; });
}

// An announced video type wins; without one the id decides, so feed 0 counts as the main camera
// and any other id as an auxiliary one.
FeedType_t TypeOf(const SourceInfoEntry& entry, unsigned char feedId) {
    if (entry.videoType) return ZumiJitsiMeetService::VideoTypeToFeedType(*entry.videoType, feedId != 0);
    return feedId == 0 ? kFeedTypeMainCamera : kFeedTypeAuxCamera;
}

}  // namespace

bool ApplySourceInfo(ZumiJitsiParticipant& p, const std::string& json, const std::string& resource) {
    std::string errors;
    const std::optional<SourceInfo> info = ReadSourceInfo(json, &errors);
    if (!info) {
        // Its first 512 bytes, ending at a whole letter: the labels may be in any script.
        std::string excerpt = json.substr(0, 513);
        Utf8CutAtCharacter(excerpt, 512);
        zumiLog((ZumiFormat("[Jitsi Meet] failed to parse source info %1% %2%") % excerpt % errors).str(), 0);
        return false;
    }
    if (info->named > kMaxSourceNames)
        zumiLog((ZumiFormat("[Jitsi Meet] source info of %1% names %2% sources; only the first %3% are read") % p.nick %
                 info->named % kMaxSourceNames)
                    .str(),
                1);

    // Whether feed 0 is announced as the main camera.
    bool cameraOnMain = false;
    // Needs a pass of its own, since an auxiliary source may be listed before feed 0. A type that
    // is merely assumed for feed 0 does not count.
    for (const SourceInfoEntry& entry : info->entries) {
        unsigned char id = 0;
        if (IsVideoSourceName(entry.name) && ParseSourceFeedId(entry.name, &id) && id == 0 &&
            TypeOf(entry, 0) == kFeedTypeMainCamera && entry.namesVideoType)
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
    for (const SourceInfoEntry& entry : info->entries) {
        const std::string& name = entry.name;
        const bool muted = entry.muted;
        const std::string& label = entry.label;
        // Audio has no feed: just its mute is stored, and the result does not report it.
        if (!IsVideoSourceName(name)) {
            p.audioMuted = muted;
            continue;
        }
        unsigned char feedId = 0;
        if (!ParseSourceFeedId(name, &feedId)) continue;
        FeedType_t type = TypeOf(entry, feedId);
        // With no announced camera on feed 0, a source with id 1 and no type becomes feed 0; a
        // second one with id 2 finds 0 in the set and stays feed 2.
        if (!cameraOnMain && zumimeet && !seen.count(0) && type == kFeedTypeAuxCamera) {
            detachFromMain(name);
            feedId = 0;
            type = kFeedTypeMainCamera;
        } else if (feedId == 0 && type != kFeedTypeMainCamera) {
            // Feed 0 may still hold this source from when it was a camera; its name and track go,
            // so that the source is not on feeds 0 and 100 at once.
            detachFromMain(name);
            feedId = kDesktopOnMainFeed;
        }
        // An id already seen still gets its update when the table is full; only a ninth distinct
        // id is skipped.
        if (!seen.count(feedId) && seen.size() >= kMaxVideoFeeds) {
            ++ignored;
            continue;
        }
        seen.insert(feedId);
        // Searched anew for each entry, because adding a feed can invalidate iterators into the
        // vector.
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
        // Must compare before the assignments below overwrite the old values.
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
