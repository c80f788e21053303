/*
 * Keeps one drawing model and one remote-control model per share feed, and keeps them in step with
 * who is in the meeting and how each peer can be reached. Init registers the message processors
 * and observers; after that, joins, leaves and connection changes add or remove viewers and ask
 * sharers for their current state again. Surroundings are reached mostly through the replaceable
 * functions in links_. The maps, callbacks and flags are guarded by separate locks, and calls into
 * models and callbacks are made from copies after the lock is released.
 */
#include "ApplicationLayer/AppShare/AppShareManager.h"

#include <algorithm>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "ApplicationLayer/AppShare/AnnotationProxy.h"
#include "ApplicationLayer/AppShare/AppShareProcessors.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Media/zumiJitsiMeetSelectiveMode.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiConnectionInterface.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"

namespace zmt::appshare {

namespace {
constexpr int kJoined = ZumiMeetingTypes::MEETING_RUNNING;
constexpr int kLeft = ZumiMeetingTypes::MEETING_ENDED;

// Bits of a participant's feature word: drawings on shares, and the older form of them.
constexpr uint64_t kFeatureAnnotation0 = 1ull << 0;
constexpr uint64_t kFeatureAnnotation = 1ull << 1;
constexpr uint64_t kFeatureOldAnnotation = 1ull << 2;
// Where the users of an old client get the new one.
constexpr char kUpdatePage[] = "https://zumi.com/download";

// Tells the manager when a participant's peer connection comes up.
class AppShareConnectionObserver : public ZumiConnectionObserverInterface {
public:
    AppShareConnectionObserver(std::weak_ptr<CAppShareManager> manager, UID uid)
        : manager_(std::move(manager)), uid_(uid) {}
    void OnConnectionStatusChange(connection_status_enum status, ConnectionCloseReason) override {
        // Any status other than connected arrives as false, which p_P2PConnectionChanged ignores.
        if (auto m = manager_.lock()) m->p_P2PConnectionChanged(uid_, status == kConnectionStatusConnected);
    }

private:
    std::weak_ptr<CAppShareManager> manager_;
    UID uid_;
};
// The selective modes' refresh of the interact user's drawings.
class ManagerAnnotationRefresh : public ZumiAnnotationRefresh {
public:
    explicit ManagerAnnotationRefresh(std::weak_ptr<CAppShareManager> manager) : manager_(std::move(manager)) {}
    void RequestItemLists(const UID& sharer) override {
        if (auto m = manager_.lock()) m->RequestItemListsOf(sharer);
    }

private:
    std::weak_ptr<CAppShareManager> manager_;
};

}  // namespace

// What a share's drawing needs of the running conference: its recorder, which gets every
// drawing too, and the source names by which browser participants number their feeds.
annotation::AppShareConferenceHooks CAppShareManager::ConferenceHooks() {
    // Each hook looks the conference service up when it is called, so the hooks can be installed
    // before a conference exists and give an empty answer while there is none.
    annotation::AppShareConferenceHooks hooks;
    hooks.recorder = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetRecorderUser() : UID();
    };
    hooks.feedSourceName = [](const UID& owner, uint8_t index) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetUserFeedSourceName(owner, index) : std::string();
    };
    // A browser participant names his feed by the number of its source ("<nick>-v<number>").
    hooks.feedOfSource = [](const UID& owner, const std::string& source, uint8_t& feed) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference || source.empty()) return false;
        // With nick "ab12" and source "3" the name looked up is "ab12-v3". The output feed is
        // written only on success, so a caller must test the result before using it.
        const std::string nick = conference->GetUserNick(owner);
        if (nick.empty()) return false;
        unsigned char found = 0;
        if (!conference->GetUserFeedInfo(owner, nick + "-v" + source, &found, nullptr, nullptr)) return false;
        feed = found;
        return true;
    };
    return hooks;
}

