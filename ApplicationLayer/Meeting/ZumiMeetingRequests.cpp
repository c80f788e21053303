// Meeting invitations and their answers: clients that are connected by one-to-one calls agree
// on one meeting. An invitation from a user whose call is not accepted yet waits for that
// acceptance (and is refused when the call is refused or missed); one from a running
// participant is answered at once. The caller invites its callees when the meeting its call
// makes starts, and again whenever the call reconnects. Of two meetings the older one wins:
// the other side moves into it. A peer may only name a meeting of this deployment's form,
// and only a peer whose call with us is under way can leave an invitation waiting.
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

void ZumiMeeting::OnMeetingRequest(const ZumiMeetingRequestRecord& received) {
    ZumiMeetingRequestRecord r = received;
    r.meetingJid = FoldedMeetingJid(r.meetingJid);
    if (r.meetingJid.empty()) return;
    if (!IsPeerMeetingJid(r.meetingJid)) {
        zumiLog((ZumiFormat("[ZumiMeeting] Ignoring meeting request of %1% for a meeting not of ours: %2%") % r.sender %
                 r.meetingJid)
                    .str(),
                1);
        return;
    }
    const auto participant = GetMeetingUser(r.sender);
    const PendingMeetingRequest request{r.meetingJid, r.sessionId, r.requestId, r.change, r.useMediaRelay};
    // Whether the sender may call us is asked of the session before the meeting's lock is
    // taken: the session answers under its own lock, and its receiving thread, holding that,
    // hands answers to invitations to this meeting, which take this lock. Asked under it, two
    // clients calling each other at once froze one of them for good.
    auto mesh = mesh_.lock();
    auto peer = mesh ? mesh->GetUser(r.sender) : nullptr;
    auto meshEnv = mesh ? mesh->Env() : nullptr;
    const bool allowed = meshEnv && meshEnv->IsCallAllowedFrom(r.sender);
    std::lock_guard g(stateLock_);
    if (participant && participant->IsActive()) {
        p_HandleRequestFromParticipant(r.sender, request);
        return;
    }
    if (participant && r.change) {
        zumiLog((ZumiFormat("[ZumiMeeting] Ignore meeting request to change meeting because requestwas from someone not "
                            "in current meeting %1%. e.g. not accepted call request") %
                 r.meetingJid)
                    .str(),
                2);
        return;
    }
    // An invitation waits only beside the sender's call that is under way, or from someone
    // allowed to call us (its call may come a moment after it, and one entry per such sender
    // is kept): a stranger leaves nothing behind.
    const bool calling = peer && ZumiMeshCall::IsActiveCallState(peer->GetCallState());
    if (!calling && !allowed) {
        zumiLog((ZumiFormat("[ZumiMeeting] Ignoring meeting request of %1% without a call: %2%") % r.sender %
                 r.meetingJid)
                    .str(),
                2);
        return;
    }
    PendingMeetingRequest waiting = request;
    if (participant) waiting.change = false;
    pendingRequests_[r.sender] = waiting;
    zumiLog((ZumiFormat("[ZumiMeeting] Awaiting reply to meeting request %1% meetingid:%2% sessionid:%3%") % r.sender %
             r.meetingJid % r.sessionId)
                .str(),
            2);
    // A call accepted before its invitation came: answered now rather than never.
    if (peer && peer->IsCallAccepted()) {
        std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
        Post([weak, sender = r.sender] {
            if (auto self = weak.lock()) self->p_AnswerPendingRequest(sender);
        });
    }
}

