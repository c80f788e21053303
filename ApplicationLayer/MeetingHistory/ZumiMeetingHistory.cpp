#include "ApplicationLayer/MeetingHistory/ZumiMeetingHistory.h"

#include <mutex>
#include <utility>

#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUINotifications.h"

namespace {

using Types = ZumiMeetingTypes;
const char kPhoneBridgeAccount[] = "phonebridge";

// The running services of the program.
class ProgramEnvironment : public ZumiMeetingHistoryEnvironment {
public:
    UID LocalUser() override { return UID::myself(); }
    int AddMeetingStateCallback(StateCallback callback) override {
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return 0;
        return meeting->AddMeetingStateCallback(ZumiMeeting::StateAtChangeCallback(
            [callback = std::move(callback)](const UID& uid, Types::meetingStateChange_t change,
                                             const ZumiMeeting::MeetingAtChange& at) {
                const std::string& jid = at.meetingJid;
                callback(uid, change, MeetingInfo{at.inMeeting, jid.substr(0, jid.find('@')), jid, at.accountEnded});
            }));
    }
    void RemoveMeetingStateCallback(int id) override {
        if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveMeetingStateCallback(id);
    }
    bool IsInMeeting() override {
        auto meeting = ZumiMeeting::Instance();
        return meeting && meeting->IsInMeeting();
    }
    std::string GetMeetingName() override {
        auto meeting = ZumiMeeting::Instance();
        return meeting ? meeting->GetMeetingName() : std::string();
    }
    std::string GetCurrentMeetingId() override {
        auto meeting = ZumiMeeting::Instance();
        return meeting ? meeting->GetCurrentMeetingId() : std::string();
    }
    bool HasBreakoutRoom(const std::string& roomJid) override {
        auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
        return rooms && rooms->HasRoom(roomJid);
    }
    bool HasBridgeConnection(const UID& uid) override {
        auto meeting = ZumiMeeting::Instance();
        auto user = meeting ? meeting->GetMeetingUser(uid) : nullptr;
        return user && user->HasBridgeConnection();
    }
    bool AllUsersOfAccountEnded(const std::string& accountName) override {
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return true;
        for (const auto& user : meeting->GetMeetingUsersOfAccount(accountName))
            if (user && user->GetState() != Types::MEETING_ENDED) return false;
        return true;
    }
    std::optional<CallInfo> GetCall(const UID& uid) override {
        auto mesh = ZumiMesh::Instance();
        auto user = mesh ? mesh->GetUser(uid) : nullptr;
        if (!user) return std::nullopt;
        CallInfo info;
        info.outgoingCall = user->GetDirection() == 1;
        info.lastCallOutgoing = user->GetPreviousDirection() == 1;
        info.lastSessionId = user->GetPreviousRoomName();
        if (info.lastSessionId.empty())
            info.lastSessionId = std::to_string(user->GetMyCallId()) + "-" + std::to_string(user->GetRemoteCallId());
        return info;
    }
    std::string GetDisplayNick(const UID& uid) override {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetWindowDisplayName(uid) : std::string();
    }
    void FollowDisplayNicks(std::function<void(const UID&, const std::string&)> changed) override {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference || nickObserver_) return;
        nickObserver_ = std::make_shared<NickObserver>(std::move(changed));
        conference->AddDisplayNickObserver(nickObserver_);
    }
    void FollowTranscriber(std::function<void()> joined) override {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference || transcriberObserver_) return;
        transcriberObserver_ = std::make_shared<TranscriberObserver>(std::move(joined));
        conference->AddObserver(transcriberObserver_);
    }

