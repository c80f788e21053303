#pragma once
// The meeting history: for every meeting the local user attends, and for every one-to-one
// call that was missed or rejected, a record of who joined and left, which calls were
// accepted, missed or rejected, when phone participants dialled in and out, when the
// transcriber joined, and the meeting's chat. It follows the meeting service's state
// changes; every change of its state and of the live records runs on its own queue
// "meeting_history". Records reach the database through the records themselves and the
// Recent Calls view through the zumiUI history calls.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Service/ZumiService.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

// What the history reads of the meeting, the calls and the conference. The program's own
// reads the running services; tests give a meeting of their own.
class ZumiMeetingHistoryEnvironment {
public:
    // The peer call of a participant as it stood when its state change was reported.
    struct CallInfo {
        bool outgoingCall = false;      // the call running now was placed by the local user
        bool lastCallOutgoing = false;  // the call that ended last was
        std::string lastSessionId;      // the ended call's session
    };
    // The meeting as it stood when a participant's state changed: the change that ends a
    // call may end the meeting too, before the change is reported.
    struct MeetingInfo {
        bool inMeeting = false;
        std::string name;       // the local part of the room's address
        std::string meetingId;  // the room's address
        // Whether every client of the changed participant's account had left, at the change
        // (read later, the same account's next call may already be under way); unknown: ask.
        std::optional<bool> accountEnded;
    };
    using StateCallback =
        std::function<void(const UID&, ZumiMeetingTypes::meetingStateChange_t, const MeetingInfo&)>;

    virtual ~ZumiMeetingHistoryEnvironment() = default;
    virtual UID LocalUser() = 0;
    // The meeting state callback, with the meeting at each change; 0 when there is no
    // meeting service.
    virtual int AddMeetingStateCallback(StateCallback callback) = 0;
    virtual void RemoveMeetingStateCallback(int id) = 0;
    virtual bool IsInMeeting() = 0;
    // The local part of the meeting room's address, and the address itself.
    virtual std::string GetMeetingName() = 0;
    virtual std::string GetCurrentMeetingId() = 0;
    // A breakout room of the current meeting has this address.
    virtual bool HasBreakoutRoom(const std::string& roomJid) = 0;
    // The participant exists and is connected through the conference bridge.
    virtual bool HasBridgeConnection(const UID& uid) = 0;
    // Every participant of the account (each of its addresses) has ended.
    virtual bool AllUsersOfAccountEnded(const std::string& accountName) = 0;
    // Read on the thread that reports the state change: the call state moves on meanwhile.
    virtual std::optional<CallInfo> GetCall(const UID& uid) = 0;
    // The display nick the conference holds for a participant; empty when none.
    virtual std::string GetDisplayNick(const UID& uid) = 0;
    // Calls `changed` with each display nick the conference learns from then on (a phone
    // participant's number comes that way); nothing without a conference.
    virtual void FollowDisplayNicks(std::function<void(const UID&, const std::string&)> /*changed*/) {}
    // Calls `joined` each time the conference's transcriber comes into the room from then on;
    // nothing without a conference.
    virtual void FollowTranscriber(std::function<void()> /*joined*/) {}
};

// The program's environment: the meeting service, the mesh and what the conference reports.
std::shared_ptr<ZumiMeetingHistoryEnvironment> ZumiProgramMeetingHistoryEnvironment();

class ZumiMeetingHistory : public ZumiService<ZumiMeetingHistory> {
    friend class ZumiService<ZumiMeetingHistory>;

public:
    ~ZumiMeetingHistory() override;

    // Connects to the meeting service (once, after start-up).
    void InitObserver();
    // The conference's display nick of a participant changed (any thread).
    void OnUserDisplayNickChanged(const UID& uid, const std::string& nick);
    // The conference's transcriber joined (any thread).
    void LogTranscriberJoined();
    // A message of the meeting's chat room (any thread); dropped outside a meeting.
    void LogMeetingMessage(const std::string& account, const std::string& displayName, const std::string& text,
                           uint64_t timestampMs);
    // Removes a stored record with its events and messages, on the caller's thread.
    static void DeleteMeetingRecord(int64_t rowId);

    // "011..." becomes "+...".
    static std::string NormalizePhoneNumber(const std::string& nick);

    // Runs `work` on the history's queue after what was posted before it.
    void Post(std::function<void()> work);

protected:
    void OnStop() override;

private:
    explicit ZumiMeetingHistory(std::shared_ptr<ZumiMeetingHistoryEnvironment> environment);

    void OnMeetingStateChange(const UID& uid, ZumiMeetingTypes::meetingStateChange_t change,
                              std::optional<ZumiMeetingHistoryEnvironment::CallInfo> call,
                              const ZumiMeetingHistoryEnvironment::MeetingInfo& meeting);
    void p_OnMeetingStateChange(const UID& uid, ZumiMeetingTypes::meetingStateChange_t change,
                                std::optional<ZumiMeetingHistoryEnvironment::CallInfo> call,
                                const ZumiMeetingHistoryEnvironment::MeetingInfo& meeting);
    void HandlePhoneBridgeState(const UID& uid, const std::string& nick, int state);
    void p_Log(const std::string& account, int type);
    void p_LogIfChanged(const std::string& account, int type);
    void p_CloseCurrentRecord();
    // A record of its own for a call that rang unanswered.
    void p_LogSeparateCall(const std::string& sessionId, const std::string& account, int type);

    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue;
    std::shared_ptr<ZumiMeetingHistoryEnvironment> environment;
    // The rest only on the queue.
    std::map<std::string, int> participantStates;
    // The accounts whose call was taken and ran since it last began to ring or start: its end
    // is a leave, whatever state the call passed through on the way (a meeting on the bridge
    // runs by the bridge, its call never settling on its own).
    std::set<std::string> ranSinceCallBegan;
    int meetingStateCallbackId = 0;
    std::shared_ptr<ZumiMeetingRecord> currentRecord;
    std::map<UID, std::list<int>> pendingPhoneStates;
};

// The start row: the service on the program's environment, connected to the meeting.
void ZumiStartMeetingHistory();