// Builds the links that talk to the running process. The meeting, conference and environment are
// fetched inside each lambda and tested for null, so a link can be called before they start or
// after they are gone.
CAppShareManager::Links CAppShareManager::DefaultLinks() {
    Links l;
    l.self = [] { return UID::myself(); };
    l.participants = [] {
        std::vector<UID> out;
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return out;
        for (const auto& user : meeting->GetMeetingUsers())
            if (user->GetState() == ZumiMeetingTypes::MEETING_RUNNING && !user->GetUid().is_myself())
                out.push_back(user->GetUid());
        return out;
    };
    // Wider than participants: somebody who is in the meeting but not yet running counts here,
    // though he is not in that list. OnMeetingState relies on the difference when it decides
    // whether to empty the models.
    l.othersInMeeting = [] {
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return false;
        for (const auto& user : meeting->GetMeetingUsers())
            if (!user->GetUid().is_myself() && user->GetState() != ZumiMeetingTypes::MEETING_ENDED) return true;
        return false;
    };
    l.peerConnected = [](const UID& uid) {
        return ZumiNetworkManager::GetUserConnectionStatus(uid) == kConnectionStatusConnected;
    };
    l.startDisallowed = [] {
        auto& s = ZumiRuntimeSettings::Instance();
        return s.disableSenderTakeControl.load() || s.initialRemoteControlPermissionDisabled.load();
    };
    // The queue is sequential, so state requests posted by connection changes run one after
    // another in the order of posting.
    l.post = [](std::function<void()> work) {
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "CAppShareManager").submit(std::move(work));
    };
    l.bridgeActive = [](const UID& uid) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && conference->IsBridgeChannelConnected() && conference->IsUserBridgeChannelActive(uid);
    };
    l.modelHooks = remote::RemoteControlModel::DefaultHooks();
    l.inMeeting = [] {
        auto meeting = ZumiMeeting::Instance();
        return meeting && meeting->IsInMeeting();
    };
    l.features = [](const UID& uid) {
        const ZumiEquipmentRecord r = GetEquipmentRecord(uid);
        // The low 32 bits come from capabilities2 and capabilities is moved above them, so the
        // annotation bits tested in this file are bits of capabilities2. For example,
        // capabilities2 = 2 sets kFeatureAnnotation.
        return uint64_t(r.capabilities2) | (uint64_t(r.capabilities) << 32);
    };
    l.clientKind = [](const UID& uid) {
        auto env = ZumiMeetingEnvironment::Get();
        // Without an environment the kind is 255. That is not 0, so p_CheckAnnotationSupport then
        // picks the "updateneeded" message.
        return env ? int(env->PeerEquipmentKind(uid)) : 255;
    };
    l.sendChat = [](const UID& to, const std::string& subject, const std::string& body) {
        if (auto env = ZumiMeetingEnvironment::Get()) env->SendChatMessage(to, subject, body);
    };
    l.warn = [](const std::string& title, const std::string& text) {
        ShowMessageBox(text, title, zplat::kBoxIconWarning);
    };
    l.postCheck = [](std::function<void()> work) {
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CAppShareManager annotation check").submit(std::move(work));
    };
    l.addConferenceObserver = [](const std::shared_ptr<JitsiMeetObserverInterface>& observer) {
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->AddObserver(observer);
    };
    l.removeConferenceObserver = [](const JitsiMeetObserverInterface* observer) {
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->RemoveObserver(observer);
    };
    return l;
}

namespace {

// The conference's word that a participant's bridge channel came up or that the bridge
// settled: the drawings and the remote-control state are asked for again over the bridge.
class AppshareJitsiMeetObserver : public JitsiMeetObserverInterface {
public:
    explicit AppshareJitsiMeetObserver(std::weak_ptr<CAppShareManager> manager) : manager_(std::move(manager)) {}
    void OnJitsiBridgeConnectionChanged(UID uid, bool active) override {
        if (auto m = manager_.lock()) m->p_JitsiBridgeConnectionChanged(uid, active);
    }
    void OnJitsiBridgeConnectionStabilized() override {
        if (auto m = manager_.lock()) m->p_JitsiBridgeConnectionStabilized();
    }

private:
    std::weak_ptr<CAppShareManager> manager_;
};

}  // namespace

CAppShareManager::CAppShareManager() : CAppShareManager(DefaultLinks()) {}

// Fills the links the caller left empty, so that a caller can replace just some of them.
// makeAnnotationModel, modelHooks and registerWithProcess are taken as given.
CAppShareManager::CAppShareManager(Links links) : links_(std::move(links)) {
    Links defaults = DefaultLinks();
    if (!links_.self) links_.self = defaults.self;
    if (!links_.participants) links_.participants = defaults.participants;
    // Must follow the line that fills participants, because the lambda copies that function;
    // copied while empty, it would throw when called. A caller who replaces only participants thus
    // gets a matching answer here instead of one from the real meeting.
    if (!links_.othersInMeeting)
        links_.othersInMeeting = [participants = links_.participants] { return !participants().empty(); };
    if (!links_.peerConnected) links_.peerConnected = defaults.peerConnected;
    // Unlike the others, this falls back to "no bridge" and not to the conference, so peers then
    // count as reachable only through peerConnected.
    if (!links_.bridgeActive) links_.bridgeActive = [](const UID&) { return false; };
    if (!links_.startDisallowed) links_.startDisallowed = defaults.startDisallowed;
    if (!links_.post) links_.post = defaults.post;
    if (!links_.addConferenceObserver) links_.addConferenceObserver = defaults.addConferenceObserver;
    if (!links_.removeConferenceObserver) links_.removeConferenceObserver = defaults.removeConferenceObserver;
    if (!links_.inMeeting) links_.inMeeting = defaults.inMeeting;
    if (!links_.features) links_.features = defaults.features;
    if (!links_.clientKind) links_.clientKind = defaults.clientKind;
    if (!links_.sendChat) links_.sendChat = defaults.sendChat;
    if (!links_.warn) links_.warn = defaults.warn;
    if (!links_.postCheck) links_.postCheck = defaults.postCheck;
    packProcessor_ = std::make_unique<AppShareNetProcessor>(*this, links_.registerWithProcess);
}

