// The media manager's window shares: one screen-share feed per shared window, ids 17 to 255.
#include <stdexcept>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiAppShareFeed.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/ZodeZU.h"
#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUILockGate.h"

namespace {

// A single bit of the capabilities2 mask: 0x6 contains it, 0x3 does not.
constexpr uint32_t kZumiCapability2ReceivesShares = 0x4;
// Both the ceiling and the fallback of ShareFrameRate.
constexpr int kShareFps = 30;

// The analytics record of a share's start or end: the command, the region of a share that
// sends part of its window, and the feed.
void SendShareEvent(const char* command, uint8_t feedId, const ZumiAppshareRect* region) {
    Json::Value extra(Json::objectValue);
    extra["command"] = command;
    // Without a region the four rect keys are left out altogether, so a record of a whole-window
    // share differs from one whose rectangle is all zeros.
    if (region) {
        extra["rectLeft"] = region->left;
        extra["rectRight"] = region->right;
        extra["rectTop"] = region->top;
        extra["rectBottom"] = region->bottom;
    }
    extra["feedID"] = int(feedId);
    // Only the exact text "cmd_StartSharing" yields the start event; "cmd_StopSharing" and
    // "cmd_StopAllSharing" both end up as the stop event and differ only in the command field.
    VavaSendEvent(std::move(extra), std::string(command) == "cmd_StartSharing" ? zumi::constants::kEventStartAppShare
                                                                             : zumi::constants::kEventStopAppShare);
}

}  // namespace

// p_AddShareFeed and p_NotifyShareUnsupportedRecipients split the recipients on this one answer:
// those with the bit get a send channel, those without it get the warning. Keep both on this test,
// or someone gets both or neither.
bool ZumiMediaManagerReceivesShares(const UID& uid) {
    return (GetEquipmentRecord(uid).capabilities2 & kZumiCapability2ReceivesShares) != 0;
}

// X resource ids use at most 29 bits, so the cast to int loses nothing. A result of 0 stands for a
// window that is not shared, as p_StopSharing relies on.
uint8_t ZumiMediaManager::SharedWindowFeedId(unsigned long window) {
    return GetSharedWindowFeedId(static_cast<int>(window));
}

// An empty result means that the share was handed to Post, not that it has started. The checks
// here run on the caller's thread and can be reported back; what goes wrong later in
// p_StartSharing, such as running out of ids, does not reach this return value.
std::string ZumiMediaManager::StartSharing(unsigned long window, const ZumiAppshareRect* region) {
    if (!zumiUI::LockGateAllows("a screen share")) return "The client is locked";
    // No X connection is opened for a share that cannot work: the X server of a Wayland
    // session shows only its own X clients.
    const std::string refusal = ZumiAppshareSessionRefusal();
    if (!refusal.empty()) {
        zumiLog("ZumiMediaManager::StartSharing: " + refusal, 0);
        return refusal;
    }
    if (window == 0) return "No window to share";
    const bool hasRegion = region != nullptr;
    // The region is copied because the posted command may run after the caller's rectangle is
    // gone. hasRegion carries the fact that the pointer was null, which the empty copy alone could
    // not show.
    const ZumiAppshareRect r = region ? *region : ZumiAppshareRect{};
    Post("Start Sharing", [this, window, hasRegion, r] { p_StartSharing(window, hasRegion, r); });
    return {};
}

void ZumiMediaManager::StopSharing(unsigned long window) {
    Post("Stop Sharing", [this, window] { p_StopSharing(window); });
}

void ZumiMediaManager::SetInterestingRect(uint8_t feedId, const ZumiAppshareRect& region) {
    Post("Set Interesting Rect", [this, feedId, region] {
        // p_GetShareFeed throws for an unknown id or a camera's id, and it does so inside the
        // posted command, not in the caller of SetInterestingRect. A feed without an input ignores
        // the new region.
        auto& feed = p_GetShareFeed(feedId);
        if (feed.Input()) feed.Input()->SetRegion(region);
    });
}

