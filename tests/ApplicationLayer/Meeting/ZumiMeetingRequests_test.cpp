// Meeting invitations on the mesh's virtual time: one from a caller whose call still rings
// waits and the call's fate answers it; one from a running participant is answered at once by
// the meeting ids; answers to our invitations are taken only when they name our session and
// our last invitation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingNotices.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"
#include "support/RestoresXmppDomain.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

struct SentNotice {
    std::string kind;  // "request" or "response"
    UID to;
    std::string meeting, session, requestId, responderMeeting, responderSession;
    bool flag = false;  // change (request) or accepted (response)
    bool relay = true;  // use media relay
};

struct InvitationEnv : ZumiMeetingEnvironment {
    uint64_t now = 1766185200123ull;
    std::vector<SentNotice> sent;
    uint64_t SynchronizedTimeMs() override { return now++; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return {}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
    void SendMeetingRequest(const UID& to, const std::string& meeting, const std::string& session,
                            const std::string& id, bool change, bool relay) override {
        sent.push_back({"request", to, meeting, session, id, "", "", change, relay});
    }
    void SendMeetingResponse(const UID& to, const std::string& meeting, const std::string& requesterSession,
                             const std::string& id, const std::string& responderMeeting,
                             const std::string& responderSession, bool accepted, bool relay) override {
        sent.push_back(
            {"response", to, meeting, requesterSession, id, responderMeeting, responderSession, accepted, relay});
    }
};

struct InvitationRig : MeshRig {
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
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
    // What alice's answers and invitations to bob carry once she took his call and he asked her
    // into her own meeting: her meeting, her session id and the id of her last invitation.
    struct Ids {
        std::string meeting, session, lastInvitation;
    };
    Ids TakeBobsCallAndHisInvitation() {
        TakeBobsCall();
        Ids ids;
        ids.meeting = meeting->GetCurrentMeetingId();
        Invite(ids.meeting);
        ids.session = Sent("response").at(0).responderSession;
        ids.lastInvitation = Sent("request").back().requestId;
        return ids;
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
// the older one she refuses and names hers; into an older one she moves, keeps the call with
// bob and asks everyone along.
TEST(MeetingInvitations, ARunningParticipantsInvitationIsAnsweredByTheMeetingIds) {
    InvitationRig rig;
    rig.TakeBobsCall();
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    const std::string mine = rig.meeting->GetCurrentMeetingId();
    const std::string newer = "9766185100000_00000000-0000-4000-8000-000000000002@conference.zumi.example";
    rig.Invite(mine);
    rig.Invite(newer);
    const std::string nick = rig.meeting->GetNick();
    rig.menv->sent.clear();
    rig.Invite(rig.bobsMeeting);  // older: alice moves there
    const auto responses = rig.Sent("response");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].meeting, rig.bobsMeeting);
    EXPECT_TRUE(responses[0].flag);
    EXPECT_EQ(responses[0].responderMeeting, "");
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), rig.bobsMeeting);
    EXPECT_NE(rig.meeting->GetNick(), nick);
    // Everyone is asked along, as a move; the call that brought the invitation stays.
    const auto along = rig.Sent("request");
    ASSERT_EQ(along.size(), 1u);
    EXPECT_EQ(along[0].to, rig.bobDesk);
    EXPECT_EQ(along[0].meeting, rig.bobsMeeting);
    EXPECT_TRUE(along[0].flag);
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ESTABLISHED);
    // An empty meeting is no invitation at all.
    rig.Invite("");
    EXPECT_EQ(rig.Sent("response").size(), 1u);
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
    // alice took bob's call with no invitation of his: she asked him into the meeting she made.
    ASSERT_EQ(rig.Sent("request").size(), 1u);
    rig.menv->sent.clear();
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