// The new object must get its first shared owner before anything else happens to it, since Init
// and many other methods call shared_from_this.
std::shared_ptr<CAppShareManager> CAppShareManager::Make(Links links) {
    auto* created = new CAppShareManager(std::move(links));
    return std::static_pointer_cast<CAppShareManager>(created->TakeOwnerReference());
}

// Takes back what Init and OnMeetingState registered. The network manager was given plain pointers
// to the processors, so they are unregistered before they are destroyed further down.
CAppShareManager::~CAppShareManager() {
    if (conferenceObserver_) links_.removeConferenceObserver(conferenceObserver_.get());
    if (links_.registerWithProcess) {
        // An id of 0 means that no callback was registered.
        if (meetingCallbackId_)
            if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveMeetingStateCallback(meetingCallbackId_);
        if (remoteProcessor_) ZumiNetworkManager::RemoveTypeProcessorIf(kZumiProtobufRemoteControl, remoteProcessor_.get());
        if (annotationProcessor_)
            ZumiNetworkManager::RemoveTypeProcessorIf(kZumiProtobufAnnotation, annotationProcessor_.get());
        std::lock_guard g(observerLock_);
        for (auto& [uid, observer] : connectionObservers_) ZumiNetworkManager::RemoveUserConnectionObserver(uid, observer);
    }
    packProcessor_.reset();
    remoteProcessor_.reset();
    annotationProcessor_.reset();
}

// Connects the manager to the network, the meeting and the conference. Callbacks and processors
// get a weak reference, so none of them keeps the manager alive. The checks on each member let
// Init run again without registering twice.
void CAppShareManager::Init() {
    // Throws std::bad_weak_ptr for a manager nobody owns yet.
    std::weak_ptr<CAppShareManager> weak = std::static_pointer_cast<CAppShareManager>(shared_from_this());
    if (!remoteProcessor_) {
        remoteProcessor_ = std::make_unique<remotecontrol::CRemoteControlMessageProcessor>(weak);
        if (links_.registerWithProcess)
            ZumiNetworkManager::SetTypeProcessor(kZumiProtobufRemoteControl, remoteProcessor_.get());
    }
    if (!annotationProcessor_) {
        annotationProcessor_ = std::make_unique<annotation::CAnnotationOperationProcessor>(weak);
        if (links_.registerWithProcess)
            ZumiNetworkManager::SetTypeProcessor(kZumiProtobufAnnotation, annotationProcessor_.get());
    }
    // If there is no meeting object yet the id stays 0, and a later Init can still register the
    // callback.
    if (links_.registerWithProcess && !meetingCallbackId_)
        if (auto meeting = ZumiMeeting::Instance())
            meetingCallbackId_ = meeting->AddMeetingStateCallback(
                ZumiMeeting::StateCallback([weak](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
                    if (auto m = weak.lock()) m->OnMeetingState(uid, change.newState);
                }));
    if (!conferenceObserver_) {
        conferenceObserver_ = std::make_shared<AppshareJitsiMeetObserver>(weak);
        links_.addConferenceObserver(conferenceObserver_);
    }
    if (links_.registerWithProcess) {
        // Before the first model: each model takes the conference's links when it is made.
        annotation::AppShareConferenceHooks::Set(ConferenceHooks());
        ZumiAnnotationRefresh::Set(std::make_shared<ManagerAnnotationRefresh>(weak));
    }
}

// Copies the matching models under the lock and asks them after it is released, so a model that
// calls back into the manager does not find annotationLock_ held by its own thread.
void CAppShareManager::RequestItemListsOf(const UID& sharer) {
    std::vector<std::shared_ptr<annotation::CAnnotationModel>> models;
    {
        std::lock_guard g(annotationLock_);
        for (const auto& [feed, model] : annotationModels_)
            if (feed.owner == sharer && model) models.push_back(model);
    }
    for (const auto& model : models) model->RequestItemList(true);
}

// The refresh hook goes first, so that no new request arrives through it while the models are
// being dropped.
void CAppShareManager::OnStop() {
    if (links_.registerWithProcess) ZumiAnnotationRefresh::Set(nullptr);
    RemoveAllRemoteControlModels();
    // Declared outside the block, so the map and the models it still owns are destroyed after the
    // lock is released.
    decltype(annotationModels_) gone;
    {
        std::lock_guard g(annotationLock_);
        gone.swap(annotationModels_);
    }
}

