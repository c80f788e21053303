#pragma once
// The feed of a call peer's remote track: by the sources his call announced and, where those
// do not tell, by what the conference he is in knows of his feeds.
#include <optional>
#include <string>

#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteSources.h"
#include "ApplicationLayer/UID/UID.h"

// None when neither places it, or when what places it is no kind a feed can show.
std::optional<ZumiMeshWebrtcStreamObserver::FeedInfo> ZumiMeshRemoteFeed(const ZumiMeshRemoteSources& sources,
                                                                          const UID& peer, const std::string& streamId,
                                                                          const std::string& trackId);