private:
    // The conference keeps its observers weakly: this environment holds it.
    class NickObserver : public JitsiMeetDisplayNickObserverInterface {
    public:
        explicit NickObserver(std::function<void(const UID&, const std::string&)> changed)
            : changed_(std::move(changed)) {}
        void OnUserDisplayNickChanged(const UID& uid, const std::string& nick) override { changed_(uid, nick); }

    private:
        const std::function<void(const UID&, const std::string&)> changed_;
    };
    std::shared_ptr<NickObserver> nickObserver_;
    class TranscriberObserver : public JitsiMeetObserverInterface {
    public:
        explicit TranscriberObserver(std::function<void()> joined) : joined_(std::move(joined)) {}
        void OnTranscriberJoined() override { joined_(); }

    private:
        const std::function<void()> joined_;
    };
    std::shared_ptr<TranscriberObserver> transcriberObserver_;
};

}  // namespace

std::shared_ptr<ZumiMeetingHistoryEnvironment> ZumiProgramMeetingHistoryEnvironment() {
    return std::make_shared<ProgramEnvironment>();
}

ZumiMeetingHistory::ZumiMeetingHistory(std::shared_ptr<ZumiMeetingHistoryEnvironment> env)
    : queue(std::make_shared<zmt::dispatch::sequential_queue>("meeting_history", 1)), environment(std::move(env)) {}

ZumiMeetingHistory::~ZumiMeetingHistory() {
    if (meetingStateCallbackId != 0 && environment) environment->RemoveMeetingStateCallback(meetingStateCallbackId);
}

void ZumiMeetingHistory::OnStop() {
    if (meetingStateCallbackId != 0 && environment) environment->RemoveMeetingStateCallback(meetingStateCallbackId);
    meetingStateCallbackId = 0;
    // What was posted before the stop still runs; nothing after it.
    if (queue) queue->stop();
}

void ZumiMeetingHistory::Post(std::function<void()> work) {
    std::weak_ptr<ZumiMeetingHistory> weak = std::static_pointer_cast<ZumiMeetingHistory>(shared_from_this());
    queue->submit([weak, work = std::move(work)] {
        if (auto alive = weak.lock()) work();
    });
}

void ZumiMeetingHistory::InitObserver() {
    if (meetingStateCallbackId != 0) return;
    std::weak_ptr<ZumiMeetingHistory> weak = std::static_pointer_cast<ZumiMeetingHistory>(shared_from_this());
    std::weak_ptr<ZumiMeetingHistoryEnvironment> env = environment;
    meetingStateCallbackId = environment->AddMeetingStateCallback(
        [weak, env](const UID& uid, Types::meetingStateChange_t change,
                    const ZumiMeetingHistoryEnvironment::MeetingInfo& meeting) {
        auto self = weak.lock();
        auto environment = env.lock();
        if (!self || !environment) return;
        // The call's direction is read now, as it moves on before the queue gets to the
        // change. The meeting comes as it stood at the change: read here, the leave that an
        // unanswered call's end brings about could already have run, and that call's record
        // would be lost.
        auto call = environment->GetCall(uid);
        self->Post([self = self.get(), uid, change, call, meeting] {
            self->OnMeetingStateChange(uid, change, call, meeting);
        });
    });
    environment->FollowDisplayNicks([weak](const UID& uid, const std::string& nick) {
        if (auto self = weak.lock()) self->OnUserDisplayNickChanged(uid, nick);
    });
    environment->FollowTranscriber([weak] {
        if (auto self = weak.lock()) self->LogTranscriberJoined();
    });
}

std::string ZumiMeetingHistory::NormalizePhoneNumber(const std::string& nick) {
    if (nick.rfind("011", 0) == 0) return "+" + nick.substr(3);
    return nick;
}

void ZumiMeetingHistory::p_Log(const std::string& account, int type) {
    participantStates[account] = type;
    if (!currentRecord) return;
    if (auto event = currentRecord->AddParticipantEvent(account, type))
        zumiUI::MeetingHistoryNewParticipantEvent(currentRecord, account, event);
}

void ZumiMeetingHistory::p_LogIfChanged(const std::string& account, int type) {
    if (!currentRecord) return;
    auto found = participantStates.find(account);
    if (found != participantStates.end() && found->second == type) return;
    p_Log(account, type);
}

void ZumiMeetingHistory::p_CloseCurrentRecord() {
    const uint64_t t = CurrentUtcMilliseconds();
    currentRecord->LogEndTime(t);
    zumiUI::MeetingHistoryEndTime(currentRecord, t);
}

