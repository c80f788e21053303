// Meeting invitations on the mesh's virtual time: one from a caller whose call still rings
// waits and the call's fate answers it; one from a running participant is answered at once by
// the meeting ids; answers to our invitations are taken only when they name our session and
// our last invitation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingNotices.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

struct SentNotice {
    std::string kind;  // "request" or "response"
    UID to;
    std::string meeting, session, requestId, responderMeeting, responderSession;
    bool flag = false;  // change (request) or accepted (response)
};

struct InvitationEnv : ZumiMeetingEnvironment {
    uint64_t now = 1766185200123ull;
    std::vector<SentNotice> sent;
    uint64_t SynchronizedTimeMs() override { return now++; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return {}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
    void SendMeetingRequest(const UID& to, const std::string& meeting, const std::string& session,
                            const std::string& id, bool change, bool) override {
        sent.push_back({"request", to, meeting, session, id, "", "", change});
    }
    void SendMeetingResponse(const UID& to, const std::string& meeting, const std::string& requesterSession,
                             const std::string& id, const std::string& responderMeeting,
                             const std::string& responderSession, bool accepted, bool) override {
        sent.push_back({"response", to, meeting, requesterSession, id, responderMeeting, responderSession, accepted});
    }
};

struct InvitationRig : MeshRig {
    std::shared_ptr<InvitationEnv> menv = std::make_shared<InvitationEnv>();
    std::shared_ptr<ZumiMeeting> meeting;
    // bob's meeting, made a moment before any of alice's (older ids win).
    const std::string bobsMeeting = "1766185100000_00000000-0000-4000-8000-000000000001@conference.zumi.example";

    InvitationRig() {
        SetCurrentXmppDomain("zumi.example");
        ZumiMeetingEnvironment::Set(menv);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
    }
    ~InvitationRig() {
        if (meeting) meeting->StopService();
        ZumiMeetingEnvironment::Set(nullptr);
    }
    // bob's invitation as the XMPP handler hands it on.
    void Invite(const std::string& meetingJid, bool change = false) {
        auto sink = ZumiMeetingNotices::Get();
        ASSERT_TRUE(sink);
        sink->OnMeetingRequest({bobDesk, meetingJid, "bob-session", "R1", change, true});
        queue->RunFor(10);
    }
    void Answer(const ZumiMeetingResponseRecord& r) {
        ZumiMeetingNotices::Get()->OnMeetingResponse(r);
        queue->RunFor(10);
    }
    std::vector<SentNotice> Sent(const std::string& kind) const {
        std::vector<SentNotice> out;
        for (const SentNotice& s : menv->sent)
            if (s.kind == kind) out.push_back(s);
        return out;
    }
    // An incoming call from bob that alice takes: it runs.
    void TakeBobsCall() {
        auto user = mesh->CreateUser(bobDesk);
        Access::Incoming(*user, CT::CALL_STATE_RINGING);
        queue->RunFor(10);
        env->webrtc[bobDesk] = 100;
        user->AcceptCall();
        queue->RunFor(10);
    }
};

struct FateRow {
    const char* name;
    std::function<void(InvitationRig&, ZumiMeshUser&)> fate;
    bool answered;
    bool accepted;
};

TEST(MeetingInvitations, AnInvitationWithARingingCallWaitsAndTheCallsFateAnswersIt) {
    const FateRow rows[] = {
        {"taken",
         [](InvitationRig& r, ZumiMeshUser& u) {
             r.env->webrtc[r.bobDesk] = 100;
             u.AcceptCall();
         },
         true, true},
        {"declined", [](InvitationRig&, ZumiMeshUser& u) { u.RejectCall(); }, true, false},
        {"unanswered", [](InvitationRig& r, ZumiMeshUser&) { r.queue->RunFor(ZumiMeshCall::kRingTimeoutMs + 1000); },
         true, false},
        // The caller gave up: nobody is told anything.
        {"hung up by the caller",
         [](InvitationRig& r, ZumiMeshUser& u) { r.mesh->RemoteHangup(r.bobDesk, ZumiCallId(u.GetMyCallId(), 0)); },
         false, false},
    };
    for (const FateRow& row : rows) {
        SCOPED_TRACE(row.name);
        InvitationRig rig;
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        Access::Incoming(*user, CT::CALL_STATE_RINGING);
        rig.queue->RunFor(10);
        rig.Invite(rig.bobsMeeting);
        EXPECT_TRUE(rig.menv->sent.empty());  // the call rings: no answer yet
        row.fate(rig, *user);
        rig.queue->RunFor(10);
        const auto responses = rig.Sent("response");
        ASSERT_EQ(responses.size(), row.answered ? 1u : 0u);
        if (!row.answered) continue;
        const SentNotice& r = responses[0];
        EXPECT_EQ(r.to, rig.bobDesk);
        EXPECT_EQ(r.meeting, rig.bobsMeeting);
        EXPECT_EQ(r.session, "bob-session");
        EXPECT_EQ(r.requestId, "R1");
        EXPECT_EQ(r.flag, row.accepted);
        EXPECT_EQ(r.responderMeeting, "");
        if (row.accepted) {
            // alice is in bob's meeting, not in one of her own, and names her session.
            EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), rig.bobsMeeting);
            EXPECT_FALSE(r.responderSession.empty());
        } else {
            EXPECT_EQ(r.responderSession, "");
        }
    }
}

