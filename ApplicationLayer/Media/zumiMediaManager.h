#pragma once
// The local user's outgoing video: one send feed per local camera while something needs
// them, the channels each feed reaches the network through, and the users who receive the
// local media. Every feed, channel and recipient change runs on the manager's worker.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiThreadedService.h"

class ZumiVideoSample;
class ZumiVideoSendFeed;
class ZumiVideoRenderer;
class AppShareFeed;
struct ZumiAppshareRect;
class ZumiVideoNetProcessors;
class ZumiMediaReliablePacketSender;
class ZumiMediaInput;
class ZumiMesh;
class JitsiMeetObserverInterface;

inline constexpr const char* kZumiChannelNameZumi = "zumi";
inline constexpr const char* kZumiChannelNameWebrtcP2P = "webrtc_p2p";
inline constexpr const char* kZumiChannelNameJitsiBroadcast = "jitsi_broadcast";

// Whether the user's client takes shared windows (bit 0x4 of its second capability word).
bool ZumiMediaManagerReceivesShares(const UID& uid);

// What the local TCP API hears of video sending. Only its authenticated clients are told who
// receives the local video; a client that merely connected is told nothing.
class ZumiVideoSendingListener {
public:
    virtual ~ZumiVideoSendingListener() = default;
    virtual bool HasAuthenticatedClient() = 0;
    virtual void NotifyVideoSendingStart(const std::string& account, const std::string& feedLabel,
                                         const std::string& method) = 0;
    virtual void NotifyVideoSendingMethodChange(const std::string& account, const std::string& feedLabel,
                                                const std::string& method) = 0;
    virtual void NotifyVideoSendingStop(const std::string& account, const std::string& feedLabel) = 0;
};

class ZumiMediaManager : public ZumiThreadedService<ZumiMediaManager> {
    friend class ZumiService<ZumiMediaManager>;

public:
    enum Purpose : int { PURPOSE_LOCAL_VIDEO = 1, PURPOSE_MEETING = 2 };

    ~ZumiMediaManager() override;

    // ---- Recipients (posted) ----
    void StartMediaSending(const UID& uid);
    void StopMediaSending(const UID& uid);
    // A peer call ended: its media stop, and a participant who stays in the conference gets
    // them from the bridge again (a direct call hung up when a third joined).
    void PeerCallEnded(const UID& uid);
    void ReassignMediaSending(const UID& uid);
    void ReassignMediaSending();
    // Whether the local media go into the conference: decided from its participants, the
    // peer calls and the media-server setting, then told to the conference service.
    void StartWebrtcMediaBroadcast();
    bool IsBroadcastingToConference();
    void AddRecipientToVideoChannel(const UID& uid, uint8_t feedId, const std::string& channelName);
    void MoveRecipientToVideoChannel(const UID& uid, uint8_t feedId, const std::string& channelName);
    // The user's peer connection was made anew: each feed's WebRTC tracks for the user go onto it.
    void OnWebRTCTransportRecreated(const UID& uid);

    // A peer call changed state (the mesh's call-state observer): media go to the peer when
    // an outgoing call rings and when any call is established, and stop when it ends.
    void OnPeerCallState(const UID& uid, int state, int previousState, bool outgoing);

    // ---- Camera send feeds ----
    void CreateVideoSendFeeds(Purpose purpose);
    void RemoveVideoSendFeeds(Purpose purpose);
    // Sign-out: every feed stops and goes; purposes and recipients stay.
    void Reset();

    // ---- Feed control ----
    void VideoSetFPS(uint8_t feedId, int ignored, int fps);
    void VideoMute(uint8_t feedId, bool mute);
    void VideoMuteAll(bool mute);
    // From the copy the worker keeps current: never waits for the worker.
    bool IsVideoMute(uint8_t feedId);
    // The capture input behind a feed; empty when none or after 3 s.
    std::shared_ptr<ZumiMediaInput> GetInput(uint8_t feedId);
    void UpdateVideoCapabilities();
    void SendVideoCapabilities(const UID& uid);
    // On the worker: the cameras' capabilities go into the conference presence.
    void OnVideoCapabilitiesChanged();

    // The local TCP API's listener; empty without one.
    static void SetVideoSendingListener(std::shared_ptr<ZumiVideoSendingListener> listener);
    // "<feed id>_main", "_aux", "_appshare" or "_unknown".
    static std::string FeedLabel(uint8_t feedId, int feedType);

    // ---- Window sharing (zumiMediaManagerShare.cpp) ----
    // Shares a window (the desktop's handle for a screen share) as a screen-share feed, with the
    // part of it to send (see ZumiAppshareCaptureSize; none: all of it). Posted; returns the
    // reason a share cannot start at all (a Wayland session), logged, else empty.
    std::string StartSharing(unsigned long window, const ZumiAppshareRect* region = nullptr);
    void StopSharing(unsigned long window);
    void SetInterestingRect(uint8_t feedId, const ZumiAppshareRect& region);
    // The share's feed id, 0 when the window is not shared (from the shared-window registry).
    static uint8_t SharedWindowFeedId(unsigned long window);

