/*
 * Places a remote track in a feed by wrapping the conference service's lookups in callbacks and
 * letting the source table choose among them. The callbacks bridge the service's FeedType_t and
 * the table's plain int. They capture locals by reference, which holds because GetRemoteFeedInfo
 * calls them before it returns and does not keep them.
 */
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteFeed.h"

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "Tools/Service/ZumiService.h"

std::optional<ZumiMeshWebrtcStreamObserver::FeedInfo> ZumiMeshRemoteFeed(const ZumiMeshRemoteSources& sources,
                                                                          const UID& peer, const std::string& streamId,
                                                                          const std::string& trackId) {
    ZumiMeshRemoteSources::ConferenceFeeds feeds;
    const auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    // Without a conference the callbacks stay unset and a null pointer is passed below, so only
    // the announced sources and the track id can place the track.
    if (conference) {
        feeds.bySourceName = [&](const std::string& name, uint8_t& feedId, int& feedType) {
            FeedType_t type = kFeedTypeMainCamera;
            bool muted = false;
            if (!conference->GetUserFeedInfo(peer, name, &feedId, &type, &muted)) return false;
            feedType = type;
            return true;
        };
        feeds.byMsid = [&](const std::string& stream, const std::string& track, uint8_t& feedId, int& feedType) {
            FeedType_t type = kFeedTypeMainCamera;
            if (!conference->GetSourceFeedInfo(stream, track, &feedId, &type)) return false;
            feedType = type;
            return true;
        };
        feeds.current = [&](uint8_t& feedId, int& feedType) {
            FeedType_t type = kFeedTypeMainCamera;
            if (!conference->GetUserFirstFeed(peer, &feedId, &type)) return false;
            feedType = type;
            return true;
        };
    }
    uint8_t feedId = 0;
    int feedType = 0;
    if (!sources.GetRemoteFeedInfo(streamId, trackId, peer.IsMeetingResource(), feedId, feedType,
                                   conference ? &feeds : nullptr))
        return std::nullopt;
    // A source of no kind a feed can show is left to the track's own id.
    if (feedType != kFeedTypeMainCamera && feedType != kFeedTypeAuxCamera && feedType != kFeedTypeScreenShare)
        return std::nullopt;
    // The check above leaves three possible values, so the cast from int yields a named
    // FeedType_t.
    return ZumiMeshWebrtcStreamObserver::FeedInfo{feedId, FeedType_t(feedType)};
}