// A running participant's invitation: the same meeting is accepted; when alice's meeting is
// the older one she refuses and names hers; moving into the other one is not in this build,
// and no answer goes out for it.
TEST(MeetingInvitations, ARunningParticipantsInvitationIsAnsweredByTheMeetingIds) {
    InvitationRig rig;
    rig.TakeBobsCall();
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    const std::string mine = rig.meeting->GetCurrentMeetingId();
    const std::string newer = "9766185100000_00000000-0000-4000-8000-000000000002@conference.zumi.example";
    rig.Invite(mine);
    rig.Invite(newer);
    rig.Invite(rig.bobsMeeting);  // older: would need a move
    const auto responses = rig.Sent("response");
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].meeting, mine);
    EXPECT_TRUE(responses[0].flag);
    EXPECT_EQ(responses[0].responderMeeting, "");
    EXPECT_EQ(responses[1].meeting, newer);
    EXPECT_FALSE(responses[1].flag);
    EXPECT_EQ(responses[1].responderMeeting, mine);
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), mine);
    // An empty meeting is no invitation at all.
    rig.Invite("");
    EXPECT_EQ(rig.Sent("response").size(), 2u);
}

// Answers are taken only for our session and our last invitation: a refusal without one
// changes nothing; an acceptance of a meeting alice has left brings an invitation into the
// current one, and a refusal of that invitation ends the call.
TEST(MeetingInvitations, AnswersCountOnlyForOurSessionAndOurLastInvitation) {
    InvitationRig rig;
    rig.TakeBobsCall();
    const std::string mine = rig.meeting->GetCurrentMeetingId();
    rig.Answer({rig.bobDesk, mine, "someone-else", "R1", false, "", "bob-session", true});
    rig.Answer({rig.bobDesk, mine, "", "R1", false, "", "bob-session", true});
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ESTABLISHED);

    // alice's session id is the one her answers carry.
    rig.Invite(mine);
    const std::string session = rig.Sent("response").at(0).responderSession;
    ASSERT_FALSE(session.empty());
    rig.Answer({rig.bobDesk, rig.bobsMeeting, session, "old", true, "", "bob-session", true});
    const auto invitations = rig.Sent("request");
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].to, rig.bobDesk);
    EXPECT_EQ(invitations[0].meeting, mine);
    EXPECT_EQ(invitations[0].session, session);
    EXPECT_TRUE(invitations[0].flag);  // a move into alice's meeting
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ESTABLISHED);

    rig.Answer({rig.bobDesk, mine, session, invitations[0].requestId, false, "", "bob-session", true});
    rig.queue->RunFor(100);
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ENDED);
}

}  // namespace