// Returns the feed's model, making it on first use; null only if the factory gives none. The model
// is built without the lock, so two threads may both build one, and the emplace below decides
// which is kept.
std::shared_ptr<annotation::CAnnotationModel> CAppShareManager::CreateAnnotationModel(const U_Feed_ID_type& feed) {
    if (auto found = FindAnnotationModel(feed)) return found;
    auto made = links_.makeAnnotationModel ? links_.makeAnnotationModel(feed) : annotation::CAnnotationModel::Create(feed);
    if (!made) return nullptr;
    const UID self = links_.self();
    // Viewers are added before the model enters the map, so another thread that finds it there
    // already sees it with its viewers.
    for (const UID& u : links_.participants())
        if (u != self) made->AddViewer(u);
    // The manager owns the model and the model owns this observer, so a strong reference here
    // would form a cycle and neither would be freed.
    std::weak_ptr<CAppShareManager> weak = std::static_pointer_cast<CAppShareManager>(shared_from_this());
    made->AddObserver(
        [weak, feed] {
            if (auto m = weak.lock()) m->p_FeedChanged(feed);
        },
        nullptr);
    {
        std::lock_guard g(annotationLock_);
        auto [it, inserted] = annotationModels_.emplace(feed, made);
        // Another thread was first: its model is returned and the one made here is dropped. The
        // steps below therefore run once, for the model that was kept.
        if (!inserted) return it->second;
    }
    // A viewer asks the sharer for what was drawn before he came, over the bridge when the
    // sharer is heard there, else directly; while neither reaches him the connection's or the
    // bridge's coming up asks.
    if (feed.owner != self && IsParticipant(feed.owner)) {
        if (Reachable(feed.owner)) {
            p_LogFeed("[Appshare] requesting appshare annotation items new appshare %1% %2%", feed);
            // The argument asks for the direct way exactly when the bridge is not active. With the
            // bridge up it is false, even if a peer connection exists as well.
            made->RequestItemList(!links_.bridgeActive(feed.owner));
        } else {
            p_LogFeed("[Appshare] deffering appshare annotation items request. new appshare (user connection not "
                      "established) %1% %2%",
                      feed);
        }
    }
    // Comes after the insertion, so an observer that reads the feed through its proxy in the
    // callback finds the new model.
    p_FeedChanged(feed);
    p_PostAnnotationSupportCheck();
    return made;
}

// Holds the manager weakly, so a check still waiting in the queue does not delay its destruction
// and does nothing afterwards.
void CAppShareManager::p_PostAnnotationSupportCheck() {
    std::weak_ptr<CAppShareManager> weak = std::static_pointer_cast<CAppShareManager>(shared_from_this());
    links_.postCheck([weak] {
        if (auto m = weak.lock()) m->p_CheckAnnotationSupport();
    });
}

// Sorts the other participants into those who can see drawings, those with an outdated client and
// those without support, tells the outdated ones by chat, and stores the two findings for
// CheckAnnotationWarning. It repeats for each newly made drawing model, so the findings follow
// changes in who is present.
void CAppShareManager::p_CheckAnnotationSupport() {
    if (!links_.inMeeting()) return;
    const UID self = links_.self();
    std::vector<UID> users = links_.participants();
    users.erase(std::remove(users.begin(), users.end(), self), users.end());
    std::sort(users.begin(), users.end());
    bool outOfDate = false, noSupport = false, decided = false, senderIsMe = true;
    for (const UID& u : users) {
        const uint64_t features = links_.features(u);
        const bool browser = u.IsMeetingResource();
        // For a browser either bit is enough, while another client needs kFeatureAnnotation
        // itself. A feature word of 1 therefore passes for a browser but counts as no support for
        // anybody else.
        if ((!browser && (features & kFeatureAnnotation)) ||
            (browser && (features & (kFeatureAnnotation0 | kFeatureAnnotation))))
            continue;
        if (!browser && (features & kFeatureOldAnnotation)) {
            outOfDate = true;
            zumiLog("User with out of date annotation support: " + u.user_with_resource(), 1);
            // One participant tells them: the first, by address, of those who see drawings
            // themselves. The address, not the UID's number: every participant must come to
            // the same choice, and the number is this process's own.
            if (!decided) {
                // Worked out once per run, at the first outdated user. With addresses "a", "b" and
                // "c" and the local user being "b", "a" sends if he has kFeatureAnnotation; if he
                // lacks it, the local user sends, and "c" does not matter because he sorts later.
                decided = true;
                const std::string me = self.user_with_resource();
                for (const UID& other : users)
                    if (other.user_with_resource() < me && (links_.features(other) & kFeatureAnnotation))
                        senderIsMe = false;
                zumiLog((ZumiFormat("Annotation update needed messages sent by me: %1%") % senderIsMe).str(), 2);
            }
            // The user still counts as out of date for the local warning; only the chat message is
            // left to the other participant.
            if (!senderIsMe) continue;
            // Kind 0 gets readable text with the download page under "systemmessage"; the other
            // kinds get the "updateneeded" subject and a text without the page.
            if (links_.clientKind(u) != 0)
                links_.sendChat(u, "updateneeded",
                                "You may not be able to see screen share annotations because you are using an old "
                                "application version.");
            else
                links_.sendChat(u, "systemmessage",
                                std::string("You may not be able to see screen share annotations because you are "
                                            "using an old version of Zumi. Please update to the newest version here: ") +
                                    kUpdatePage);
        } else if (u.account_name() != "phonebridge") {
            // Reached also by a browser that has only the old annotation bit. Accounts named
            // "phonebridge" are left out, so they do not trigger the warning.
            noSupport = true;
            zumiLog("User with no annotation support: " + u.user_with_resource(), 1);
        }
    }
    // The findings are stored together at the end, so a reader holding supportLock_ sees the
    // result of one complete run and not a mixture of two.
    std::lock_guard g(supportLock_);
    outOfDateSeen_ = outOfDate;
    noSupportSeen_ = noSupport;
    supportChecked_ = true;
}

