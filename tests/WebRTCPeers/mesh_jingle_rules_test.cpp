// Which received Jingle actions a call acts on: the sender of the IQ is the peer, every
// session-initiate passes the contact check, a forged initiator ends that session, actions of
// a foreign session are dropped, and glare leaves one session; and the end-cause mapping both
// ways.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ApplicationLayer/Mesh/Jingle/ZumiMeshJingleRules.h"
#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"
#include "JingleWire.h"

namespace {

namespace J = XMPP::Jingle;
using Reason = J::Session::Reason;
using V = ZumiPeerJingleVerdict;

const char* const kBob = "bob@zumi.test/desk";

// The element as it arrives, with an optional p2p-session element.
std::unique_ptr<J::Session::Jingle> MjAction(J::Action action, const std::string& sid,
                                             const std::string& initiator = kBob, const std::string& p2p = {},
                                             int flags = 1) {
    J::PluginList plugins;
    // An empty id means the element carries no p2p-session at all, which is how the rows for
    // actions other than session-initiate are built. The default flags of 1 set bit 0.
    if (!p2p.empty()) plugins.push_back(std::make_unique<J::ZumiP2PSessionIq>(p2p, flags));
    J::Session::Jingle sent(action, gloox::JID(initiator), gloox::JID("alice@zumi.test/home"), std::move(plugins),
                            sid);
    // The tag is a separate tree owned here, so it is freed on return. The caller gets an object
    // read back from that tree, not the one built above.
    std::unique_ptr<gloox::Tag> tag(sent.tag());
    // A null result must be caught before use: both callers assert on it, since they dereference
    // the pointer in the call to the decision function.
    return tag ? jinglewire::Received(*tag) : nullptr;
}

// Each row sets the sender, the element and what the call already holds, then answers the two
// questions the decision can ask through callbacks. The verdict is compared field by field, and
// the number of contact checks is compared too, so a right verdict reached without asking still
// fails.
TEST(MeshJingleRules, OnlyTheCallsPeerAndItsOwnSessionAreActedOn) {
    struct Case {
        const char* what;
        std::string from;
        J::Action action;
        std::string sid, initiator, p2p;
        // What the call holds, in the order of the braces: its session id, whether this side
        // started it, the p2p id of a session that ended, and the id of a held crossing offer.
        // With {"s1", true, "", "s2"}, a transport-info for "s2" is handled but a session-accept
        // for "s2" is dropped. Empty braces mean no session yet.
        ZumiPeerJingleView view;
        bool allowed;
        // The answer given to the glare question; it matters only where a session-initiate meets a
        // session this side started. True keeps the own session, false yields it.
        bool impolite;
        V::Kind kind;
        // InvalidCondition stands for "no reason to send" in the rows that drop or simply handle.
        // The glare row that keeps its own session pairs kHandle with AlternativeSession, so a
        // reason does not imply kTerminate.
        Reason::Condition reason;
        // Expected only where glare is lost: own "s1" was started here, "s2" arrives, and the
        // glare callback answers false.
        bool giveUp;
    } cases[] = {
        {"a contact's session-initiate", kBob, J::SessionInitiate, "s2", kBob, "77", {}, true, false, V::kHandle,
         Reason::InvalidCondition, false},
        {"no contact approval: no ring, nothing sent", kBob, J::SessionInitiate, "s2", kBob, "77", {}, false, false,
         V::kDrop, Reason::InvalidCondition, false},
        {"contact check again on a later session-initiate", kBob, J::SessionInitiate, "s3", kBob, "78",
         {"s2", false, ""}, false, false, V::kDrop, Reason::InvalidCondition, false},
        {"forged initiator", kBob, J::SessionInitiate, "s2", "carol@zumi.test/x", "77", {}, true, false,
         V::kTerminate, Reason::SecurityError, false},
        {"initiator of another resource", kBob, J::SessionInitiate, "s2", "bob@zumi.test/laptop", "77", {}, true,
         false, V::kTerminate, Reason::SecurityError, false},
        {"IQ from another resource than the peer", "bob@zumi.test/laptop", J::SessionInitiate, "s2",
         "bob@zumi.test/laptop", "77", {}, true, false, V::kDrop, Reason::InvalidCondition, false},
        {"a session that already ended", kBob, J::SessionInitiate, "s2", kBob, "77", {"", false, "77"}, true, false,
         V::kTerminate, Reason::Cancel, false},
        {"glare, this side yields", kBob, J::SessionInitiate, "s2", kBob, "77", {"s1", true, ""}, true, false,
         V::kHandle, Reason::InvalidCondition, true},
        {"glare, this side keeps its session and holds the peer's", kBob, J::SessionInitiate, "s2", kBob, "77",
         {"s1", true, ""}, true, true, V::kHandle, Reason::AlternativeSession, false},
        {"session-terminate of the held crossing offer", kBob, J::SessionTerminate, "s2", kBob, "",
         {"s1", true, "", "s2"}, true, false, V::kHandle, Reason::InvalidCondition, false},
        {"transport-info of the held crossing offer", kBob, J::TransportInfo, "s2", kBob, "", {"s1", true, "", "s2"},
         true, false, V::kHandle, Reason::InvalidCondition, false},
        {"session-accept of the held crossing offer", kBob, J::SessionAccept, "s2", kBob, "", {"s1", true, "", "s2"},
         true, false, V::kDrop, Reason::InvalidCondition, false},
        {"transport-info of the call's session", kBob, J::TransportInfo, "s1", kBob, "", {"s1", false, ""}, true,
         false, V::kHandle, Reason::InvalidCondition, false},
        {"transport-info of a foreign session", kBob, J::TransportInfo, "s9", kBob, "", {"s1", false, ""}, true,
         false, V::kDrop, Reason::InvalidCondition, false},
        {"content-modify of a foreign session", kBob, J::ContentModify, "s9", kBob, "", {"s1", false, ""}, true,
         false, V::kDrop, Reason::InvalidCondition, false},
        {"source-add before any session", kBob, J::SourceAdd, "s1", kBob, "", {}, true, false, V::kDrop,
         Reason::InvalidCondition, false},
        {"session-terminate of a foreign session", kBob, J::SessionTerminate, "s9", kBob, "", {"s1", true, ""},
         true, false, V::kDrop, Reason::InvalidCondition, false},
        {"session-accept of our session", kBob, J::SessionAccept, "s1", kBob, "", {"s1", true, ""}, true, false,
         V::kHandle, Reason::InvalidCondition, false},
        {"session-accept of a session we did not start", kBob, J::SessionAccept, "s1", kBob, "", {"s1", false, ""},
         true, false, V::kDrop, Reason::InvalidCondition, false},
        {"a stranger's transport-info", "eve@zumi.test/x", J::TransportInfo, "s1", kBob, "", {"s1", false, ""},
         true, false, V::kDrop, Reason::InvalidCondition, false},
    };
    const UID peer{gloox::JID(kBob)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto jingle = MjAction(c.action, c.sid, c.initiator, c.p2p);
        ASSERT_TRUE(jingle);
        // Declared inside the loop so that the count starts at zero for each row; the callback
        // below changes it by reference during the call.
        int contactChecks = 0;
        const auto verdict = DecidePeerJingle(
            gloox::JID(c.from), peer, *jingle, c.view,
            [&](const UID& who) {
                ++contactChecks;
                // The contact check has to be asked about the IQ's sender, resource included, and
                // not about the initiator in the element. In the forged row it must see bob, not
                // carol.
                EXPECT_EQ(who.user_with_resource(), UID(gloox::JID(c.from)).user_with_resource());
                return c.allowed;
            },
            [&](bool, const std::string&) { return c.impolite; });
        EXPECT_EQ(verdict.kind, c.kind) << verdict.why;
        EXPECT_EQ(verdict.reason, c.reason);
        EXPECT_EQ(verdict.giveUpOwnSession, c.giveUp);
        // Derived instead of stored in the table: it holds just for a handled session-initiate
        // with an impolite answer, and is the counterpart of giveUpOwnSession, so both are never
        // expected together.
        EXPECT_EQ(verdict.keepOwnSession, c.action == J::SessionInitiate && c.impolite && c.kind == V::kHandle);
        // Exactly one check is due even when the session-initiate ends in kTerminate, as with a
        // forged initiator or an ended session. For a session-initiate from another resource the
        // count is left open.
        if (c.action == J::SessionInitiate && c.from == kBob) {
            EXPECT_EQ(contactChecks, 1);
        }
        // Later actions must not ask again, whether they are handled or dropped; the stranger's
        // transport-info has to be refused without a contact check.
        if (c.action != J::SessionInitiate) {
            EXPECT_EQ(contactChecks, 0);
        }
    }
}

// The glare rule is told which comparison applies: bit 0 of the caller's flags asks for the
// users' ids, a clear bit for the session ids.
TEST(MeshJingleRules, GlareAsksByIdentityOnlyWhenTheCallerSetsBitZero) {
    const UID peer{gloox::JID(kBob)};
    // The values 3 and 2 show that bit 1 has no say: 3 & 1 is 1 and asks by identity, 2 & 1 is 0
    // and asks by session id.
    for (int flags : {0, 1, 3, 2}) {
        SCOPED_TRACE(flags);
        auto jingle = MjAction(J::SessionInitiate, "s2", kBob, "77", flags);
        ASSERT_TRUE(jingle);
        // Starts as the opposite of the expected value, so the test fails if the glare callback is
        // never called. For flags 1 it starts false and must become true.
        bool askedByIdentity = !(flags & 1);
        std::string askedSid;
        // The view needs an own session started by this side; without it the arriving "s2" crosses
        // nothing and there is no glare to decide.
        const auto verdict = DecidePeerJingle(
            gloox::JID(kBob), peer, *jingle, {"s1", true, ""}, [](const UID&) { return true; },
            [&](bool byIdentity, const std::string& sid) {
                askedByIdentity = byIdentity;
                askedSid = sid;
                return false;
            });
        EXPECT_EQ(askedByIdentity, (flags & 1) != 0);
        // The id passed on is that of the arriving session, not the own "s1".
        EXPECT_EQ(askedSid, "s2");
        EXPECT_EQ(verdict.p2pSessionId, "77");
        // Follows from the callback's false answer, whichever comparison was asked for.
        EXPECT_TRUE(verdict.giveUpOwnSession);
    }
}

TEST(MeshJingleRules, EndCausesAndReasonsMapBothWays) {
    using T = ZumiMeshCallTypes;
    // Several causes share one reason, so this table cannot be inverted to get the other one.
    // END_CAUSE_REMOTE_HANGUP is sent as Cancel, for example, while a received Cancel reads as
    // END_CAUSE_REMOTE_CANCEL.
    struct Sent {
        T::CallEndCause_t cause;
        Reason::Condition reason;
    } sent[] = {
        {T::END_CAUSE_NONE, Reason::Success},           {T::END_CAUSE_LOCAL_HANGUP, Reason::Success},
        {T::END_CAUSE_LOCAL_REJECTED, Reason::Decline}, {T::END_CAUSE_LOCAL_MISSED, Reason::Timeout},
        {T::END_CAUSE_LOCAL_CANCEL, Reason::Cancel},    {T::END_CAUSE_REMOTE_HANGUP, Reason::Cancel},
        {T::END_CAUSE_REMOTE_CANCEL, Reason::Cancel},   {T::END_CAUSE_REMOTE_REJECTED, Reason::Cancel},
        {T::END_CAUSE_REMOTE_MISSED, Reason::Timeout},  {T::END_CAUSE_KICKED, Reason::Success},
        {T::END_CAUSE_CONNECT_FAILED, Reason::ConnectivityError},
    };
    for (const auto& s : sent) EXPECT_EQ(JingleReasonForEndCause(s.cause), s.reason) << s.cause;
    // Not the mirror of the table above: a failed connection is sent as ConnectivityError, but
    // that reason is read as END_CAUSE_REMOTE_HANGUP, and SecurityError is what gives
    // END_CAUSE_CONNECT_FAILED. AlternativeSession maps to END_CAUSE_NONE, as the session gives
    // way to another one.
    struct Received {
        Reason::Condition reason;
        T::CallEndCause_t cause;
    } received[] = {
        {Reason::AlternativeSession, T::END_CAUSE_NONE},   {Reason::Cancel, T::END_CAUSE_REMOTE_CANCEL},
        {Reason::Decline, T::END_CAUSE_REMOTE_REJECTED},   {Reason::Timeout, T::END_CAUSE_REMOTE_MISSED},
        {Reason::Success, T::END_CAUSE_REMOTE_HANGUP},     {Reason::Gone, T::END_CAUSE_REMOTE_HANGUP},
        {Reason::InvalidCondition, T::END_CAUSE_REMOTE_HANGUP}, {Reason::ConnectivityError, T::END_CAUSE_REMOTE_HANGUP},
        {Reason::SecurityError, T::END_CAUSE_CONNECT_FAILED},
    };
    for (const auto& r : received) EXPECT_EQ(EndCauseForJingleReason(r.reason), r.cause) << r.reason;
    // What one side sends for a local ending, the other reads as the matching remote one.
    EXPECT_EQ(EndCauseForJingleReason(JingleReasonForEndCause(T::END_CAUSE_LOCAL_REJECTED)),
              T::END_CAUSE_REMOTE_REJECTED);
    // Traced: END_CAUSE_LOCAL_MISSED is sent as Timeout, and Timeout is read as
    // END_CAUSE_REMOTE_MISSED. A change to one table that breaks such a pair shows up here.
    EXPECT_EQ(EndCauseForJingleReason(JingleReasonForEndCause(T::END_CAUSE_LOCAL_MISSED)), T::END_CAUSE_REMOTE_MISSED);
    EXPECT_EQ(EndCauseForJingleReason(JingleReasonForEndCause(T::END_CAUSE_LOCAL_CANCEL)), T::END_CAUSE_REMOTE_CANCEL);
    EXPECT_EQ(EndCauseForJingleReason(JingleReasonForEndCause(T::END_CAUSE_LOCAL_HANGUP)), T::END_CAUSE_REMOTE_HANGUP);
}

}  // namespace