// An accepting answer that names another meeting to follow moves the user only when it answers
// her last invitation to that peer: one under any other id (a peer who once had her session id)
// leaves her meeting as it is.
TEST(MeetingInvitations, AnAcceptingAnswerMovesTheMeetingOnlyInAnswerToOurLastInvitation) {
    const struct {
        const char* name;
        bool ours;
    } rows[] = {{"another id", false}, {"our last invitation's id", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InvitationRig rig;
        const auto ids = rig.TakeBobsCallAndHisInvitation();
        const std::string old = "1766185000000_00000000-0000-4000-8000-000000000007@conference.zumi.example";
        rig.Answer({rig.bobDesk, old, ids.session, row.ours ? ids.lastInvitation : "forged", true, rig.bobsMeeting,
                    "bob-session", true});
        rig.queue->RunFor(100);
        EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), row.ours ? rig.bobsMeeting : ids.meeting);
        EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ESTABLISHED);
    }
}

// alice places a call to bob: the meeting her call makes asks bob into it as it starts, and
// again each time the call connects anew; only bob's answer to the last invitation counts. A
// call refused or missed ends that meeting: a late answer changes nothing, and the next call
// makes a new meeting with an invitation of its own.
TEST(MeetingInvitations, TheCallerInvitesAsItsMeetingStartsAndOnEachReconnect) {
    struct Row {
        const char* name;
        std::function<void(InvitationRig&, ZumiMeshUser&)> course;  // once the call rings
        size_t invitations;
        bool ended;  // else the call runs at the end
    };
    const auto set = [](InvitationRig& r, std::initializer_list<CT::CallState_t> states) {
        for (CT::CallState_t s : states) {
            Access::SetState(*r.mesh->GetUser(r.bobDesk), s);
            r.queue->RunFor(10);
        }
    };
    const Row rows[] = {
        {"answered", [&](InvitationRig& r, ZumiMeshUser&) { set(r, {CT::CALL_STATE_ESTABLISHED}); }, 1, false},
        {"reconnects twice",
         [&](InvitationRig& r, ZumiMeshUser&) {
             set(r, {CT::CALL_STATE_ESTABLISHED, CT::CALL_STATE_CONNECTING, CT::CALL_STATE_ESTABLISHED,
                     CT::CALL_STATE_CONNECTING, CT::CALL_STATE_RINGING, CT::CALL_STATE_ESTABLISHED});
         },
         3, false},
        {"an error and its retry before the answer",
         [&](InvitationRig& r, ZumiMeshUser&) {
             Access::SetState(*r.mesh->GetUser(r.bobDesk), CT::CALL_STATE_ERROR, CT::ERROR_CONNECTION_TIMEOUT);
             r.queue->RunFor(10);
             set(r, {CT::CALL_STATE_CONNECTING, CT::CALL_STATE_ESTABLISHED});
         },
         2, false},
        {"refused",
         [](InvitationRig& r, ZumiMeshUser& u) { r.mesh->CallReject(r.bobDesk, {5, u.GetMyCallId()}); }, 1, true},
        {"missed", [](InvitationRig& r, ZumiMeshUser&) { r.queue->RunFor(ZumiMeshCall::kRingTimeoutMs + 1000); }, 1,
         true},
    };
    const std::regex meetingJid("^\\d{13}_[0-9a-f-]{36}@conference\\.zumi\\.example$");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InvitationRig rig;
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        Access::Outgoing(*user);
        rig.queue->RunFor(10);
        const std::string meeting = rig.meeting->GetCurrentMeetingId();
        ASSERT_TRUE(std::regex_match(meeting, meetingJid)) << meeting;
        auto invitations = rig.Sent("request");
        ASSERT_EQ(invitations.size(), 1u);  // as the meeting starts, not only once the call rings
        const std::string session = invitations[0].session;
        EXPECT_EQ(session.size(), 36u);
        Access::SetState(*user, CT::CALL_STATE_RINGING);
        rig.queue->RunFor(10);
        row.course(rig, *user);
        rig.queue->RunFor(100);

        invitations = rig.Sent("request");
        ASSERT_EQ(invitations.size(), row.invitations);
        std::set<std::string> ids;
        for (const SentNotice& i : invitations) {
            EXPECT_EQ(i.to, rig.bobDesk);
            EXPECT_EQ(i.meeting, meeting);
            EXPECT_EQ(i.session, session);
            EXPECT_FALSE(i.flag);   // into a meeting made for the call, not a move
            EXPECT_FALSE(i.relay);  // the call's own meeting runs without the media server
            ids.insert(i.requestId);
        }
        EXPECT_EQ(ids.size(), invitations.size());
        EXPECT_TRUE(rig.Sent("response").empty());
        const std::string last = invitations.back().requestId;

        if (row.ended) {
            EXPECT_FALSE(rig.meeting->IsInMeeting());
            // A late answer finds no meeting and no invitation of ours.
            rig.Answer({rig.bobDesk, meeting, session, last, true, "", "bob-session", true});
            rig.Answer({rig.bobDesk, meeting, session, last, false, "", "bob-session", true});
            EXPECT_FALSE(rig.meeting->IsInMeeting());
            EXPECT_EQ(rig.Sent("request").size(), row.invitations);
            rig.mesh->ClearUsers();
            Access::Outgoing(*rig.mesh->CreateUser(rig.bobDesk));
            rig.queue->RunFor(10);
            invitations = rig.Sent("request");
            ASSERT_EQ(invitations.size(), row.invitations + 1);
            EXPECT_NE(invitations.back().meeting, meeting);
            EXPECT_EQ(invitations.back().meeting, rig.meeting->GetCurrentMeetingId());
            EXPECT_NE(invitations.back().session, session);
            continue;
        }
        // bob's acceptance of the last invitation keeps everything as it is; a refusal that
        // names an earlier one (or none of ours) changes nothing; his refusal of the last one
        // ends the call.
        rig.Answer({rig.bobDesk, meeting, session, last, true, "", "bob-session", false});
        for (const SentNotice& i : invitations)
            if (i.requestId != last) rig.Answer({rig.bobDesk, meeting, session, i.requestId, false, "", "", true});
        rig.Answer({rig.bobDesk, meeting, session, "not-ours", false, "", "", true});
        rig.queue->RunFor(100);
        EXPECT_EQ(user->GetCallState(), CT::CALL_STATE_ESTABLISHED);
        EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), meeting);
        EXPECT_EQ(rig.Sent("request").size(), row.invitations);
        rig.Answer({rig.bobDesk, meeting, session, last, false, "", "", true});
        rig.queue->RunFor(100);
        EXPECT_EQ(user->GetCallState(), CT::CALL_STATE_ENDED);
        EXPECT_FALSE(rig.meeting->IsInMeeting());
    }
}

