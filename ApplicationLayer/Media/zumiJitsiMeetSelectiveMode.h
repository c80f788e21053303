#pragma once
// The selective modes of a bridge meeting: one observer watches many local users but talks
// to one of them at a time, its interact user. Decides per participant which media flow each
// way, and what the own presence says of the mode.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"

class ZumiJitsiMeetSelectiveModeManager {
public:
    enum Mode : int { kOrdinary = 0, kLocalUser = 1, kRemoteObserver = 2, kScreenshareOnly = 3 };
    struct MediaFlags {
        bool send1 = true, send2 = true, receiveVideo = true, receiveAudio = true;
        bool operator==(const MediaFlags&) const = default;
    };
    // What the presence into the meeting room carries: the interact user's full address ("" for
    // none) and the mode.
    struct PresenceMode {
        std::string interactJid;
        int mode = 0;
    };
    explicit ZumiJitsiMeetSelectiveModeManager(UID self = UID()) : self_(self) {}

    // Written as a meeting is joined and read from the conference's, the meeting's and the
    // UI's threads, hence atomic.
    void SetMode(int mode) { mode_.store(mode); }
    int GetMode() const { return mode_.load(); }
    UID GetInteractUser();
    // A new interact user (only in mode 2; the null UID, none, is always taken). A change
    // goes to the owner (which re-evaluates the participants the old and the new partner
    // concern, announces the change and asks for the new partner's annotations 2 s later,
    // RefreshInteractUserAnnotations, which counts only if it is still the one chosen) and
    // then to every listener with (new, old). The same partner again changes nothing.
    void SetInteractUser(const UID& uid);
    using Listener = std::function<void(const UID& newUser, const UID& oldUser)>;
    int AddListener(Listener listener);
    void RemoveListener(int id);
    // The owner's part of a change (old, new), on the caller's thread.
    void SetChangeHandler(std::function<void(const UID& oldUser, const UID& newUser)> handler);
    void SetSelf(const UID& self);

    MediaFlags GetParticipantMediaFlags(const UID& participant, int participantMode,
                                        const UID& participantInteractUser);
    PresenceMode GetPresenceMode();
    // The delayed task of SetInteractUser.
    void RefreshInteractUserAnnotations(const UID& uid);

private:
    std::atomic<int> mode_{0};
    std::mutex lock_;
    UID interactUser_;
    UID self_;
    std::function<void(const UID&, const UID&)> changeHandler_;  // under lock_
    std::recursive_mutex listenersLock_;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
};

// Until app sharing exists its annotation models are asked for their items through this slot.
struct ZumiAnnotationRefresh : ZumiHookSlot<ZumiAnnotationRefresh> {
    virtual ~ZumiAnnotationRefresh() = default;
    // Every annotation model kept for the user asks the sharer for its full item list.
    virtual void RequestItemLists(const UID& sharer) = 0;
};