// The frame rate the user chose for screen shares in the meeting's share menu, else 30.
static int ShareFrameRate() {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    const float rate = config.DefaultAppShareFPS.value_or(float(kShareFps));
    // Rates from 1 to 30 are rounded to the nearest whole number, so 14.6 gives 15. Everything
    // else falls back to 30: 0.5, 60, and also NaN, which fails both comparisons.
    return rate >= 1 && rate <= kShareFps ? static_cast<int>(rate + 0.5f) : kShareFps;
}

void ZumiMediaManager::p_StartSharing(unsigned long window, bool hasRegion, ZumiAppshareRect region) {
    // A window has at most one feed. Starting it again changes nothing, not even the region; that
    // is SetInterestingRect's work.
    if (IsSharedWindow(static_cast<int>(window))) return;
    // The search goes round the ring of ids once, starting where the last one ended, so an id just
    // freed is not taken again at once. With NextShareFeedId at 255 and 255 in use, the counter
    // moves to 17; if 17 is free the share gets it and the next search begins at 18. Wrapping by
    // hand also keeps the uint8_t from reaching 0, the value for "not shared".
    const uint8_t start = NextShareFeedId;
    uint8_t id = 0;
    for (;;) {
        const uint8_t candidate = NextShareFeedId;
        NextShareFeedId = candidate == 255 ? 17 : uint8_t(candidate + 1);
        if (!VideoFeeds.count(candidate)) {
            id = candidate;
            break;
        }
        // Back at the first candidate, all 239 ids have been tried. The throw comes before a feed
        // is made or an event sent, so there is nothing to undo.
        if (NextShareFeedId == start) throw std::runtime_error("too many feeds");
    }
    auto feed = std::make_shared<AppShareFeed>(id, window);
    // Rate and region are set while the feed is still idle; p_AddShareFeed starts it further down.
    feed->SetTargetFPS(-1, ShareFrameRate());
    if (hasRegion && feed->Input()) feed->Input()->SetRegion(region);
    zumiLog((ZumiFormat("ZumiMediaManager::StartSharing: window %1% as feed %2%") % window % int(id)).str(), 2);
    SendShareEvent("cmd_StartSharing", id, hasRegion ? &region : nullptr);
    p_AddShareFeed(id, feed);
    p_NotifyShareUnsupportedRecipients();
    // The share's remote-control state exists from its first frame, so viewers asking find it.
    if (auto shares = zmt::appshare::CAppShareManager::Instance()) {
        shares->GetRemoteControlModel({UID::myself(), id});
        shares->CreateAnnotationModel({UID::myself(), id});
    }
}

void ZumiMediaManager::p_AddShareFeed(uint8_t feedId, const std::shared_ptr<AppShareFeed>& feed) {
    SetCurrentCommandName("add feed");
    // p_StartSharing has already picked a free id; this check keeps any other caller from
    // replacing a feed that is still running.
    if (VideoFeeds.count(feedId)) throw std::invalid_argument("FeedID is already in use");
    VideoFeeds[feedId] = feed;
    p_SetMuteCopy(feedId, false, true);
    // A conference announces the feed as a shared screen: without it the others take its
    // source for a second camera and never open a share window for it.
    if (auto conference = ZumiJitsiMeetService::Instance()) conference->SetVideoFeedInfo(feedId, kFeedTypeScreenShare, false);
    feed->Start();
    auto users = ZumiMediaConnectionManager::Instance();
    // Without a connection manager the feed stays registered and running, but no recipient is
    // given a channel here.
    if (!users) return;
    for (const UID& uid : RecipientSet) {
        if (uid.is_myself() || !ZumiMediaManagerReceivesShares(uid)) continue;
        // The user's channel switch picks the channel and then calls back into this manager
        // through AddRecipientToVideoChannel.
        if (auto user = users->FindUser(uid)) user->AssignVideoSendChannel(feedId);
    }
}

