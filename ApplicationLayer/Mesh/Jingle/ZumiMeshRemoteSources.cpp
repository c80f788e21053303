/*
 * Keeps a table of the media sources a peer announced and answers which feed, name or track
 * belongs to a stream. Collect reads Jingle contents into a local result without touching the
 * table; Add then merges that result and Remove erases it, both under lock_. Streams are keyed by
 * msid, written "stream track", while feed types are keyed by source name, so a feed lookup goes
 * from msid to name to type.
 */
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteSources.h"

#include <algorithm>
#include <charconv>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace J = XMPP::Jingle;

// Reads the number after the last dash: "cam-3" gives 3, and so does "cam-3x", as parsing stops at
// the first non-digit. "cam-v1" gives 0, while "cam" and "cam-" give nothing. GetRemoteFeedInfo
// depends on that difference: no index at all can make its lookup fail, an index of 0 cannot.
std::optional<uint32_t> ParseSourceIndex(const std::string& name) {
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 == name.size()) return std::nullopt;
    uint32_t index = 0;
    const char* first = name.data() + dash + 1;
    const auto result = std::from_chars(first, name.data() + name.size(), index);
    if (result.ec != std::errc()) return 0u;  // not a number, or too large for one
    return index;
}

int FeedTypeFromVideoType(const std::string& videoType, uint32_t index) {
    if (videoType == "desktop") return kRemoteFeedScreenShare;
    if (videoType == "camera") return index == 0 ? kRemoteFeedMainCamera : kRemoteFeedAuxCamera;
    return kRemoteFeedUnknown;
}

bool ParseFeedTrackId(const std::string& trackId, uint8_t& feedId, int& feedType) {
    const size_t sep = trackId.find('_');
    // At least one character must stand on each side of the underscore. For "7_m" sep is 1 and the
    // size 3, so 1 + 2 fits; "7_" has size 2 and is refused, which keeps the read at sep + 1 in
    // range.
    if (sep == std::string::npos || sep == 0 || sep + 2 > trackId.size()) return false;
    unsigned id = 0;
    const auto result = std::from_chars(trackId.data(), trackId.data() + sep, id);
    // The number must reach right up to the underscore and fit a uint8_t: "12x_m" and "256_m" both
    // fail. The outputs stay untouched until every check has passed.
    if (result.ec != std::errc() || result.ptr != trackId.data() + sep || id > 255) return false;
    int type = 0;
    // Only the first character after the underscore counts, so "3_m" and "3_main" both mean feed
    // 3, main camera.
    switch (trackId[sep + 1]) {
        case 'm': type = kRemoteFeedMainCamera; break;
        case 'a': type = kRemoteFeedAuxCamera; break;
        case 's': type = kRemoteFeedScreenShare; break;
        default: return false;
    }
    feedId = uint8_t(id);
    feedType = type;
    return true;
}

