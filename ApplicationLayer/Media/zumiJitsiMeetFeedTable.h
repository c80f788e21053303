#pragma once
// A conference participant's video feeds as its presence announces them: the source
// information JSON ({"alice-v0": {"muted": false, "videoType": "camera"}, "alice-a0": {...}})
// read into the participant's feed table. Feed 0 is the main camera and is kept when the
// presence stops naming it; a desktop source announced as feed 0 becomes feed 100; a
// "zumimeet-" client's only camera becomes feed 0. At most kMaxVideoFeeds video feeds are
// kept a participant, whatever it announces.
#include <string>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetSourceInfo.h"

namespace ZumiJitsiFeedTable {

constexpr size_t kMaxVideoFeeds = 8;
constexpr unsigned char kDesktopOnMainFeed = 100;

// Applies one source information text to the participant's feeds (and its audio mute).
// `resource` is the participant's own XMPP resource. Returns whether a feed changed; an
// unreadable text changes nothing and returns false.
bool ApplySourceInfo(ZumiJitsiParticipant& participant, const std::string& json, const std::string& resource);

}  // namespace ZumiJitsiFeedTable