void ZumiMeeting::p_HandleRequestFromParticipant(const UID& from, const PendingMeetingRequest& request) {
    std::lock_guard g(stateLock_);
    if (!p_NeverUseMediaServer()) useMediaServer_ = useMediaServer_ || request.useMediaRelay;
    if (request.meetingJid == meetingJid_) {
        zumiLog((ZumiFormat("[ZumiMeeting] accepted. Same meeting. %1% meeting %2%.") % from % request.meetingJid).str(),
                2);
        p_SendMeetingResponse(from, request, "", sessionId_, true, useMediaServer_);
        p_JoinConference();
        return;
    }
    const bool theirsWins = request.change || IsOlderMeetingId(request.meetingJid, meetingJid_);
    if (!theirsWins) {
        zumiLog((ZumiFormat("[ZumiMeeting] reject because I am in older meeting. Requesting %1% to join my meeting %2%.") %
                 from % meetingJid_)
                    .str(),
                2);
        p_SendMeetingResponse(from, request, meetingJid_, sessionId_, false, useMediaServer_);
        p_JoinConference();
        return;
    }
    zumiLog((ZumiFormat("[ZumiMeeting] accepted. Switch from %1% to %2%") % meetingJid_ % request.meetingJid).str(), 2);
    p_SwitchMeeting(request.meetingJid, useMediaServer_, request.change || adHoc_, from);
    p_SendMeetingResponse(from, request, "", sessionId_, true, useMediaServer_);
    p_JoinConference();
}

bool ZumiMeeting::p_HasPendingRequest(const UID& uid, std::string* meetingJid) {
    std::lock_guard g(stateLock_);
    auto it = pendingRequests_.find(uid);
    if (it == pendingRequests_.end()) return false;
    if (meetingJid) *meetingJid = it->second.meetingJid;
    return true;
}

void ZumiMeeting::p_AnswerPendingRequest(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = pendingRequests_.find(uid);
    if (it == pendingRequests_.end()) return;
    const PendingMeetingRequest request = it->second;
    pendingRequests_.erase(it);
    if (inMeeting_) {
        p_HandleRequestFromParticipant(uid, request);
        return;
    }
    p_OnJoinMeeting(request.meetingJid, request.useMediaRelay || useMediaServer_, adHoc_);
    p_JoinConference();
    zumiLog((ZumiFormat("[ZumiMeeting] Accepted request from %1% for meetingid:%2%") % uid % request.meetingJid).str(), 2);
    p_SendMeetingResponse(uid, request, "", sessionId_, true, useMediaServer_);
}

void ZumiMeeting::p_RefusePendingRequest(const UID& uid, ZumiMeshCallTypes::CallEndCause_t cause,
                                         const PendingMeetingRequest& invitation) {
    using T = ZumiMeshCallTypes;
    if (cause != T::END_CAUSE_REMOTE_REJECTED && cause != T::END_CAUSE_LOCAL_REJECTED &&
        cause != T::END_CAUSE_LOCAL_MISSED)
        return;
    zumiLog((ZumiFormat("[ZumiMeeting] Rejected request from %1% for meeting_id:%2%") % uid % invitation.meetingJid)
                .str(),
            2);
    p_SendMeetingResponse(uid, invitation, "", "", false, false);
}

void ZumiMeeting::p_SendMeetingResponse(const UID& to, const PendingMeetingRequest& request,
                                        const std::string& responderMeeting, const std::string& responderSession,
                                        bool accepted, bool useMediaRelay) {
    if (auto env = ZumiMeetingEnvironment::Get())
        env->SendMeetingResponse(to, request.meetingJid, request.sessionId, request.requestId, responderMeeting,
                                 responderSession, accepted, useMediaRelay);
}

void ZumiMeeting::p_SendMeetingRequest(const UID& uid) {
    // A participant of the conference room is in this meeting already: asked again (his call
    // reconnecting, or placed to him from within the conference), he would only answer it.
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance(); conference && conference->HasUser(uid)) {
        zumiLog((ZumiFormat("[ZumiMeeting] %1% is in the conference: no meeting request") % uid).str(), 2);
        return;
    }
    std::lock_guard g(stateLock_);
    p_SendMeetingRequestTo(uid, !adHoc_);
}

void ZumiMeeting::p_SendMeetingRequestTo(const UID& uid, bool change) {
    std::lock_guard g(stateLock_);
    if (!inMeeting_) return;
    const std::string id = NewRequestId();
    outgoingRequests_[uid] = id;
    if (auto env = ZumiMeetingEnvironment::Get())
        env->SendMeetingRequest(uid, meetingJid_, sessionId_, id, change, useMediaServer_);
}