// bob declines a ringing call: his refusal of the invitation and his decline of the call come
// at once, in either order. The refusal leaves the call to the decline, whose end cause the
// caller's dialing row shows ("Unable to take your call", not a hang-up of hers).
TEST(MeetingInvitations, ARefusalOfACallNotUpYetLeavesItsEndToTheCallsOwnAnswer) {
    InvitationRig rig;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    Access::Outgoing(*user);
    rig.queue->RunFor(10);
    Access::SetState(*user, CT::CALL_STATE_RINGING);
    rig.queue->RunFor(10);
    const auto invitations = rig.Sent("request");
    ASSERT_EQ(invitations.size(), 1u);
    rig.Answer({rig.bobDesk, invitations[0].meeting, invitations[0].session, invitations[0].requestId, false, "", "",
                true});
    rig.queue->RunFor(100);
    EXPECT_EQ(user->GetCallState(), CT::CALL_STATE_RINGING);
    rig.mesh->CallReject(rig.bobDesk, {5, user->GetMyCallId()});
    rig.queue->RunFor(100);
    ASSERT_FALSE(rig.HeardOf(rig.bobDesk).empty());
    EXPECT_EQ(rig.HeardOf(rig.bobDesk).back().change.endCause, CT::END_CAUSE_REMOTE_REJECTED);
}

