/*
 * Keeps who the local observer is talking to, tells the owner and the listeners when that changes,
 * and derives from it which media flow to and from each participant. The mode is atomic and read
 * without a lock, the two users and the handler sit under lock_, and the listeners have a lock of
 * their own. A change is stored first and announced afterwards, so whoever is told already reads
 * the new user.
 */
#include "ApplicationLayer/Media/zumiJitsiMeetSelectiveMode.h"

UID ZumiJitsiMeetSelectiveModeManager::GetInteractUser() {
    std::lock_guard g(lock_);
    return interactUser_;
}

void ZumiJitsiMeetSelectiveModeManager::SetSelf(const UID& self) {
    std::lock_guard g(lock_);
    self_ = self;
}

void ZumiJitsiMeetSelectiveModeManager::SetInteractUser(const UID& uid) {
    if (!uid.IsNull() && GetMode() != kRemoteObserver) return;
    UID old;
    std::function<void(const UID&, const UID&)> handler;
    {
        std::lock_guard g(lock_);
        if (uid == interactUser_) return;
        old = interactUser_;
        interactUser_ = uid;
        // The handler is copied here and called after the block: lock_ is not recursive, so a
        // handler that asked GetInteractUser under it would deadlock.
        handler = changeHandler_;
    }
    if (handler) handler(old, uid);
    std::lock_guard g(listenersLock_);
    for (auto& [id, listener] : listeners_)
        if (listener) listener(uid, old);
}

int ZumiJitsiMeetSelectiveModeManager::AddListener(Listener listener) {
    std::lock_guard g(listenersLock_);
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void ZumiJitsiMeetSelectiveModeManager::RemoveListener(int id) {
    std::lock_guard g(listenersLock_);
    listeners_.erase(id);
}

void ZumiJitsiMeetSelectiveModeManager::SetChangeHandler(std::function<void(const UID&, const UID&)> handler) {
    std::lock_guard g(lock_);
    changeHandler_ = std::move(handler);
}

ZumiJitsiMeetSelectiveModeManager::MediaFlags ZumiJitsiMeetSelectiveModeManager::GetParticipantMediaFlags(
    const UID& participant, int participantMode, const UID& participantInteractUser) {
    // All four flags start true and the branches overwrite some of them. A local user thus keeps
    // both send flags whoever the participant is, and an observer keeps receiveVideo for each
    // local user, while audio and sending are limited to the interact user.
    MediaFlags f;
    const int mode = GetMode();
    if (mode == kLocalUser) {
        UID self;
        {
            std::lock_guard g(lock_);
            self = self_;
        }
        if (self.IsNull()) self = UID::myself();
        const bool watched = participantMode == kRemoteObserver && participantInteractUser == self && !self.IsNull();
        f.receiveVideo = f.receiveAudio = watched;
    } else if (mode == kRemoteObserver) {
        const UID interact = GetInteractUser();
        if (participantMode == kLocalUser) {
            const bool talking = !interact.IsNull() && participant == interact;
            f.send1 = f.send2 = talking;
            f.receiveAudio = talking;
        } else if (participantMode == kRemoteObserver) {
            const bool same = !participantInteractUser.IsNull() && participantInteractUser == interact;
            f.send1 = f.send2 = f.receiveVideo = f.receiveAudio = same;
        }
    }
    return f;
}

ZumiJitsiMeetSelectiveModeManager::PresenceMode ZumiJitsiMeetSelectiveModeManager::GetPresenceMode() {
    std::lock_guard g(lock_);
    // The partner's full address as the room knows it (the debug text of a UID is no address).
    std::string jid;
    if (!interactUser_.IsNull())
        if (const auto address = interactUser_.jid()) jid = address->full();
    return {jid, GetMode()};
}

void ZumiJitsiMeetSelectiveModeManager::RefreshInteractUserAnnotations(const UID& uid) {
    if (uid.IsNull()) return;
    // If A was replaced by B before the delayed call for A arrives, that call ends here.
    if (GetInteractUser() != uid) return;
    if (auto refresh = ZumiAnnotationRefresh::Get()) refresh->RequestItemLists(uid);
}
