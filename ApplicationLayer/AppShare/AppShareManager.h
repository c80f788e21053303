#pragma once
// The core of application sharing below its UI: one remote-control model per shared feed,
// the receivers of what peers send about shares (channel-43 packs and remote-control
// envelopes), and the meeting's participants and connections followed so that a sharer's
// state is asked for again whenever he becomes reachable.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ApplicationLayer/AppShare/RemoteControlModel.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Service/ZumiService.h"

class ZumiConnectionObserverInterface;
class JitsiMeetObserverInterface;
namespace zmt::dispatch::internal {
class queue;
}
namespace zmt::dispatch {
using internal::queue;
}

namespace zmt::appshare {

class AppShareNetProcessor;
class CAnnotationModelProxy;
namespace remotecontrol {
class CRemoteControlMessageProcessor;
}
namespace annotation {
class CAnnotationModel;
struct AppShareConferenceHooks;
class CAnnotationOperationProcessor;
}  // namespace annotation

// A shared feed: its owner and its index; nothing else takes part in comparing or hashing.
struct U_Feed_ID_type {
    UID owner;
    uint8_t index = 0;
    bool operator==(const U_Feed_ID_type& o) const { return owner.id() == o.owner.id() && index == o.index; }
};
struct U_Feed_ID_hash {
    size_t operator()(const U_Feed_ID_type& f) const {
        return std::hash<uint64_t>()(f.owner.id()) ^ (size_t(f.index) * 0x9e3779b97f4a7c15ull);
    }
};

// Share feeds take the indexes above the cameras'.
constexpr uint8_t kFirstShareFeedIndex = 17;

class CAppShareManagerInterface {
public:
    virtual ~CAppShareManagerInterface() = default;
    virtual std::shared_ptr<remote::RemoteControlModel> GetRemoteControlModel(const U_Feed_ID_type& feed) = 0;
    virtual void RemoveRemoteControlModel(const std::shared_ptr<remote::RemoteControlModel>& model) = 0;
    virtual void RemoveRemoteControlModelOfFeed(const U_Feed_ID_type& feed) = 0;
    virtual void RemoveAllRemoteControlModels() = 0;
};

class CAppShareManager : public CAppShareManagerInterface, public ZumiService<CAppShareManager> {
    friend class ZumiService<CAppShareManager>;

public:
    // What the manager reads of the rest of the process; tests give their own.
    struct Links {
        std::function<UID()> self;
        // The meeting's participants other than the local user.
        std::function<std::vector<UID>()> participants;
        // Someone other than the local user is still in the meeting, running or not yet
        // (called, connecting). Empty: the participants above.
        std::function<bool()> othersInMeeting;
        // Status 100 of the peer's connection.
        std::function<bool(const UID&)> peerConnected;
        // The conference bridge's channel is up and the user active on it. Empty: no bridge.
        std::function<bool(const UID&)> bridgeActive;
        // The post-login policy starts a share with remote control disallowed.
        std::function<bool()> startDisallowed;
        // The global sequential queue.
        std::function<void(std::function<void()>)> post;
        // Given to every remote-control model made here.
        remote::RemoteControlModel::Hooks modelHooks;
        // Makes the drawing of a feed; empty: the process's own links.
        std::function<std::shared_ptr<annotation::CAnnotationModel>(const U_Feed_ID_type&)> makeAnnotationModel;
        // The process's network manager: channel 43, envelope type 2, connection observers
        // and the meeting's callback. Off for managers the tests make side by side.
        bool registerWithProcess = true;
        // Where the manager's conference observer goes (a participant's bridge channel coming
        // up, the bridge settling) and leaves again; empty: the conference service.
        std::function<void(const std::shared_ptr<JitsiMeetObserverInterface>&)> addConferenceObserver;
        std::function<void(const JitsiMeetObserverInterface*)> removeConferenceObserver;
        // Whether other participants can see drawings on a share: the local user is in a
        // meeting; a participant's 64-bit feature word (low half the second capability word,
        // high half the first) and his client's kind; a chat note of a kind (its subject) to
        // him; the warning box (title, text); the queue the check and the box run on.
        std::function<bool()> inMeeting;
        std::function<uint64_t(const UID&)> features;
        std::function<int(const UID&)> clientKind;
        std::function<void(const UID&, const std::string&, const std::string&)> sendChat;
        std::function<void(const std::string&, const std::string&)> warn;
        std::function<void(std::function<void()>)> postCheck;
    };
    static Links DefaultLinks();

    // A manager outside the service slot (tests run several in one process).
    static std::shared_ptr<CAppShareManager> Make(Links links);
    ~CAppShareManager() override;

    void Init();

    std::shared_ptr<remote::RemoteControlModel> GetRemoteControlModel(const U_Feed_ID_type& feed) override;
    void RemoveRemoteControlModel(const std::shared_ptr<remote::RemoteControlModel>& model) override;
    void RemoveRemoteControlModelOfFeed(const U_Feed_ID_type& feed) override;
    void RemoveAllRemoteControlModels() override;
    std::shared_ptr<remote::RemoteControlModel> FindRemoteControlModel(const U_Feed_ID_type& feed);
    size_t RemoteControlModelCount();