// ---- Meetings the user starts, joins and moves between ----

TEST(MeetingFlow, StartAndJoinByIdOrByRoomLinkEnterTheNamedMeeting) {
    const std::regex ours("^\\d{13}_[0-9a-f-]{36}@conference\\.zumi\\.example$");
    const std::string id = "1766185100000_0000000a-0000-4000-8000-00000000000b";
    struct Row {
        const char* name;
        std::function<bool(ZumiMeeting&, std::string*)> enter;
        std::string expect;  // the meeting JID; "ours" for a new one; "" when nothing is joined
        std::string outId;
    };
    const Row rows[] = {
        {"started", [](ZumiMeeting& m, std::string*) { m.StartMeeting(0); return true; }, "ours", ""},
        {"by id, upper case",
         [&](ZumiMeeting& m, std::string*) {
             std::string upper = id;
             for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
             m.JoinMeetingById(upper);
             return true;
         },
         id + "@conference.zumi.example", ""},
        {"by a room link with the conference suffix",
         [&](ZumiMeeting& m, std::string* out) {
             return m.JoinMeetingByRoomJid("https://meet.zumi.example/room/" + id + "_jitsi", out);
         },
         id + "@conference.zumi.example", id},
        {"by a bare room name", [&](ZumiMeeting& m, std::string* out) { return m.JoinMeetingByRoomJid(id, out); },
         id + "@conference.zumi.example", id},
        {"by the room's address",
         [&](ZumiMeeting& m, std::string* out) { return m.JoinMeetingByRoomJid(id + "_jitsi@conference.zumi.example", out); },
         id + "@conference.zumi.example", id},
        {"by a link ending in a slash",
         [](ZumiMeeting& m, std::string* out) { return !m.JoinMeetingByRoomJid("https://meet.zumi.example/", out); },
         "", ""},
        {"by a link that is only the suffix",
         [](ZumiMeeting& m, std::string* out) { return !m.JoinMeetingByRoomJid("x/_jitsi", out); }, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InvitationRig rig;
        std::string out;
        EXPECT_TRUE(row.enter(*rig.meeting, &out));
        rig.queue->RunFor(10);
        EXPECT_EQ(out, row.outId);
        if (row.expect.empty()) {
            EXPECT_FALSE(rig.meeting->IsInMeeting());
            EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), "");
            EXPECT_FALSE(rig.mesh->GetUser(rig.alice));
            continue;
        }
        ASSERT_TRUE(rig.meeting->IsInMeeting());
        const std::string jid = rig.meeting->GetCurrentMeetingId();
        if (row.expect == "ours")
            EXPECT_TRUE(std::regex_match(jid, ours)) << jid;
        else
            EXPECT_EQ(jid, row.expect);
        // A meeting of the user's own choosing stays open when calls end.
        EXPECT_FALSE(rig.meeting->IsAdHocMeeting());
        EXPECT_EQ(rig.meeting->GetNick().size(), 8u);
        // The own entry is called: the local user takes part.
        auto own = rig.mesh->GetUser(rig.alice);
        ASSERT_TRUE(own);
        EXPECT_TRUE(ZumiMeshCall::IsActiveCallState(own->GetCallState()));
        // Leaving ends it for good.
        rig.meeting->LeaveMeeting();
        rig.queue->RunFor(10);
        EXPECT_FALSE(rig.meeting->IsInMeeting());
        EXPECT_TRUE(rig.meeting->IsAdHocMeeting());
        EXPECT_EQ(rig.meeting->GetNick(), "");
    }
}