namespace {

// A content-modify as the conference library sends it in a direct call (senders "both" or
// "none", with the height it wants to receive) and the other XEP-0166 forms: whether this side
// sends its video, read by its role, and the height asked for; an audio content, a height that
// is no number and a missing `senders` leave things as they are.
TEST(MeshJingleRules, AContentModifyStartsOrPausesTheVideoThisSideSendsAndLimitsItsHeight) {
    struct Case {
        const char* contents;
        // Whether this side started the session. The same senders='initiator' gives true when it
        // did and false when it did not, while "both" and "none" do not depend on it.
        bool initiator;
        // Three states: true starts sending, false pauses it, and no value means the element asked
        // for nothing. An unknown word such as "sideways" must give no value, not false, or it
        // would stop the video.
        std::optional<bool> sendVideo;
        // Set only by a number in an element of the expected namespace: 360 is taken, while "tall"
        // and the 180 under xmlns 'other' leave it without a value.
        std::optional<int> maxHeight;
    } cases[] = {
        {"<content name='video' senders='both'><max-frame-height xmlns='http://jitsi.org/jitmeet/video'>360</max-frame-height></content>",
         false, true, 360},
        {"<content name='video' senders='none'/>", true, false, std::nullopt},
        {"<content name='video' senders='initiator'/>", true, true, std::nullopt},
        {"<content name='video' senders='initiator'/>", false, false, std::nullopt},
        {"<content name='video' senders='responder'/>", false, true, std::nullopt},
        {"<content name='audio' senders='none'/>", false, std::nullopt, std::nullopt},
        {"<content name='video'><max-frame-height xmlns='http://jitsi.org/jitmeet/video'>tall</max-frame-height></content>",
         false, std::nullopt, std::nullopt},
        {"<content name='video'><max-frame-height xmlns='other'>180</max-frame-height></content>", false, std::nullopt,
         std::nullopt},
        {"<content name='video' senders='sideways'/>", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        auto tag = xmpprig::ParseXml(std::string("<jingle xmlns='urn:xmpp:jingle:1' action='content-modify' sid='s1'>") +
                                     c.contents + "</jingle>");
        ASSERT_TRUE(tag);
        const ZumiContentModifyAsk ask = ReadContentModify(*tag, c.initiator);
        // Compares the optionals themselves, so a missing answer does not pass for false:
        // senders='none' on video must give false, and on audio no value.
        EXPECT_EQ(ask.sendVideo, c.sendVideo);
        EXPECT_EQ(ask.maxHeight, c.maxHeight);
    }
}

}  // namespace