    // ---- Reading (waits for the worker) ----
    std::vector<uint8_t> FeedIds();
    std::set<UID> Recipients();
    // The recipients of the feed's channels of that name.
    std::set<UID> ChannelRecipients(uint8_t feedId, const std::string& channelName);

    void OnStop() override;

    // ---- Snapshots (zumiVideoSnapshot.cpp) ----
    // Chooses the file of a snapshot of the user's feed and asks the component that receives
    // that feed's frames for the next one; on the caller's thread.
    static void TakeVideoSnapshot(const UID& user, uint8_t feedId);
    // Writes the frame as PNG at the path (UTF-8) and tells the user; on the thread that
    // delivers the frame.
    static void SaveVideoSnapshot(const ZumiVideoSample& frame, const std::string& path);
    // The name without the characters no file name may hold: < > : " / \ | ? * and every
    // control character, NUL included.
    static std::string RemoveInvalidFileNameChars(std::string name);
    // "<name>_<feed>_<%Y-%m-%d-%H-%M-%S>.png" in the snapshots folder, the name cleaned and cut
    // (at a character boundary) so that the file name stays within 255 bytes.
    static std::string SnapshotPath(const std::string& folder, const std::string& name, uint8_t feedId,
                                    const std::string& time);

private:
    ZumiMediaManager();

    void p_StartMediaSending(const UID& uid);
    void p_StopMediaSending(const UID& uid);
    void p_ReassignMediaSending(const UID& uid);
    void p_AddRecipient(const UID& uid, uint8_t feedId, const std::string& channelName, bool move);
    void p_CreateVideoFeed(uint8_t feedId);
    void p_RemoveVideoFeed(uint8_t feedId);
    void p_DropAllFeeds();
    void p_AddCurrentlyActiveRecipients(uint8_t feedId);
    // The feed's camera send feed takes the blur (with no picture) or the picture (with no blur).
    void p_ApplyBackground(uint8_t feedId, float blur, const std::string& image);
    void p_SetMuteCopy(uint8_t feedId, bool muted, bool present);  // into the one mute state
    // Cameras that come and go while the feeds exist are followed; blocked, not dropped,
    // while no purpose needs the feeds.
    void p_ConnectEventObserver();
    void p_BlockEventObserver();
    std::vector<int> p_FindOrCreateChannelWithName(ZumiVideoSendFeed& feed, const std::string& name);
    void Post(const char* name, std::function<void()> work);
    void p_StartSharing(unsigned long window, bool hasRegion, ZumiAppshareRect region);
    void p_StopSharing(unsigned long window);
    void p_StopAllSharing();
    void p_AddShareFeed(uint8_t feedId, const std::shared_ptr<AppShareFeed>& feed);
    AppShareFeed& p_GetShareFeed(uint8_t feedId);

    std::mutex PurposesLock;
    std::set<int> Purposes;

    // Worker thread only.
    std::set<UID> RecipientSet;
    std::map<uint8_t, std::shared_ptr<ZumiVideoSendFeed>> VideoFeeds;
    // Cameras the user muted before their feed started (entering a meeting with the video
    // muted comes before the meeting starts the camera): each starts muted.
    std::set<uint8_t> MutedBeforeStart;
    // The pictures of the own extra cameras in their own windows (feed 0's is the call's self
    // view): a feed's sink while its send feed lives.
    std::map<uint8_t, std::shared_ptr<ZumiVideoRenderer>> AuxSelfViews;
    void p_RemoveAuxSelfView(uint8_t feedId);
    bool DisplayKeptAwake = false;
    // Share feeds take 17 to 255, handed out in turn.
    uint8_t NextShareFeedId = 17;

    int CallObserverId = 0;
    // The mesh the observer was added to, so it is removed there and only while that lives.
    std::weak_ptr<ZumiMesh> CallObserverMesh;
    EventConnection FeedAddedConnection, FeedRemovedConnection, FrameRateConnection;
    EventConnection BackgroundBlurConnection, BackgroundImageConnection;
    bool EventObserverMade = false;
    // The conference's events that change where the local media go.
    std::shared_ptr<JitsiMeetObserverInterface> BroadcastManager;
    std::atomic<bool> BroadcastToConference{false};
    // What peers send about video reaches the local services through these.
    std::unique_ptr<ZumiVideoNetProcessors> NetProcessors;
    // The camera capability packs to the peers, resent until each acknowledges.
    std::shared_ptr<ZumiMediaReliablePacketSender> CapabilitiesSender;
};