// Two callers that called each other at once: each made a meeting; the younger one's owner
// moves into the older one, whichever side learns of it (an invitation, or a refusal that
// names the other meeting).
TEST(MeetingFlow, GlareBetweenTwoCallersEndsInTheOlderMeeting) {
    InvitationRig rig;
    rig.TakeBobsCall();
    const std::string mine = rig.meeting->GetCurrentMeetingId();
    ASSERT_TRUE(IsOlderMeetingId(rig.bobsMeeting, mine));
    const std::string session = [&] {
        rig.Invite(mine);
        return rig.Sent("response").at(0).responderSession;
    }();
    const auto asked = rig.Sent("request");
    ASSERT_FALSE(asked.empty());
    // bob refuses alice's invitation and names his own, older meeting: alice (ad hoc) follows.
    rig.menv->sent.clear();
    rig.Answer({rig.bobDesk, mine, session, asked.back().requestId, false, rig.bobsMeeting, "bob-session", true});
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), rig.bobsMeeting);
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ESTABLISHED);
    // She asks bob along as a move, in the same session.
    const auto along = rig.Sent("request");
    ASSERT_EQ(along.size(), 1u);
    EXPECT_EQ(along[0].meeting, rig.bobsMeeting);
    EXPECT_EQ(along[0].session, session);
    EXPECT_TRUE(along[0].flag);
    // bob's invitation into a younger meeting now is refused with the older one named.
    rig.menv->sent.clear();
    rig.Invite("9766185100000_00000000-0000-4000-8000-000000000002@conference.zumi.example");
    const auto refusal = rig.Sent("response");
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_FALSE(refusal[0].flag);
    EXPECT_EQ(refusal[0].responderMeeting, rig.bobsMeeting);
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), rig.bobsMeeting);
}

// A participant's change request moves the meeting even into a younger one.
TEST(MeetingFlow, AParticipantsChangeRequestMovesTheMeeting) {
    InvitationRig rig;
    rig.TakeBobsCall();
    const std::string younger = "9766185100000_00000000-0000-4000-8000-000000000003@conference.zumi.example";
    rig.menv->sent.clear();
    rig.Invite(younger, true);
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), younger);
    const auto responses = rig.Sent("response");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(responses[0].flag);
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ESTABLISHED);
}

// A participant naming our meeting with the host or the UUID in capitals names our meeting:
// it is answered as the same meeting, and nothing moves (no new address, nick or invitations).
TEST(MeetingFlow, OurMeetingNamedInCapitalsIsStillOurMeeting) {
    const auto upper = [](std::string text, size_t from, size_t to) {
        for (size_t i = from; i < std::min(to, text.size()); ++i)
            text[i] = char(std::toupper(static_cast<unsigned char>(text[i])));
        return text;
    };
    struct Row {
        const char* name;
        std::function<std::string(const std::string&)> spell;
    } const rows[] = {
        {"as sent (control)", [](const std::string& jid) { return jid; }},
        {"host in capitals", [&](const std::string& jid) { return upper(jid, jid.find('@'), std::string::npos); }},
        {"UUID in capitals", [&](const std::string& jid) { return upper(jid, jid.find('_'), jid.find('@')); }},
        {"all in capitals", [&](const std::string& jid) { return upper(jid, 0, std::string::npos); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InvitationRig rig;
        rig.TakeBobsCall();
        ASSERT_TRUE(rig.meeting->IsInMeeting());
        const std::string mine = rig.meeting->GetCurrentMeetingId();
        const std::string nick = rig.meeting->GetNick();
        rig.menv->sent.clear();
        rig.Invite(row.spell(mine), true);
        EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), mine);
        EXPECT_EQ(rig.meeting->GetNick(), nick);
        const auto responses = rig.Sent("response");
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_TRUE(responses[0].flag);
        EXPECT_EQ(responses[0].responderMeeting, "");
        EXPECT_TRUE(rig.Sent("request").empty());
        EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ESTABLISHED);
    }
}