void ZumiMediaManager::p_NotifyShareUnsupportedRecipients() {
    if (RecipientSet.size() < 2) return;
    std::vector<UID> told;
    std::string names;
    for (const UID& uid : RecipientSet) {
        if (uid.is_myself() || ZumiMediaManagerReceivesShares(uid)) continue;
        // The insert is test and mark in one: an account name already in the set is skipped, so
        // each is told once until p_StopAllSharing empties the set.
        if (!InsufficientVersionWarned.insert(uid.account_name()).second) continue;
        told.push_back(uid);
    }
    if (told.empty() || bool(ZumiRuntimeSettings::Instance().noShareWarnings)) return;
    std::string me;
    if (auto conference = ZumiJitsiMeetService::Instance()) me = conference->GetMyDisplayName();
    if (me.empty()) me = ZumiRuntimeSettings::Instance().ownDisplayName.get();
    const std::string text =
        (ZumiFormat(tr("%1% tried to share a window with you, but your application version does not support this "
                       "feature.",
                       "[appShareInsufficientVersion_receive]")) %
         me)
            .str();
    auto env = ZumiMeetingEnvironment::Get();
    for (const UID& uid : told) {
        if (env) env->SendChatMessage(uid, "systemmessage", text);
        names += (names.empty() ? "" : ", ") + uid.account_name();
    }
    zumiLog((ZumiFormat("Potentially unable to receive shared windows: %1%") % names).str(), 1);
}

void ZumiMediaManager::p_StopSharing(unsigned long window) {
    const uint8_t id = GetSharedWindowFeedId(static_cast<int>(window));
    // Share ids start at 17, so 0 can only mean that the window has no feed. Stopping it then
    // sends no event.
    if (id == 0) return;
    zumiLog((ZumiFormat("ZumiMediaManager::StopSharing: feed %1%") % int(id)).str(), 2);
    SendShareEvent("cmd_StopSharing", id, nullptr);
    p_RemoveVideoFeed(id);
    if (auto shares = zmt::appshare::CAppShareManager::Instance()) {
        shares->RemoveRemoteControlModelOfFeed({UID::myself(), id});
        shares->RemoveAnnotationModel({UID::myself(), id});
    }
    // The own user may hold a feed under the same id. Passing false leaves its Stop to the media
    // user queue, and RemoveFeed returns quietly if there is none.
    if (auto users = ZumiMediaConnectionManager::Instance())
        if (auto self = users->FindUser(UID::myself())) self->RemoveFeed(id, false);
}

void ZumiMediaManager::p_StopAllSharing() {
    SetCurrentCommandName("Stop All Sharing");
    // The next share after this warns the same recipients anew.
    InsufficientVersionWarned.clear();
    for (auto it = VideoFeeds.begin(); it != VideoFeeds.end();) {
        if (it->second->Kind() != kFeedTypeScreenShare) {
            ++it;
            continue;
        }
        // The copy keeps the feed alive past the erase below, since Stop is called only once the
        // map no longer lists it. The id is copied for the same reason.
        auto feed = it->second;
        const uint8_t id = it->first;
        // As when the share is stopped alone: its drawings and remote-control state go, and
        // the conference stops announcing it.
        if (auto shares = zmt::appshare::CAppShareManager::Instance()) {
            shares->RemoveRemoteControlModelOfFeed({UID::myself(), id});
            shares->RemoveAnnotationModel({UID::myself(), id});
        }
        if (auto conference = ZumiJitsiMeetService::Instance()) conference->RemoveVideoFeedInfo(id);
        SendShareEvent("cmd_StopAllSharing", id, nullptr);
        p_SetMuteCopy(id, false, false);
        // erase returns the following entry, which is why the loop header has no increment and the
        // camera branch advances by itself.
        it = VideoFeeds.erase(it);
        feed->Stop();
    }
}

// The reference belongs to the entry in VideoFeeds and is good only as long as that entry stays. A
// missing id throws out_of_range, a feed of another kind invalid_argument.
AppShareFeed& ZumiMediaManager::p_GetShareFeed(uint8_t feedId) {
    auto it = VideoFeeds.find(feedId);
    if (it == VideoFeeds.end())
        throw std::out_of_range((ZumiFormat("Could not find video feed with ID %d") % int(feedId)).str());
    auto* feed = dynamic_cast<AppShareFeed*>(it->second.get());
    if (!feed)
        throw std::invalid_argument((ZumiFormat("Trying to obtain feed with id %1% as type %2%.  Actual type is %3%.") %
                                     int(feedId) % "class AppShareFeed" %
                                     (it->second->Kind() == kFeedTypeScreenShare ? "class AppShareFeed"
                                                                                 : "class ZumiCameraSendFeed"))
                                        .str());
    return *feed;
}