void ZumiMeetingHistory::p_LogSeparateCall(const std::string& sessionId, const std::string& account, int type) {
    auto record = std::make_shared<ZumiMeetingRecord>(sessionId);
    if (auto event = record->AddParticipantEvent(account, type))
        zumiUI::MeetingHistoryNewParticipantEvent(record, account, event);
}

void ZumiMeetingHistory::OnMeetingStateChange(const UID& uid, Types::meetingStateChange_t change,
                                              std::optional<ZumiMeetingHistoryEnvironment::CallInfo> call,
                                              const ZumiMeetingHistoryEnvironment::MeetingInfo& meeting) {
    p_OnMeetingStateChange(uid, change, call, meeting);
    // A meeting left whose own end never comes (on the bridge the user's own entry goes with
    // the conference room, not with a call): the record ends as the last participant leaves.
    if (!currentRecord || meeting.inMeeting || change.newState != Types::MEETING_ENDED) return;
    for (const auto& [account, type] : participantStates)
        if (IsJoinedEventType(type)) return;
    p_CloseCurrentRecord();
    currentRecord.reset();
    pendingPhoneStates.clear();
    participantStates.clear();
}

void ZumiMeetingHistory::p_OnMeetingStateChange(const UID& uid, Types::meetingStateChange_t change,
                                                std::optional<ZumiMeetingHistoryEnvironment::CallInfo> call,
                                                const ZumiMeetingHistoryEnvironment::MeetingInfo& meeting) {
    if (uid == environment->LocalUser()) {
        if (change.newState != Types::MEETING_ENDED) return;
        if (currentRecord) {
            p_CloseCurrentRecord();
            currentRecord.reset();
            pendingPhoneStates.clear();
        }
        participantStates.clear();
        return;
    }
    if (meeting.inMeeting) {
        const std::string& name = meeting.name;
        if (!currentRecord) {
            currentRecord = std::make_shared<ZumiMeetingRecord>(name);
        } else if (currentRecord->GetMeetingId() != name) {
            std::string breakout = meeting.meetingId;
            const size_t at = breakout.find('@');
            breakout.insert(at == std::string::npos ? breakout.size() : at, "_jitsi");
            if (!environment->HasBreakoutRoom(breakout)) {
                p_CloseCurrentRecord();
                currentRecord = std::make_shared<ZumiMeetingRecord>(name);
                for (const auto& [account, type] : participantStates)
                    if (IsJoinedEventType(type))
                        if (auto event = currentRecord->AddParticipantEvent(account, type))
                            zumiUI::MeetingHistoryNewParticipantEvent(currentRecord, account, event);
            }
        }
    }
    const std::string account = uid.account_name();
    if (account == kPhoneBridgeAccount) {
        if (!currentRecord) return;
        const std::string nick = environment->GetDisplayNick(uid);
        if (nick.empty())
            pendingPhoneStates[uid].push_back(change.newState);
        else
            HandlePhoneBridgeState(uid, nick, change.newState);
        return;
    }
    if (change.newState == Types::MEETING_RUNNING) ranSinceCallBegan.insert(account);
    if (change.newState == Types::MEETING_RINGING || change.newState == Types::MEETING_STARTING ||
        (change.newState != Types::MEETING_ENDED && change.oldState == Types::MEETING_ENDED))
        ranSinceCallBegan.erase(account);
    if (change.newState == Types::MEETING_ENDED) {
        // A call that ran ends as a leave, also when it went through another state first: no
        // missed or refused call of its own.
        const bool ran = ranSinceCallBegan.erase(account) > 0 || change.oldState == Types::MEETING_RUNNING;
        if (!ran) {
            switch (change.reason) {
                case Types::LEFT_LOCAL_HANGUP:
                case Types::LEFT_REMOTE_HANGUP:
                    if (call && !call->lastCallOutgoing) {
                        p_LogSeparateCall(call->lastSessionId, account,
                                          change.reason == Types::LEFT_LOCAL_HANGUP ? INCOMING_CALL_REJECTED_EVENT
                                                                                    : INCOMING_CALL_MISSED_EVENT);
                        return;
                    }
                    // An outgoing call that was never answered.
                    if (call && call->lastCallOutgoing) {
                        p_LogIfChanged(account, OUTGOING_CALL_MISSED_EVENT);
                        return;
                    }
                    break;
                case Types::LEFT_LOCAL_REJECT:
                case Types::LEFT_LOCAL_MISSED:
                    p_LogSeparateCall(call ? call->lastSessionId : std::string(), account, INCOMING_CALL_MISSED_EVENT);
                    return;
                case Types::LEFT_LOCAL_CANCEL:
                case Types::LEFT_REMOTE_CANCEL: return;
                case Types::LEFT_REMOTE_REJECT:
                case Types::LEFT_REMOTE_MISSED: p_LogIfChanged(account, OUTGOING_CALL_MISSED_EVENT); return;
                default: break;
            }
        }
        if (meeting.accountEnded ? *meeting.accountEnded : environment->AllUsersOfAccountEnded(account))
            p_LogIfChanged(account, LEAVE_EVENT);
        return;
    }
    if (change.newState == Types::MEETING_RUNNING) {
        auto found = participantStates.find(account);
        if (found != participantStates.end() && IsJoinedEventType(found->second)) return;
        int type;
        if (environment->HasBridgeConnection(uid)) {
            type = JOIN_EVENT;
        } else if (call) {
            type = call->outgoingCall ? OUTGOING_CALL_ACCEPTED : INCOMING_CALL_ACCEPTED;
        } else {
            ZUMI_ASSERT(false && "meeting joined but neither mesh or jitsi user.");
            return;
        }
        p_Log(account, type);
    }
}