// Shows the local user at most one warning until the meeting empties and OnMeetingState resets the
// flags. The work runs through postCheck, so the caller does not wait for it.
void CAppShareManager::CheckAnnotationWarning() {
    std::weak_ptr<CAppShareManager> weak = std::static_pointer_cast<CAppShareManager>(shared_from_this());
    links_.postCheck([weak] {
        auto m = weak.lock();
        if (!m || !m->links_.inMeeting()) return;
        bool checked = false;
        {
            std::lock_guard g(m->supportLock_);
            if (m->warningShown_) return;
            checked = m->supportChecked_;
        }
        // Called without supportLock_, because the check takes that lock itself to store its
        // results.
        if (!checked) m->p_CheckAnnotationSupport();
        static const std::string title =
            tr("Annotation Warning", "[annotationWarning] App Share Annotation warning title");
        static const std::string unable =
            tr("Some users in the call are using browser and are unable to view your screen share annotations.",
               "[annotationUnable] App Share Annotation warning message");
        static const std::string tooOld =
            tr("Some users in the call are using a version that is too old to view your screen share annotations.",
               "[annotationTooOld] App Share Annotation warning message");
        const std::string* text = nullptr;
        {
            std::lock_guard g(m->supportLock_);
            // Tested again because the lock was released in between, and another check may have
            // shown the warning by now.
            if (m->warningShown_) return;
            // Missing support takes precedence: if both kinds of user are present, only the
            // browser text is shown.
            if (m->noSupportSeen_)
                text = &unable;
            else if (m->outOfDateSeen_)
                text = &tooOld;
            // Set only when there is something to show, so a check that finds nobody affected
            // leaves a later one free to warn. It is set under the lock and before the box opens,
            // so two checks running together cannot both show it.
            if (text) m->warningShown_ = true;
        }
        if (text) m->links_.warn(title, *text);
    });
}

std::shared_ptr<annotation::CAnnotationModel> CAppShareManager::FindAnnotationModel(const U_Feed_ID_type& feed) {
    std::lock_guard g(annotationLock_);
    auto it = annotationModels_.find(feed);
    return it == annotationModels_.end() ? nullptr : it->second;
}

// Observers are told after the model has left the map, so a proxy they use in the callback already
// behaves as one for a feed without a drawing. If the feed has no model, nobody is notified.
void CAppShareManager::RemoveAnnotationModel(const U_Feed_ID_type& feed) {
    std::shared_ptr<annotation::CAnnotationModel> gone;
    {
        std::lock_guard g(annotationLock_);
        auto it = annotationModels_.find(feed);
        if (it == annotationModels_.end()) return;
        gone = std::move(it->second);
        annotationModels_.erase(it);
    }
    // Destroyed outside the lock: it joins its pointer sampling.
    gone.reset();
    p_FeedChanged(feed);
}

// Never null, and does not need the feed to have a model; the proxy starts to work once one is
// made.
std::shared_ptr<CAnnotationModelProxy> CAppShareManager::GetAnnotationModelProxy(const U_Feed_ID_type& feed) {
    return std::make_shared<CAnnotationModelProxy>(std::static_pointer_cast<CAppShareManager>(shared_from_this()), feed);
}