void ZumiMeeting::p_EndCallWith(const UID& uid) {
    auto mesh = mesh_.lock();
    if (!mesh) return;
    auto peer = mesh->GetUser(uid);
    // A callee refuses the invitation of a call that is not up yet only as it declines or
    // misses the call, which the call's own answer tells: ended here, the caller's row would
    // read as hung up rather than as the callee's decline.
    if (!peer || peer->GetCallState() != ZumiMeshCallTypes::CALL_STATE_ESTABLISHED) {
        zumiLog((ZumiFormat("[ZumiMeeting] the call with %1% is not up; its own answer ends it") % uid).str(), 2);
        return;
    }
    peer->HangUp();
    mesh->StopCall(UIDBare(uid));
}

void ZumiMeeting::OnMeetingResponse(const ZumiMeetingResponseRecord& received) {
    ZumiMeetingResponseRecord r = received;
    r.meetingJid = FoldedMeetingJid(r.meetingJid);
    r.responderMeetingJid = FoldedMeetingJid(r.responderMeetingJid);
    const UID& from = r.sender;
    std::lock_guard g(stateLock_);
    auto sent = outgoingRequests_.find(from);
    const bool ours = sent != outgoingRequests_.end() && sent->second == r.requestId;
    if (!r.accepted) {
        if (r.requesterSessionId != sessionId_ || !ours) return;
        if (!r.responderMeetingJid.empty()) {
            zumiLog((ZumiFormat("[ZumiMeeting] meeting rejected by %1% for meetingid:%2%, invite to meeting %3%") % from %
                     r.meetingJid % r.responderMeetingJid)
                        .str(),
                    2);
            if (adHoc_) {
                p_FollowMeeting(from, r.responderMeetingJid, r.useMediaRelay);
                return;
            }
        } else {
            zumiLog((ZumiFormat("[ZumiMeeting] meeting rejected by %1% for meetingid:%2%") % from % r.meetingJid).str(),
                    2);
        }
        p_EndCallWith(from);
        return;
    }
    if (!inMeeting_) {
        zumiLog((ZumiFormat("[ZumiMeeting] Ignoring meeting response from %1% meetingid:%2% responser sessionid:%3%") %
                 from % r.meetingJid % r.responderSessionId)
                    .str(),
                2);
        return;
    }
    if (r.requesterSessionId != sessionId_) return;
    if (r.meetingJid == meetingJid_) {
        if (!ours) return;
        zumiLog((ZumiFormat("[ZumiMeeting] meeting accepted by %1% meetingid:%2%") % from % r.meetingJid).str(), 2);
        if (!p_NeverUseMediaServer()) useMediaServer_ = useMediaServer_ || r.useMediaRelay;
        p_JoinConference();
        return;
    }
    if (!r.responderMeetingJid.empty() && r.responderMeetingJid != meetingJid_) {
        // A peer accepting names no meeting of its own; one that does is followed only in answer
        // to our own last invitation to it, or anyone who ever had one could move the user's
        // camera and microphone into a meeting of their choice.
        if (!ours) return;
        if (adHoc_) {
            p_FollowMeeting(from, r.responderMeetingJid, r.useMediaRelay);
            return;
        }
        zumiLog((ZumiFormat("[ZumiMeeting] can't switch meeting according to what remote user responsed %1% %2%") % from %
                 r.responderMeetingJid)
                    .str(),
                2);
        p_EndCallWith(from);
        return;
    }
    // An answer for a meeting we have left since: invite into the current one instead.
    p_SendMeetingRequestTo(from, true);
    zumiLog((ZumiFormat("[ZumiMeeting] Ignoring meeting request due to meeting room change, send request to %1% to join "
                        "meetingid:%2%") %
             from % r.meetingJid)
                .str(),
            2);
}

void ZumiMeeting::p_FollowMeeting(const UID& from, const std::string& meetingJid, bool useMediaRelay) {
    std::lock_guard g(stateLock_);
    // The meeting a peer names must be one of ours: anything else ends nowhere but here.
    if (!IsPeerMeetingJid(meetingJid)) {
        zumiLog((ZumiFormat("[ZumiMeeting] not following %1% into a meeting not of ours: %2%") % from % meetingJid).str(),
                1);
        return;
    }
    if (!p_NeverUseMediaServer()) useMediaServer_ = useMediaServer_ || useMediaRelay;
    p_SwitchMeeting(meetingJid, useMediaServer_, true, from);
}