// Peers name only meetings of this deployment's form; anything else is neither joined nor
// answered, and a refusal naming one is not followed.
TEST(MeetingFlow, PeersNamingAForeignHostOrAMalformedMeetingAreIgnored) {
    const char* const bad[] = {
        "1766185100000_00000000-0000-4000-8000-000000000001@conference.evil.example",
        "1766185100000_00000000-0000-4000-8000-000000000001@zumi.example",
        "1766185100000_00000000-0000-4000-8000-000000000001",
        "room@conference.zumi.example",
        "_00000000-0000-4000-8000-000000000001@conference.zumi.example",
        "1766185100000_00000000-0000-4000-8000-00000000000@conference.zumi.example",
        "1766185100000_00000000-0000-4000-8000-000000000001@conference.zumi.example/nick",
        "1766185100000_00000000-0000-4000-8000-000000000001_jitsi@conference.zumi.example",
        "1766185100000_zzzzzzzz-0000-4000-8000-000000000001@conference.zumi.example",
    };
    for (const char* jid : bad) {
        SCOPED_TRACE(jid);
        EXPECT_FALSE(ZumiMeeting::IsPeerMeetingJid(jid));
        InvitationRig rig;
        const auto [mine, session, last] = rig.TakeBobsCallAndHisInvitation();
        rig.menv->sent.clear();
        rig.Invite(jid, true);
        rig.Invite(jid, false);
        EXPECT_TRUE(rig.Sent("response").empty());
        rig.Answer({rig.bobDesk, mine, session, last, false, jid, "bob-session", true});
        rig.Answer({rig.bobDesk, "1866185100000_00000000-0000-4000-8000-000000000009@conference.zumi.example", session,
                    last, true, jid, "bob-session", true});
        EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), mine);
        EXPECT_TRUE(rig.Sent("request").empty());
    }
    // The control, on the rig's service domain (each rig puts the process's domain back).
    InvitationRig rig;
    EXPECT_TRUE(ZumiMeeting::IsPeerMeetingJid(
        "1766185100000_00000000-0000-4000-8000-000000000001@conference.zumi.example"));
}

// Requests from a stranger (no call, not allowed to call) leave nothing waiting: a call he
// may place later is not answered on their behalf.
TEST(MeetingFlow, RequestsFromAStrangerWithoutACallLeaveNoPendingEntry) {
    InvitationRig rig;
    auto sink = ZumiMeetingNotices::Get();
    for (int i = 0; i < 1000; ++i) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%012d", i);
        sink->OnMeetingRequest({rig.stranger,
                                std::string("1766185100000_00000000-0000-4000-8000-") + tail + "@conference.zumi.example",
                                "s", "R" + std::to_string(i), false, true});
    }
    rig.queue->RunFor(10);
    EXPECT_TRUE(rig.menv->sent.empty());
    // Later allowed to call, he calls and alice takes it: her own meeting, none of his requests.
    rig.env->allowed.insert(rig.stranger);
    auto user = rig.mesh->CreateUser(rig.stranger);
    Access::Incoming(*user, CT::CALL_STATE_RINGING);
    rig.queue->RunFor(10);
    rig.env->webrtc[rig.stranger] = 100;
    user->AcceptCall();
    rig.queue->RunFor(10);
    EXPECT_TRUE(rig.meeting->IsInMeeting());
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId().find("1766185100000_"), std::string::npos);
    EXPECT_TRUE(rig.Sent("response").empty());
}