// The bounds are checked before anything is read, so a refused list leaves the caller's table as
// it was.
bool ZumiMeshRemoteSources::Collect(const J::PluginList& contents, Collected& out) {
    std::string why;
    if (!JingleWithinBounds(contents, &why)) {
        zumiLog("[Zumi Mesh] remote sources refused: " + why, 0);
        return false;
    }
    for (const auto& plugin : contents) {
        if (!plugin || plugin->pluginType() != J::Content::kType) continue;
        for (const auto& d : plugin->plugins()) {
            if (!d || d->pluginType() != J::Description::kType) continue;
            // A browser library writes the description's msid in an element of its own,
            // beside sources that may have none: the sources without one are its stream's.
            std::string own;
            if (auto* id = d->findPlugin<J::MediaStreamId>(); id && !id->track().empty())
                own = id->id() + " " + id->track();
            const bool video = static_cast<const J::Description&>(*d).media() == "video";
            if (!own.empty()) out.msids.insert(own);
            if (!own.empty() && video) out.videoMsids.insert(own);
            for (const auto& s : d->plugins()) {
                if (!s || s->pluginType() != J::Source::kType) continue;
                const auto& source = static_cast<const J::Source&>(*s);
                std::string msid = source.findParameter("msid");
                if (msid.empty()) msid = own;
                out.msids.insert(msid);
                // A source without an msid names no track: it says nothing of the others.
                if (video && !msid.empty()) out.videoMsids.insert(msid);
                if (source.name().empty()) continue;
                // When several sources share an msid, the last name read is the one kept.
                out.names[msid] = source.name();
                if (source.videoType().empty()) continue;
                out.feedTypes[source.name()] =
                    FeedTypeFromVideoType(source.videoType(), ParseSourceIndex(source.name()).value_or(0));
                // A source's layers and repair streams share its name: it is named once.
                if (std::find(out.videoSources.begin(), out.videoSources.end(), source.name()) ==
                    out.videoSources.end())
                    out.videoSources.push_back(source.name());
            }
        }
    }
    return true;
}

bool ZumiMeshRemoteSources::Add(const J::PluginList& contents, std::vector<std::string>* videoSources) {
    Collected found;
    if (!Collect(contents, found)) return false;
    std::lock_guard g(lock_);
    // The union is built in a copy because only its size tells whether the bound holds. With the
    // table full, announcing known msids again still passes, while one new msid empties it.
    auto msids = msids_;
    msids.insert(found.msids.begin(), found.msids.end());
    if (msids.size() > kMaxJingleSources) {
        zumiLog((ZumiFormat("[Zumi Mesh] remote sources over %1% (%2% announced), table emptied") %
                 kMaxJingleSources % msids.size())
                    .str(),
                0);
        // Clear takes lock_ again while it is held here, which requires lock_ to be a recursive
        // mutex.
        Clear();
        return false;
    }
    msids_.swap(msids);
    videoMsids_.insert(found.videoMsids.begin(), found.videoMsids.end());
    // Assignment, unlike insert, lets a later announcement rename a stream already in the table.
    for (auto& [msid, name] : found.names) names_[msid] = name;
    for (auto& [name, type] : found.feedTypes) feedTypes_[name] = type;
    // A feed type is found only through the name its stream now has: the names no stream
    // holds any more go, or a sender renaming one stream again and again would grow the table
    // past every bound.
    std::set<std::string> named;
    for (const auto& [msid, name] : names_) named.insert(name);
    // If stream "s t" is renamed from "cam-0" to "cam-1", names_ now holds only "cam-1", and the
    // type stored for "cam-0" goes here.
    std::erase_if(feedTypes_, [&](const auto& entry) { return !named.count(entry.first); });
    // The caller's list is written only on success. It holds the named sources of this
    // announcement that gave a video type, including those the table already knew.
    if (videoSources) *videoSources = std::move(found.videoSources);
    return true;
}

void ZumiMeshRemoteSources::Remove(const J::PluginList& contents) {
    Collected found;
    if (!Collect(contents, found)) return;
    std::lock_guard g(lock_);
    // Only what the removal itself spells out is erased. A source listed with its name but no
    // video type loses its msid and name here, while its feed type stays until the next Add prunes
    // it.
    for (const auto& msid : found.msids) msids_.erase(msid);
    for (const auto& msid : found.videoMsids) videoMsids_.erase(msid);
    for (const auto& entry : found.names) names_.erase(entry.first);
    for (const auto& entry : found.feedTypes) feedTypes_.erase(entry.first);
}

void ZumiMeshRemoteSources::Clear() {
    std::lock_guard g(lock_);
    msids_.clear();
    videoMsids_.clear();
    names_.clear();
    feedTypes_.clear();
}