// Callbacks are kept by feed and not by model, so one can be registered before the feed's model
// exists. Ids count upwards and are not given out again after removal.
int CAppShareManager::AddFeedCallback(callbackInfo_t info) {
    std::lock_guard g(annotationLock_);
    const int id = nextCallbackId_++;
    feedCallbacks_[id] = std::move(info);
    return id;
}

void CAppShareManager::RemoveFeedCallback(int id) {
    std::lock_guard g(annotationLock_);
    feedCallbacks_.erase(id);
}

// Runs the callbacks registered for this feed from a copy, so a callback may add or remove
// callbacks, or look up the model, without meeting annotationLock_ held here. One removed after
// the copy was taken can still run this once.
void CAppShareManager::p_FeedChanged(const U_Feed_ID_type& feed) {
    std::vector<callbackInfo_t> run;
    {
        std::lock_guard g(annotationLock_);
        for (auto& [id, info] : feedCallbacks_)
            if (info.feed == feed) run.push_back(info);
    }
    for (auto& info : run) {
        // Three cases: no queue was given, and the callback runs on the calling thread; the queue
        // still exists, and it is submitted there; or the queue has gone, and the callback is
        // skipped.
        if (!info.queued)
            info.callback();
        else if (auto queue = info.queue.lock())
            zmt::dispatch::mouth(*queue, "CAppShareManager feed callback").submit(info.callback);
    }
}

// Decides whether a drawing message may touch a feed. Example: with the local user A and
// participants B and C, both B and C may write on A's feed, but for B's feed only messages from B
// are taken, and one from C is dropped.
bool CAppShareManager::AcceptsFromPeer(const U_Feed_ID_type& feed, const UID& sender) {
    const UID self = links_.self();
    const bool known = !feed.owner.IsNull() && (feed.owner == self || IsParticipant(feed.owner));
    const bool speaker = !sender.IsNull() && sender != self && IsParticipant(sender) &&
                         (feed.owner == self || sender == feed.owner);
    if (feed.index >= kFirstShareFeedIndex && known && speaker) return true;
    std::lock_guard g(droppedLock_);
    // insert reports true only for a sender not seen before, so each sender is logged once.
    // ModelForPeer uses the same set, so a sender already logged there is not logged again here.
    if (droppedLogged_.insert(sender).second)
        zumiLog((ZumiFormat("[Appshare] dropping annotation data from %1% for feed %2% of %3%") %
                 sender.user_with_resource() % int(feed.index) % feed.owner.user_with_resource())
                    .str(),
                1);
    return false;
}

// Relies on links_.participants, whose default leaves out the local user; that is why callers
// compare with self separately.
bool CAppShareManager::IsParticipant(const UID& uid) {
    const auto users = links_.participants();
    return std::find(users.begin(), users.end(), uid) != users.end();
}

std::shared_ptr<remote::RemoteControlModel> CAppShareManager::FindRemoteControlModel(const U_Feed_ID_type& feed) {
    std::lock_guard g(remoteLock_);
    auto it = remoteModels_.find(feed);
    return it == remoteModels_.end() ? nullptr : it->second;
}

size_t CAppShareManager::RemoteControlModelCount() {
    std::lock_guard g(remoteLock_);
    return remoteModels_.size();
}

// Returns the feed's model, making it if there is none. When two threads make one at the same
// time, the first to enter the map wins and the other thread's model is dropped.
std::shared_ptr<remote::RemoteControlModel> CAppShareManager::GetRemoteControlModel(const U_Feed_ID_type& feed) {
    if (auto found = FindRemoteControlModel(feed)) return found;
    // Made outside the lock: the model's network side may start a thread.
    auto made = remote::RemoteControlModel::Create(feed.owner, feed.index, links_.modelHooks);
    {
        std::lock_guard g(remoteLock_);
        auto [it, inserted] = remoteModels_.emplace(feed, made);
        if (!inserted) return it->second;
    }
    // The participants already there take part; later ones come through the meeting's callback.
    const UID self = links_.self();
    // Runs after the insertion, so somebody who joins meanwhile is either in this list or finds
    // the model through OnMeetingState, and is not missed.
    for (const UID& u : links_.participants())
        if (u != self) made->Network().AddUser(u);
    // Applies only to the local user's own share; for another's feed the local setting has no say.
    if (feed.owner == self && links_.startDisallowed()) made->EnforceDisallow();
    return made;
}