// The session answers whether someone may call under its own lock, and its receiving thread
// hands answers to invitations to the meeting while it holds that lock: the meeting asks with
// its own lock free, or two clients inviting each other at once freeze one of them.
TEST(MeetingFlow, AnAnswerArrivingWhileARequestIsCheckedIsTakenAtOnce) {
    InvitationRig rig;
    int asked = 0;
    bool answerTaken = false;
    // Kept past the request: a blocked answer ends once the request lets go of the lock.
    std::future<void> answer;
    rig.env->whileCallAllowedAsked = [&](const UID&) {
        ++asked;
        answer = std::async(std::launch::async, [&] {
            rig.meeting->OnMeetingResponse({rig.bobDesk, rig.bobsMeeting, "not-ours", "R9", false, "", "", true});
        });
        answerTaken = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    rig.Invite(rig.bobsMeeting);
    if (answer.valid()) answer.wait();
    rig.env->whileCallAllowedAsked = nullptr;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(answerTaken) << "the answer waited for the meeting's lock while the request held it";
}

// "-use_media_server never": no request or answer of a peer puts the meeting on the bridge.
TEST(MeetingFlow, NeverKeepsEveryRequestOffTheBridge) {
    for (const bool never : {false, true}) {
        SCOPED_TRACE(never);
        ZumiCommandLine().mediaServerNever = never;
        InvitationRig rig;
        rig.TakeBobsCall();
        const std::string mine = rig.meeting->GetCurrentMeetingId();
        rig.Invite(mine);  // bob asks for the relay
        EXPECT_EQ(rig.meeting->UsesMediaServer(), !never);
        EXPECT_EQ(rig.Sent("response").at(0).relay, !never);
        ZumiCommandLine().mediaServerNever = false;
    }
}

// Kicked by a moderator: the meeting is left and the box shown once.
TEST(MeetingFlow, KickedFromTheConferenceLeavesAndShowsTheRemovalBoxOnce) {
    InvitationRig rig;
    rig.TakeBobsCall();
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    // Another participant kicked is no removal of ours.
    rig.meeting->p_OnConferenceUserJoin(rig.bobPhone);
    rig.queue->RunFor(10);
    rig.meeting->p_OnConferenceUserLeft(rig.bobPhone, ZumiMeetingTypes::LEFT_KICKED);
    rig.queue->RunFor(100);
    EXPECT_TRUE(rig.meeting->IsInMeeting());
    EXPECT_TRUE(rig.env->boxes.empty());
    rig.meeting->p_OnConferenceUserJoin(rig.alice);
    rig.queue->RunFor(10);
    rig.meeting->p_OnConferenceUserLeft(rig.alice, ZumiMeetingTypes::LEFT_KICKED);
    rig.queue->RunFor(100);
    EXPECT_FALSE(rig.meeting->IsInMeeting());
    ASSERT_EQ(rig.env->boxes.size(), 1u);
    EXPECT_EQ(rig.env->boxes[0], "Removed: You have been removed from current meeting. 16385");
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ENDED);
}

// The removal box speaks the user's language.
TEST(MeetingFlow, TheRemovalBoxIsInTheUsersLanguage) {
    const std::string before = GetPreferredLanguage();
    SetPreferredLanguage("de");
    CLocalizedStringManager::StartService();
    {
        InvitationRig rig;
        rig.TakeBobsCall();
        ASSERT_TRUE(rig.meeting->IsInMeeting());
        rig.meeting->p_OnConferenceUserJoin(rig.alice);
        rig.queue->RunFor(10);
        rig.meeting->p_OnConferenceUserLeft(rig.alice, ZumiMeetingTypes::LEFT_KICKED);
        rig.queue->RunFor(100);
        ASSERT_EQ(rig.env->boxes.size(), 1u);
        EXPECT_EQ(rig.env->boxes[0], "Entfernt: Sie wurden aus dem aktuellen Meeting entfernt. 16385");
    }
    if (auto strings = CLocalizedStringManager::Instance()) strings->StopService();
    SetPreferredLanguage(before);
}