void ZumiMeetingHistory::HandlePhoneBridgeState(const UID& uid, const std::string& nick, int state) {
    const std::string number = NormalizePhoneNumber(nick);
    int type;
    if (state == Types::MEETING_RUNNING) {
        type = JOIN_EVENT;
    } else if (state == Types::MEETING_ENDED) {
        type = LEAVE_EVENT;
    } else {
        zumiLog("Unrecognized phone bridge meeting state", 0);
        return;
    }
    if (!currentRecord) return;
    if (auto event = currentRecord->AddPhoneEvent(number, uid.account_name(), type))
        zumiUI::MeetingHistoryNewPhoneEvent(currentRecord, number, event);
}

void ZumiMeetingHistory::OnUserDisplayNickChanged(const UID& uid, const std::string& nick) {
    Post([this, uid, nick] {
        auto found = pendingPhoneStates.find(uid);
        if (found != pendingPhoneStates.end())
            for (int state : found->second) HandlePhoneBridgeState(uid, nick, state);
        pendingPhoneStates.erase(uid);
    });
}

void ZumiMeetingHistory::LogTranscriberJoined() {
    Post([this] {
        if (environment->IsInMeeting() && !currentRecord)
            currentRecord = std::make_shared<ZumiMeetingRecord>(environment->GetMeetingName());
        if (currentRecord) currentRecord->AddTranscriberJoinedEvent();
    });
}

void ZumiMeetingHistory::LogMeetingMessage(const std::string& account, const std::string& displayName,
                                           const std::string& text, uint64_t timestampMs) {
    Post([this, account, displayName, text, timestampMs] {
        if (currentRecord) currentRecord->LogMessage(account, displayName, text, timestampMs);
    });
}

void ZumiMeetingHistory::DeleteMeetingRecord(int64_t rowId) {
    if (auto db = DatabaseService::Instance()) db->DeleteMeetingRecord(rowId);
}

void ZumiStartMeetingHistory() {
    if (!ZumiMeetingHistory::Instance()) ZumiMeetingHistory::StartService(ZumiProgramMeetingHistoryEnvironment());
    if (auto history = ZumiMeetingHistory::Instance()) history->InitObserver();
}