// Gives the model that a peer's remote-control message is meant for, or null if it must be
// dropped. It applies the same sender rule as AcceptsFromPeer, but may also make the model when
// the feed belongs to somebody else.
std::shared_ptr<remote::RemoteControlModel> CAppShareManager::ModelForPeer(const U_Feed_ID_type& feed,
                                                                          const UID& sender) {
    const UID self = links_.self();
    const bool known = !feed.owner.IsNull() && (feed.owner == self || IsParticipant(feed.owner));
    // Only a participant speaks about a share, and only about a share feed of the meeting;
    // viewers talk to the sharer alone, so about somebody else's share only he is heard.
    const bool speaker = !sender.IsNull() && sender != self && IsParticipant(sender) &&
                         (feed.owner == self || sender == feed.owner);
    if (feed.index >= kFirstShareFeedIndex && known && speaker) {
        // The local user's share models are made when he starts sharing, not by a peer.
        if (feed.owner != self) return GetRemoteControlModel(feed);
        // Without a model for the own feed, control falls through to the logging below and the
        // message is dropped.
        if (auto own = FindRemoteControlModel(feed)) return own;
    }
    std::lock_guard g(droppedLock_);
    if (droppedLogged_.insert(sender).second)
        zumiLog((ZumiFormat("[Appshare] dropping remote control data from %1% for feed %2% of %3%") %
                 sender.user_with_resource() % int(feed.index) % feed.owner.user_with_resource())
                    .str(),
                1);
    return nullptr;
}

void CAppShareManager::RemoveRemoteControlModel(const std::shared_ptr<remote::RemoteControlModel>& model) {
    // Declared before the guard, so it is destroyed after it: locals go in reverse order. If this
    // was the last reference, the model is thus destroyed with remoteLock_ already released.
    std::shared_ptr<remote::RemoteControlModel> keep;
    std::lock_guard g(remoteLock_);
    for (auto it = remoteModels_.begin(); it != remoteModels_.end(); ++it)
        if (it->second == model) {
            keep = std::move(it->second);
            remoteModels_.erase(it);
            break;
        }
}

void CAppShareManager::RemoveRemoteControlModelOfFeed(const U_Feed_ID_type& feed) {
    // Stands before the guard for the same reason as in RemoveRemoteControlModel.
    std::shared_ptr<remote::RemoteControlModel> keep;
    std::lock_guard g(remoteLock_);
    auto it = remoteModels_.find(feed);
    if (it == remoteModels_.end()) return;
    keep = std::move(it->second);
    remoteModels_.erase(it);
}

void CAppShareManager::RemoveAllRemoteControlModels() {
    decltype(remoteModels_) gone;
    {
        std::lock_guard g(remoteLock_);
        gone.swap(remoteModels_);
    }
    // Destroyed outside the lock: each joins its resend thread.
    gone.clear();
}

// Brings the models in line with one participant's change of state; states other than joined and
// left change nothing. With the default links, the emptying at the end happens only if the meeting
// already reports the leaver as ended when this is called, since otherwise he still counts as
// present.
void CAppShareManager::OnMeetingState(const UID& uid, int state) {
    const UID self = links_.self();
    if (uid == self || uid.IsNull()) return;
    std::vector<std::shared_ptr<remote::RemoteControlModel>> models;
    {
        // A copy, because the models' network side is called below and remoteLock_ should not be
        // held during those calls.
        std::lock_guard g(remoteLock_);
        for (auto& [feed, model] : remoteModels_) models.push_back(model);
    }
    if (state == kJoined) {
        if (links_.registerWithProcess) {
            std::lock_guard g(observerLock_);
            // Repeated joined notices for the same participant must not add a second observer,
            // since only one per uid is remembered and could be removed later.
            if (!connectionObservers_.count(uid)) {
                auto observer = std::make_shared<AppShareConnectionObserver>(
                    std::static_pointer_cast<CAppShareManager>(shared_from_this()), uid);
                connectionObservers_[uid] = observer;
                ZumiNetworkManager::AddUserConnectionObserver(uid, observer);
            }
        }
        for (auto& model : models) model->Network().AddUser(uid);
        for (auto& drawing : p_AnnotationModels()) {
            drawing->AddViewer(uid);
            // The newcomer becomes a viewer of each drawing, but only the drawings he shares
            // himself are asked of him.
            if (drawing->GetFeedId().owner != uid) continue;
            if (Reachable(uid)) {
                p_LogFeed("[Appshare] requesting appshare annotation items after user join meeting %1% %2%",
                          drawing->GetFeedId());
                drawing->RequestItemList(true);
            } else {
                p_LogFeed("[Appshare] deffering requesting appshare annotation items after user join meeting (user "
                          "connection not established) %1% %2%",
                          drawing->GetFeedId());
            }
        }
    } else if (state == kLeft) {
        if (links_.registerWithProcess) {
            std::lock_guard g(observerLock_);
            auto it = connectionObservers_.find(uid);
            if (it != connectionObservers_.end()) {
                // The stored pointer is needed to name the observer to remove, so this must come
                // before the entry is erased.
                ZumiNetworkManager::RemoveUserConnectionObserver(uid, it->second);
                connectionObservers_.erase(it);
            }
        }
        for (auto& model : models) model->Network().RemoveUser(uid);
        for (auto& drawing : p_AnnotationModels()) drawing->RemoveViewer(uid);
        // Emptied only when nobody else is left: a participant still being called or
        // connecting will view the shares (the sharer's own models included) once he runs.
        if (!links_.othersInMeeting()) {
            {
                // The next meeting may warn again.
                std::lock_guard g(supportLock_);
                // Both flags go together: with supportChecked_ left true, the next meeting's first
                // warning could rest on the previous participants.
                warningShown_ = false;
                supportChecked_ = false;
            }
            RemoveAllRemoteControlModels();
            std::lock_guard g(droppedLock_);
            // Lets a sender be logged once more in the next meeting.
            droppedLogged_.clear();
        }
    }
}