// A user called on two devices answers on one: the other stops ringing.
TEST(MeetingFlow, ACallAnsweredOnOneDeviceStopsTheOthersRinging) {
    InvitationRig rig;
    auto desk = rig.mesh->CreateUser(rig.bobDesk);
    auto phone = rig.mesh->CreateUser(rig.bobPhone);
    Access::Outgoing(*desk);
    Access::Outgoing(*phone);
    rig.queue->RunFor(10);
    Access::SetState(*desk, CT::CALL_STATE_RINGING);
    Access::SetState(*phone, CT::CALL_STATE_RINGING);
    rig.queue->RunFor(10);
    ASSERT_TRUE(rig.meeting->GetMeetingUser(rig.bobPhone));
    Access::SetState(*desk, CT::CALL_STATE_ESTABLISHED);
    rig.queue->RunFor(100);
    EXPECT_EQ(desk->GetCallState(), CT::CALL_STATE_ESTABLISHED);
    EXPECT_EQ(phone->GetCallState(), CT::CALL_STATE_ENDED);
    EXPECT_FALSE(rig.meeting->GetMeetingUser(rig.bobPhone));
    EXPECT_TRUE(rig.meeting->IsInMeeting());
}

TEST(MeetingModeration, TheDialOutNumberLosesItsSeparatorsAsWholeCharacters) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"+1 (555) 123-4567", "5551234567"},
        {"+1.555.123.4567", "5551234567"},
        {"+1 555 \xE2\x80\x93 123 \xE2\x80\x94 4567", "5551234567"},
        {"+1 555 123 45678", "+155512345678"},  // another length keeps its +1
        {"+44 20 7946 0958", "+442079460958"},
        {"5551234567", "5551234567"},
        // Other characters stay whole: the euro sign shares its first byte with the dashes.
        {"\xE2\x82\xAC 12-3", "\xE2\x82\xAC" "123"},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(ZumiMeeting::NormaliseDialOutNumber(row.in), row.out) << row.in;
}

TEST(MeetingModeration, DialOutSendsNothingWithoutTheConferencesModerator) {
    InvitationRig rig;
    // No conference here: nobody moderates, whatever the number.
    EXPECT_FALSE(rig.meeting->DialOut("+1 (555) 123-4567"));
    EXPECT_FALSE(rig.meeting->DialOut("not a number"));
}

}  // namespace

namespace {

// The conference service runs before the meeting, as in the program's start order.
struct ConferenceUpForInvitations {
    ConferenceUpForInvitations() {
        ZumiStartJitsiMeetService();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
        conference->p_StoreConference("1766_m_jitsi@conference.zumi.example", "n-alice");
    }
    ~ConferenceUpForInvitations() {
        if (conference) conference->StopService();
    }
    std::shared_ptr<ZumiJitsiMeetService> conference;
};

struct ConferenceInvitationRig : ConferenceUpForInvitations, InvitationRig {};

// A placed call that reconnects asks its callee into the meeting again, unless he is in the
// meeting's conference room already: then nothing goes to him.
TEST(MeetingInvitations, AReconnectingCallAsksNobodyWhoIsInTheConferenceAlready) {
    ConferenceInvitationRig rig;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    Access::Outgoing(*user);
    rig.queue->RunFor(10);
    const auto reconnect = [&] {
        for (CT::CallState_t s : {CT::CALL_STATE_CONNECTING, CT::CALL_STATE_ESTABLISHED}) {
            Access::SetState(*user, s);
            rig.queue->RunFor(10);
        }
    };
    Access::SetState(*user, CT::CALL_STATE_ESTABLISHED);
    rig.queue->RunFor(10);
    const size_t asked = rig.Sent("request").size();
    ASSERT_GE(asked, 1u);
    // The control: a reconnect while bob is not in the conference asks him again.
    reconnect();
    ASSERT_EQ(rig.Sent("request").size(), asked + 1);
    ZumiJitsiParticipant bob;
    bob.uid = rig.bobDesk;
    bob.realJid = rig.bobDesk.jid()->full();
    bob.nick = "n-bob";
    rig.conference->p_StoreParticipant(bob);
    ASSERT_TRUE(rig.conference->HasUser(rig.bobDesk));
    reconnect();
    EXPECT_EQ(rig.Sent("request").size(), asked + 1) << "bob, in the conference, was asked into the meeting again";
    EXPECT_EQ(user->GetCallState(), CT::CALL_STATE_ESTABLISHED);
}

}  // namespace