std::string ZumiMeshRemoteSources::GetTrackIdBySourceName(const std::string& name) const {
    std::lock_guard g(lock_);
    for (const auto& [msid, sourceName] : names_) {
        if (sourceName != name) continue;
        // The track is the part after the last space: "s1 t1" gives "t1". A key without a space
        // has no track to return.
        const size_t space = msid.rfind(' ');
        return space == std::string::npos ? std::string() : msid.substr(space + 1);
    }
    return {};
}

std::string ZumiMeshRemoteSources::GetSourceNameByMsid(const std::string& streamId, const std::string& trackId) const {
    std::lock_guard g(lock_);
    // The key must be joined with one space, exactly as Collect builds it, or nothing is found.
    const auto it = names_.find(streamId + " " + trackId);
    return it == names_.end() ? std::string() : it->second;
}

bool ZumiMeshRemoteSources::GetRemoteFeedInfo(const std::string& streamId, const std::string& trackId,
                                              bool meetingResource, uint8_t& feedId, int& feedType,
                                              const ConferenceFeeds* conference) const {
    const std::string name = GetSourceNameByMsid(streamId, trackId);
    // A track with an announced name is decided entirely inside this block; the track id's own
    // form and the conference's msid lookup serve only unnamed tracks.
    if (!name.empty()) {
        const auto index = ParseSourceIndex(name);
        // For a meeting resource the announced types are skipped, so the conference is asked first
        // and the index is the fallback.
        if (!meetingResource) {
            std::lock_guard g(lock_);
            const auto it = feedTypes_.find(name);
            if (it != feedTypes_.end()) {
                // Clamping comes before the cast, so index 300 becomes 255 instead of wrapping to
                // 44.
                feedId = uint8_t(std::min<uint32_t>(index.value_or(0), 255));
                feedType = it->second;
                // Feed 0 is left to the main camera: a "desktop" source with index 0 gets 100 and
                // does not share its id.
                if (feedId == 0 && feedType != kRemoteFeedMainCamera) feedId = 100;
                return true;
            }
        }
        // Asked without the table's lock: the conference takes its own.
        if (conference && conference->bySourceName && conference->bySourceName(name, feedId, feedType)) return true;
        // With nothing else known, the index alone decides: "cam-2" gives feed 2, auxiliary
        // camera. A name without an index still writes feed 0 but returns false, so callers may
        // use the outputs only on true.
        feedId = uint8_t(std::min<uint32_t>(index.value_or(0), 255));
        feedType = feedId != 0 ? kRemoteFeedAuxCamera : kRemoteFeedMainCamera;
        return index.has_value();
    }
    if (ParseFeedTrackId(trackId, feedId, feedType)) return true;
    if (!conference) return false;
    if (conference->byMsid && conference->byMsid(streamId, trackId, feedId, feedType)) return true;
    // The last resort takes neither id, so its answer does not depend on which track was asked
    // about.
    return conference->current && conference->current(feedId, feedType);
}

bool ZumiMeshRemoteSources::HasMsid(const std::string& msid) const {
    std::lock_guard g(lock_);
    return msids_.count(msid) != 0;
}

std::optional<std::string> ZumiMeshRemoteSources::VideoTrackSource(const std::string& streamId,
                                                                   const std::string& trackId) const {
    std::lock_guard g(lock_);
    const std::string msid = streamId + " " + trackId;
    // An unknown track is turned away only once some video msid has been announced. Before that it
    // passes with an empty name, which callers must tell apart from nullopt.
    if (!msids_.count(msid) && !videoMsids_.empty()) return std::nullopt;
    const auto it = names_.find(msid);
    return it == names_.end() ? std::string() : it->second;
}

size_t ZumiMeshRemoteSources::SourceCount() const {
    std::lock_guard g(lock_);
    return msids_.size();
}

size_t ZumiMeshRemoteSources::NamedSourceCount() const {
    std::lock_guard g(lock_);
    // Counts names with a stored feed type, so a source announced without a video type is not
    // included.
    return feedTypes_.size();
}
