/*
 * Covers the presence data read beyond what gloox offers, the writing of outgoing presences, and
 * the handling of invisibility in OwnPresence. The reading tests parse one presence per table row
 * into a PresenceAdditions, and the writing test feeds its own output back through the same
 * parser. The OwnPresence tests run on an offline client: they send, take the stanza off the
 * harness for its id, and answer with an error carrying that id. A matching refusal from the
 * server or the own account calls the callback and stops further invisible presences from that
 * object.
 */
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"

#include <gloox/nickname.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/OwnPresence.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "xmpp-rig/OfflineHarness.h"
#include "xmpp-rig/XmlText.h"

namespace {

using XMPP::OutgoingPresence;
using XMPP::OwnPresence;
using XMPP::PresenceAdditions;
using Kind = XMPP::PresenceKind;

const std::string kIdle = "<idle xmlns='urn:xmpp:idle:1' since='2026-03-01T10:00:00Z'/>";
const std::string kSince = "2026-03-01T10:00:00Z";

// One presence and all that must be read from it. Fields that do not apply hold an empty string,
// the absent state or 0, so each row also checks that nothing else was picked up.
struct ReadCase {
    // Continues an open start tag, so it begins with further attributes, with ">" and children, or
    // with "/>".
    std::string body;  // what follows "<presence"
    Kind kind;
    std::string idleSince;
    std::string nick;
    std::string componentVersion;
    int octo;
    // Is 0 both when the property is missing and when its value does not start with a number.
    int bridges;
};

TEST(PresenceAdditions, ReadsWhatGlooxIgnores) {
    constexpr int kAbsent = PresenceAdditions::kOctoAbsent, kOn = PresenceAdditions::kOctoEnabled,
                  kOther = PresenceAdditions::kOctoOther;
    // Only the opening tag; the rows add the properties, which inherit this namespace unless they
    // set their own, and the closing tags.
    const std::string focus = "<conference-properties xmlns='http://jitsi.org/protocol/focus'>";
    // An unknown type or show makes the kind Invalid, an empty show counts as available, and
    // type='unavailable' wins over a show. Of two octo-enabled properties the later one decides,
    // and the value is compared with case, so "true" followed by "True" ends as kOctoOther. The
    // bridge count takes leading digits: "7 bridges" gives 7, "many" gives 0.
    const std::vector<ReadCase> cases = {
        {"/>", Kind::Available, "", "", "", kAbsent, 0},
        {" type='invisible'/>", Kind::Invisible, "", "", "", kAbsent, 0},
        {" type='headline'/>", Kind::Invalid, "", "", "", kAbsent, 0},
        {" type='available'><show>chat</show></presence>", Kind::Chat, "", "", "", kAbsent, 0},
        {" type='unavailable'><show>away</show>" + kIdle + "</presence>", Kind::Unavailable, "", "", "", kAbsent, 0},
        {"><show>bored</show></presence>", Kind::Invalid, "", "", "", kAbsent, 0},
        {"><show/></presence>", Kind::Available, "", "", "", kAbsent, 0},
        // Idle only where the user is away; in any namespace.
        {"><show>away</show>" + kIdle + "</presence>", Kind::Away, kSince, "", "", kAbsent, 0},
        {"><show>xa</show><idle xmlns='urn:example:other' since='yesterday'/></presence>", Kind::Xa, "yesterday", "",
         "", kAbsent, 0},
        {">" + kIdle + "</presence>", Kind::Available, "", "", "", kAbsent, 0},
        {"><show>dnd</show>" + kIdle + "</presence>", Kind::Dnd, "", "", "", kAbsent, 0},
        {"><nick xmlns='http://jabber.org/protocol/nick'>Bobby</nick></presence>", Kind::Available, "", "Bobby", "",
         kAbsent, 0},
        // The first component of the focus's versions, own or prefixed namespace; others ignored.
        {"><versions xmlns='http://jitsi.org/jitmeet'><component name='focus'>1.0.1077</component>"
         "<component name='xmpp'>0.12</component></versions></presence>",
         Kind::Available, "", "", "1.0.1077", kAbsent, 0},
        {" xmlns:j='http://jitsi.org/jitmeet'><j:versions><j:component>2.1</j:component></j:versions></presence>",
         Kind::Available, "", "", "2.1", kAbsent, 0},
        {"><versions xmlns='urn:example:other'><component>9</component></versions></presence>", Kind::Available, "",
         "", "", kAbsent, 0},
        // Conference properties: the properties inherit the focus namespace.
        {">" + focus + "<property key='octo-enabled' value='true'/><property key='bridge-count' value='3'/>"
                       "</conference-properties></presence>",
         Kind::Available, "", "", "", kOn, 3},
        {">" + focus + "<property key='octo-enabled' value='false'/><property key='bridge-count' value='many'/>"
                       "</conference-properties></presence>",
         Kind::Available, "", "", "", kOther, 0},
        {">" + focus + "<property key='octo-enabled'/><property key='other' value='1'/></conference-properties>"
                       "</presence>",
         Kind::Available, "", "", "", kOther, 0},
        {">" + focus + "<property key='octo-enabled' value='true'/><property key='octo-enabled' value='True'/>"
                       "<property key='bridge-count' value='7 bridges'/></conference-properties></presence>",
         Kind::Available, "", "", "", kOther, 7},
        {">" + focus + "<property xmlns='urn:example:other' key='octo-enabled' value='true'/>"
                       "</conference-properties></presence>",
         Kind::Available, "", "", "", kAbsent, 0},
        {"><conference-properties xmlns='urn:example:other'><property key='bridge-count' value='4'/>"
         "</conference-properties></presence>",
         Kind::Available, "", "", "", kAbsent, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = xmpprig::ParseExtension<PresenceAdditions>("<presence from='bob@zumi.test/pc'" + c.body);
        // A result is expected even for a presence without children, as the kind has to be known
        // for each one.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->kind(), c.kind);
        EXPECT_EQ(read->idleSince(), c.idleSince);
        EXPECT_EQ(read->nick(), c.nick);
        EXPECT_EQ(read->componentVersion(), c.componentVersion);
        EXPECT_EQ(read->octoState(), c.octo);
        EXPECT_EQ(read->bridgeCount(), c.bridges);
    }
}

// A conference participant's client names its software in its presence, in the namespace of
// the software version query; gloox reads that element only in an iq.
TEST(PresenceAdditions, ReadsTheClientSoftwareOfAPresence) {
    // The flag separates a presence that names no software from one that does but leaves fields
    // empty: with only a name, version and os are "" and the software is still there.
    struct Case {
        std::string body;
        bool named;
        std::string name, version, os;
    };
    // The prefixed row shows that the namespace counts once its prefix is resolved, and that a
    // name in UTF-8 comes back byte for byte.
    const std::vector<Case> cases = {
        {"><query xmlns='jabber:iq:version'><name>Zumi</name><version>5.2.1</version><os>Debian 12</os></query>"
         "</presence>",
         true, "Zumi", "5.2.1", "Debian 12"},
        {"><query xmlns='jabber:iq:version'><name>Zumi</name></query></presence>", true, "Zumi", "", ""},
        // The first element counts.
        {"><query xmlns='jabber:iq:version'><name>A</name></query><query xmlns='jabber:iq:version'><name>B</name>"
         "</query></presence>",
         true, "A", "", ""},
        {" xmlns:v='jabber:iq:version'><v:query><v:name>\xd0\x97\xd1\x83\xd0\xbc\xd0\xb8</v:name></v:query></presence>",
         true, "\xd0\x97\xd1\x83\xd0\xbc\xd0\xb8", "", ""},
        // Controls: another namespace's query, and none at all, name no software.
        {"><query xmlns='urn:example:other'><name>Zumi</name></query></presence>", false, "", "", ""},
        {"/>", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = xmpprig::ParseExtension<PresenceAdditions>("<presence from='bob@zumi.test/pc'" + c.body);
        ASSERT_TRUE(read);
        // Must be an ASSERT: the lines below dereference the optional, which is undefined when it
        // is empty.
        ASSERT_EQ(read->software().has_value(), c.named);
        if (!c.named) continue;
        EXPECT_EQ(read->software()->name, c.name);
        EXPECT_EQ(read->software()->version, c.version);
        EXPECT_EQ(read->software()->os, c.os);
    }
}

// The caller owns the tag that tag() returns, hence the unique_ptr. A kind that cannot be sent
// gives a null tag, shown here as "(none)".
std::string Written(const OutgoingPresence& presence) {
    std::unique_ptr<gloox::Tag> tag(presence.tag());
    return tag ? tag->xml() : std::string("(none)");
}

TEST(OutgoingPresence, WritesInvisibleIdAndIdleAfterTheExtensions) {
    // The priority is written even when it is 0, and also for kinds such as invisible and
    // unavailable.
    OutgoingPresence invisible(Kind::Invisible, gloox::JID());
    EXPECT_EQ(Written(invisible), "<presence type='invisible'><priority>0</priority></presence>");

    OutgoingPresence away(Kind::Away, gloox::JID("room@conference.zumi.test/me"), "back soon", 5);
    away.setId("p1");
    // Set before the nickname is added, yet idle must come last in the output: the place is fixed
    // by tag() and not by the order of these calls.
    away.setIdleSince(kSince);
    // The presence takes ownership of the extension and deletes it.
    away.addExtension(new gloox::Nickname("Me"));
    EXPECT_EQ(Written(away),
              "<presence to='room@conference.zumi.test/me' id='p1'><show>away</show><priority>5</priority>"
              "<status>back soon</status><nick xmlns='http://jabber.org/protocol/nick'>Me</nick>" +
                  kIdle + "</presence>");

    OutgoingPresence gone(Kind::Unavailable, gloox::JID());
    EXPECT_EQ(Written(gone), "<presence type='unavailable'><priority>0</priority></presence>");
    // No stanza may come of an invalid kind, so a caller has to be ready for a null tag.
    EXPECT_EQ(Written(OutgoingPresence(Kind::Invalid, gloox::JID())), "(none)");

    // What we write reads back the same.
    auto back = xmpprig::ParseExtension<PresenceAdditions>(Written(away));
    // Checked first because the following lines dereference the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind(), Kind::Away);
    EXPECT_EQ(back->idleSince(), kSince);
    EXPECT_EQ(back->nick(), "Me");
    EXPECT_EQ(xmpprig::ParseExtension<PresenceAdditions>(Written(invisible))->kind(), Kind::Invisible);
}

TEST(PresenceAdditions, AReceivedInvisiblePresenceReachesTheHandlers) {
    xmpprig::OfflineHarness harness;
    XMPP::ExtensionRegistry registry(harness.client());
    // Without the registered prototype, findExtension below would return null and the recorded
    // nick would be "(none)".
    XMPP::RegisterReceivedExtensions(registry);
    std::vector<std::pair<Kind, std::string>> seen;
    harness.OnPresence([&](const gloox::Presence& p) {
        // The pointer belongs to the presence and is good only during the callback, so the nick is
        // copied. An expected "" thus means that the extension was there but held no nick.
        const auto* more = p.findExtension<PresenceAdditions>(XMPP::kExtPresenceAdditions);
        seen.emplace_back(XMPP::KindOf(p), more ? more->nick() : "(none)");
    });
    harness.Feed("<presence from='bob@zumi.test/pc' type='invisible'/>");
    // The nick element has no namespace of its own and is read all the same.
    harness.Feed("<presence from='bob@zumi.test/pc'><show>dnd</show><nick>Bob</nick></presence>");
    EXPECT_EQ(seen, (std::vector<std::pair<Kind, std::string>>{{Kind::Invisible, ""}, {Kind::Dnd, "Bob"}}));
}

// Keeps one OwnPresence on an offline client and records each kind reported as not applied.
class OwnPresenceOffline : public ::testing::Test {
protected:
    // Sends invisible and returns the id it went out with ("" when nothing was sent).
    std::string SendInvisible() {
        const bool sent = own.Send(Kind::Invisible);
        auto tags = harness.TakeSentTags();
        // The return value of Send has to agree with what was really written, for the refused case
        // as well as the sent one.
        EXPECT_EQ(sent, !tags.empty());
        if (tags.empty()) return {};
        EXPECT_EQ(tags[0]->findAttribute("type"), "invisible");
        return tags[0]->findAttribute("id");
    }

    xmpprig::OfflineHarness harness;
    std::vector<Kind> notApplied;
    // Declared after the list its callback writes to, so the list exists before it and outlives
    // it.
    OwnPresence own{harness.client(), [this](Kind k) { notApplied.push_back(k); }};
};

TEST_F(OwnPresenceOffline, InvisibleIsSentWithoutAnyAnnouncedFeature) {
    OwnPresence::SuppressInitialPresence(harness.client());
    EXPECT_EQ(harness.client().presence().subtype(), gloox::Presence::Unavailable);
    // Left in place, that unavailable presence would be the first tag in SendInvisible and fail
    // its type check.
    harness.TakeSent();  // the harness counts as connected: gloox sent it at once

    // No feature of the server decides: the presence goes out, every time until refused.
    EXPECT_TRUE(own.InvisibleOffered());
    // Two sends in a row show that sending alone does not use up the offer.
    EXPECT_NE(SendInvisible(), "");
    EXPECT_NE(SendInvisible(), "");

    // The other kinds go out as they are; a probe or an error is no own presence.
    EXPECT_TRUE(own.Send(Kind::Dnd, "busy"));
    auto dnd = harness.TakeSentTags();
    ASSERT_EQ(dnd.size(), 1u);
    ASSERT_TRUE(dnd[0]->findChild("show"));
    EXPECT_EQ(dnd[0]->findChild("show")->cdata(), "dnd");
    // The id is set for other kinds too, not only for invisible.
    EXPECT_FALSE(dnd[0]->findAttribute("id").empty());
    EXPECT_FALSE(own.Send(Kind::Probe));
    EXPECT_FALSE(own.Send(Kind::Error));
    EXPECT_TRUE(harness.TakeSent().empty());
    // A kind that Send turns down is reported by the return value alone; the callback is not used
    // for it.
    EXPECT_TRUE(notApplied.empty());
}

// Answers an invisible presence with an error from various senders and checks that only a refusal
// by the server or the own account takes effect, and that it lasts.
TEST_F(OwnPresenceOffline, TheServersRefusalReportsInvisibleAsNotApplied) {
    struct Sender {
        std::string from;  // "" for none
        bool counts;
    };
    // No sender, the server's own domain and the account with or without a resource count. Another
    // user does not, nor does conference.zumi.test, although it lies below the server's domain.
    const std::vector<Sender> senders = {
        {"", true},
        {"zumi.test", true},
        {"me@zumi.test", true},
        {"me@zumi.test/other", true},
        {"bob@zumi.test/pc", false},
        {"conference.zumi.test", false},
    };
    for (const auto& s : senders) {
        SCOPED_TRACE(s.from);
        notApplied.clear();
        harness.TakeSent();
        // A refusal is remembered by the object, so each row needs a new one. The fixture's own
        // object has sent nothing yet, so it has no id that could match and the list gets one
        // entry at most.
        OwnPresence fresh{harness.client(), [this](Kind k) { notApplied.push_back(k); }};
        ASSERT_TRUE(fresh.Send(Kind::Invisible));
        auto sent = harness.TakeSentTags();
        ASSERT_EQ(sent.size(), 1u);
        // The error must repeat this id, as it is what ties a refusal to the presence that was
        // sent.
        const std::string id = sent[0]->findAttribute("id");
        const std::string from = s.from.empty() ? "" : " from='" + s.from + "'";
        harness.Feed("<presence type='error' id='" + id + "'" + from +
                     "><error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                     "</presence>");
        // The callback gets the refused kind once, and nothing at all for a sender that does not
        // count.
        EXPECT_EQ(notApplied, s.counts ? std::vector<Kind>{Kind::Invisible} : std::vector<Kind>{});
        EXPECT_EQ(fresh.InvisibleOffered(), !s.counts);
        // Once refused, invisibility is not sent again on this connection.
        EXPECT_EQ(fresh.Send(Kind::Invisible), !s.counts);
        // Confirms the return value on the wire: after a valid refusal nothing is written, while
        // an ignored one leaves the second presence going out as usual.
        EXPECT_EQ(harness.TakeSentTags().size(), s.counts ? 0u : 1u);
    }
    // An error for another presence id reports nothing.
    notApplied.clear();
    // Makes sure a presence is really waiting for an answer, so that the wrong id alone explains
    // why the error below has no effect.
    ASSERT_NE(SendInvisible(), "");
    harness.Feed("<presence type='error' id='other'><error type='modify'><bad-request "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
    EXPECT_TRUE(notApplied.empty());
    EXPECT_TRUE(own.InvisibleOffered());
}

}  // namespace