// Returns shared pointers, so the models stay valid for the caller even if they are removed from
// the map while he goes through them.
std::vector<std::shared_ptr<annotation::CAnnotationModel>> CAppShareManager::p_AnnotationModels() {
    std::vector<std::shared_ptr<annotation::CAnnotationModel>> out;
    std::lock_guard g(annotationLock_);
    for (auto& [feed, model] : annotationModels_) out.push_back(model);
    return out;
}

// Either way is enough. The bridge is asked first, and the peer connection only when the bridge
// does not reach him.
bool CAppShareManager::Reachable(const UID& uid) { return links_.bridgeActive(uid) || links_.peerConnected(uid); }

// The format must take exactly two arguments: %1% is the owner and %2% the feed's index.
void CAppShareManager::p_LogFeed(const std::string& format, const U_Feed_ID_type& feed) {
    zumiLog((ZumiFormat(format) % feed.owner.user_with_resource() % int(feed.index)).str(), 2);
}

// Asks again for drawings and remote-control state, of one owner's feeds or, with a null owner, of
// those of all owners. The direct flag is passed on to each request.
void CAppShareManager::p_RequestStates(const UID& owner, bool direct, const char* why) {
    for (auto& drawing : p_AnnotationModels()) {
        if (!owner.IsNull() && drawing->GetFeedId().owner != owner) continue;
        // Here why becomes part of the format string, so it must not contain a percent sign; in
        // the remote-control message below it is an ordinary argument.
        p_LogFeed(std::string("[Appshare] requesting appshare annotation items after ") + why + " %1% %2%",
                  drawing->GetFeedId());
        drawing->RequestItemList(direct);
    }
    std::vector<std::shared_ptr<remote::RemoteControlModel>> models;
    {
        std::lock_guard g(remoteLock_);
        for (auto& [feed, model] : remoteModels_)
            if (owner.IsNull() || feed.owner == owner) models.push_back(model);
    }
    for (auto& model : models) {
        zumiLog((ZumiFormat("[Appshare] requesting appshare remote control state after %1% %2% %3%") % why %
                 model->FeedOwner().user_with_resource() % int(model->FeedIndex()))
                    .str(),
                2);
        model->Network().RequestState(direct);
    }
}

// Only the change to connected has an effect. The requests are moved to links_.post, so the thread
// that reports the connection does not carry them out itself.
void CAppShareManager::p_P2PConnectionChanged(const UID& uid, bool connected) {
    std::weak_ptr<CAppShareManager> weak = std::static_pointer_cast<CAppShareManager>(shared_from_this());
    links_.post([weak, uid, connected] {
        auto m = weak.lock();
        if (m && connected && !uid.IsNull()) m->p_RequestStates(uid, true, "user P2P connected");
    });
}

void CAppShareManager::p_JitsiBridgeConnectionChanged(const UID& uid, bool connected) {
    std::weak_ptr<CAppShareManager> weak = std::static_pointer_cast<CAppShareManager>(shared_from_this());
    // Asks with direct set to false, so the answer is sought over the bridge that has just come
    // up, whereas p_P2PConnectionChanged passes true.
    links_.post([weak, uid, connected] {
        auto m = weak.lock();
        if (m && connected && !uid.IsNull()) m->p_RequestStates(uid, false, "user bridge channel connected");
    });
}

void CAppShareManager::p_JitsiBridgeConnectionStabilized() {
    std::weak_ptr<CAppShareManager> weak = std::static_pointer_cast<CAppShareManager>(shared_from_this());
    links_.post([weak] {
        // The null UID selects the feeds of all owners, because this event concerns the bridge as
        // a whole and not one participant.
        if (auto m = weak.lock()) m->p_RequestStates(UID(), false, "bridge channel stabilized");
    });
}

// The service must be started before Init, which needs a manager that already has an owner. If no
// instance results, Init is skipped.
void ZumiStartAppShareManager() {
    ZumiService<CAppShareManager>::StartService();
    if (auto manager = CAppShareManager::Instance()) manager->Init();
}

}  // namespace zmt::appshare