    // What a peer's message names: the model of a running share of the local user, or of a
    // participant's share feed (made when there is none); null for anything else (logged once
    // a sender).
    std::shared_ptr<remote::RemoteControlModel> ModelForPeer(const U_Feed_ID_type& feed, const UID& sender);

    // The drawings: one per feed, the sharer's made by his share, a viewer's by his share
    // window. Creation is idempotent; the participants present become its viewers.
    std::shared_ptr<annotation::CAnnotationModel> CreateAnnotationModel(const U_Feed_ID_type& feed);
    std::shared_ptr<annotation::CAnnotationModel> FindAnnotationModel(const U_Feed_ID_type& feed);
    // Every annotation model kept for one of the sharer's feeds asks him for its full item list
    // (the models are collected under the lock and asked outside it).
    void RequestItemListsOf(const UID& sharer);
    // What a share's drawing needs of the running conference service: its recorder, which gets
    // every drawing too, and the source names by which browser participants number their feeds.
    static annotation::AppShareConferenceHooks ConferenceHooks();
    void RemoveAnnotationModel(const U_Feed_ID_type& feed);
    std::shared_ptr<CAnnotationModelProxy> GetAnnotationModelProxy(const U_Feed_ID_type& feed);
    struct callbackInfo_t {
        U_Feed_ID_type feed;
        std::function<void()> callback;
        // Where the callback runs: none, at once; a queue that has gone, nowhere.
        std::weak_ptr<zmt::dispatch::queue> queue;
        bool queued = false;
    };
    // A feed's change callbacks, kept across its models; ids from the manager's counter.
    int AddFeedCallback(callbackInfo_t info);
    void RemoveFeedCallback(int id);
    // Whether a peer's drawing operation about the feed is heard: a share feed of the local
    // user or of a participant, from a participant (about somebody else's share, only from
    // him). Drops are logged once a sender.
    bool AcceptsFromPeer(const U_Feed_ID_type& feed, const UID& sender);
    annotation::CAnnotationOperationProcessor* AnnotationProcessor() { return annotationProcessor_.get(); }

    // Called when the user takes up a drawing tool on a share: once until the meeting empties,
    // a box tells him when some participants cannot see what he draws.
    void CheckAnnotationWarning();

    // The meeting's state callback: 3 joined, 5 left.
    void OnMeetingState(const UID& uid, int state);
    void p_P2PConnectionChanged(const UID& uid, bool connected);
    void p_JitsiBridgeConnectionChanged(const UID& uid, bool connected);
    void p_JitsiBridgeConnectionStabilized();

    AppShareNetProcessor& PackProcessor() { return *packProcessor_; }
    remotecontrol::CRemoteControlMessageProcessor* RemoteControlProcessor() { return remoteProcessor_.get(); }

protected:
    void OnStop() override;

private:
    CAppShareManager();
    explicit CAppShareManager(Links links);
    // Asks the sharers' drawings and remote-control states again (every sharer's for a null
    // owner), over the bridge or directly.
    void p_RequestStates(const UID& owner, bool direct, const char* why);
    // The participant is heard on the conference bridge's channel or over his own connection.
    bool Reachable(const UID& uid);
    // A level-2 line naming the feed's owner (%1%) and index (%2%).
    void p_LogFeed(const std::string& format, const U_Feed_ID_type& feed);
    bool IsParticipant(const UID& uid);

    // Looks at every participant's client; old clients' users are told, by one participant
    // of the meeting, that they may not see the drawings.
    void p_CheckAnnotationSupport();
    void p_PostAnnotationSupportCheck();

    Links links_;
    std::mutex supportLock_;
    bool warningShown_ = false;
    bool supportChecked_ = false;
    bool outOfDateSeen_ = false;
    bool noSupportSeen_ = false;
    std::recursive_mutex remoteLock_;
    std::unordered_map<U_Feed_ID_type, std::shared_ptr<remote::RemoteControlModel>, U_Feed_ID_hash> remoteModels_;
    std::unique_ptr<AppShareNetProcessor> packProcessor_;
    std::unique_ptr<remotecontrol::CRemoteControlMessageProcessor> remoteProcessor_;
    std::unique_ptr<annotation::CAnnotationOperationProcessor> annotationProcessor_;
    std::mutex annotationLock_;
    std::unordered_map<U_Feed_ID_type, std::shared_ptr<annotation::CAnnotationModel>, U_Feed_ID_hash> annotationModels_;
    int nextCallbackId_ = 0;
    std::map<int, callbackInfo_t> feedCallbacks_;
    void p_FeedChanged(const U_Feed_ID_type& feed);
    std::vector<std::shared_ptr<annotation::CAnnotationModel>> p_AnnotationModels();
    int meetingCallbackId_ = 0;
    std::recursive_mutex observerLock_;
    std::map<UID, std::shared_ptr<ZumiConnectionObserverInterface>> connectionObservers_;
    std::shared_ptr<JitsiMeetObserverInterface> conferenceObserver_;
    std::mutex droppedLock_;
    std::set<UID> droppedLogged_;
};

// The start-up row: the service, then its Init.
void ZumiStartAppShareManager();

}  // namespace zmt::appshare
