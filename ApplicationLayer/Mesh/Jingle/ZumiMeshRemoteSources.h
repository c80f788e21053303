#pragma once
// The remote side of a call announces its media sources in Jingle (name, "msid" = stream and
// track id, video type); WebRTC later delivers tracks known only by their ids. This table joins
// the two so a remote track finds its feed. Its size is the sender's choice: it holds at most
// kMaxJingleSources sources and starts over when an announcement would pass that.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

// Feed kinds of a remote source.
enum ZumiRemoteFeedType : int {
    kRemoteFeedMainCamera = 1,
    kRemoteFeedAuxCamera = 2,
    kRemoteFeedScreenShare = 4,
    kRemoteFeedUnknown = 5,
};

// The number after the last "-" of a source name ("abc-1" -> 1); none without a "-" or when
// the name ends in it; 0 when what follows does not start with a digit.
std::optional<uint32_t> ParseSourceIndex(const std::string& name);
// "desktop" -> screen share; "camera" -> main camera for index 0, auxiliary otherwise.
int FeedTypeFromVideoType(const std::string& videoType, uint32_t index);
// A track id of our own making, "<feed id>_<m|a|s>" and the characters our senders add to
// keep ids unique; false for any other text.
bool ParseFeedTrackId(const std::string& trackId, uint8_t& feedId, int& feedType);

class ZumiMeshRemoteSources {
public:
    // What a running conference knows of the peer's feeds, asked when the table alone cannot
    // tell; each answers false when it knows nothing.
    struct ConferenceFeeds {
        std::function<bool(const std::string& sourceName, uint8_t& feedId, int& feedType)> bySourceName;
        std::function<bool(const std::string& streamId, const std::string& trackId, uint8_t& feedId, int& feedType)>
            byMsid;
        // The feed of the peer's current video type.
        std::function<bool(uint8_t& feedId, int& feedType)> current;
    };

    // Records the sources of the contents of a session-initiate, session-accept or source-add.
    // `videoSources`, when given, gets the names of the sources with a name and a video type,
    // each once, in document order. False when the element was refused (over the bounds: nothing
    // recorded) or the table would pass its bound (the table is emptied).
    bool Add(const XMPP::Jingle::PluginList& contents, std::vector<std::string>* videoSources = nullptr);
    // Forgets the sources of a source-remove; unknown ones are ignored.
    void Remove(const XMPP::Jingle::PluginList& contents);
    void Clear();

    std::string GetTrackIdBySourceName(const std::string& name) const;
    std::string GetSourceNameByMsid(const std::string& streamId, const std::string& trackId) const;
    // The feed of a remote track from the table or, failing that, from its track id, with what
    // the conference (when one runs) knows of the peer in between and after.
    // `meetingResource`: the peer is a meeting's resource, whose video types are not its own.
    bool GetRemoteFeedInfo(const std::string& streamId, const std::string& trackId, bool meetingResource,
                           uint8_t& feedId, int& feedType, const ConferenceFeeds* conference = nullptr) const;
    bool HasMsid(const std::string& msid) const;
    // The source of a remote video track: the name it was announced with (empty for none), or
    // nullopt when its msid was never announced while other video sources were. Sources are
    // optional in Jingle: the video of a peer that announces no video source at all is its own.
    std::optional<std::string> VideoTrackSource(const std::string& streamId, const std::string& trackId) const;
    size_t SourceCount() const;
    // The named video sources whose feed kinds the table holds.
    size_t NamedSourceCount() const;

private:
    struct Collected {
        std::set<std::string> msids;
        std::set<std::string> videoMsids;          // those of video descriptions
        std::map<std::string, std::string> names;  // msid -> source name
        std::map<std::string, int> feedTypes;      // source name -> feed type
        std::vector<std::string> videoSources;
    };
    static bool Collect(const XMPP::Jingle::PluginList& contents, Collected& out);

    mutable std::recursive_mutex lock_;
    std::set<std::string> msids_;
    std::set<std::string> videoMsids_;
    std::map<std::string, std::string> names_;
    std::map<std::string, int> feedTypes_;
};
