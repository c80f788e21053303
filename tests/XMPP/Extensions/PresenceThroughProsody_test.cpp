// Presence additions between real clients through Prosody's MUC, and invisibility on a
// server that does not take it.
#include <gloox/presence.h>
#include <gloox/presencehandler.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/OwnPresence.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using XMPP::PresenceKind;
using xmpprig::ProsodyServer;
using xmpprig::XmppTestClient;

// What the presences from the room carried, one line each.
struct RoomPresences : gloox::PresenceHandler {
    // Both this handler and Lines() take the lock, so the test can read the lines while presences
    // are still coming in.
    void handlePresence(const gloox::Presence& p) override {
        const auto* more = p.findExtension<XMPP::PresenceAdditions>(XMPP::kExtPresenceAdditions);
        // Presences without the additions, and those from a server other than the room's, such as
        // one from alice's own account at localhost, leave no line. That keeps the last line in
        // the test on a room occupant.
        if (!more || p.from().server() != "conference.localhost") return;
        std::lock_guard g(lock);
        lines.push_back(p.from().resource() + " kind=" + std::to_string(static_cast<int>(more->kind())) +
                        " idle=" + more->idleSince() + " nick=" + more->nick() + " version=" +
                        more->componentVersion() + " octo=" + std::to_string(more->octoState()) +
                        " bridges=" + std::to_string(more->bridgeCount()) + " software=" +
                        (more->software() ? more->software()->name + "|" + more->software()->version + "|" +
                                                more->software()->os
                                          : std::string("none")));
    }
    // Returns a copy made under the lock, so the caller can go through it while the handler
    // appends further lines.
    std::vector<std::string> Lines() {
        std::lock_guard g(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST(PresenceThroughProsody, TheMucCarriesTheAdditionsAndInvisibleIsNotApplied) {
    // With muc_room_locking off a new room is open at once; otherwise Prosody would hold it locked
    // until its creator had configured it, and bob could not join.
    ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}},
                          .components = {"Component \"conference.localhost\" \"muc\"", "  muc_room_locking = false"}});
    // The clients stand before the handler, the registry and the OwnPresence, which are therefore
    // destroyed first, while the client they use still exists.
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob");
    RoomPresences presences;
    std::mutex lock;
    std::vector<PresenceKind> notApplied;
    std::unique_ptr<XMPP::ExtensionRegistry> registry;
    std::unique_ptr<XMPP::OwnPresence> own;
    aliceClient.WithClient([&](gloox::Client& c) {
        registry = std::make_unique<XMPP::ExtensionRegistry>(c);
        // The extensions are registered before alice joins, because findExtension finds only what
        // was attached while the stanza was read.
        XMPP::RegisterReceivedExtensions(*registry);
        c.registerPresenceHandler(&presences);
        own = std::make_unique<XMPP::OwnPresence>(c, [&](PresenceKind k) {
            std::lock_guard g(lock);
            notApplied.push_back(k);
        });
    });

    const std::string muc = "<x xmlns='http://jabber.org/protocol/muc'/>";
    aliceClient.SendXml("<presence to='team@conference.localhost/alice'>" + muc + "</presence>");
    // The room sends alice her own presence once she is in. Waiting for it puts bob's presence
    // after hers, so the last recorded line is his.
    ASSERT_TRUE(aliceClient.WaitFor([](const gloox::Tag& t) {
        return t.name() == "presence" && t.findAttribute("from") == "team@conference.localhost/alice";
    }));
    bobClient.SendXml("<presence to='team@conference.localhost/bob'>" + muc +
                      "<show>away</show><idle xmlns='urn:xmpp:idle:1' since='2026-03-01T10:00:00Z'/>"
                      "<nick xmlns='http://jabber.org/protocol/nick'>Bobby</nick>"
                      "<versions xmlns='http://jitsi.org/jitmeet'><component name='focus'>1.0.1077</component>"
                      "</versions><conference-properties xmlns='http://jitsi.org/protocol/focus'>"
                      "<property key='octo-enabled' value='true'/><property key='bridge-count' value='2'/>"
                      "</conference-properties><query xmlns='jabber:iq:version'><name>Zumi</name>"
                      "<version>5.2</version><os>Debian 12</os></query></presence>");
    ASSERT_TRUE(aliceClient.WaitFor([](const gloox::Tag& t) {
        return t.name() == "presence" && t.findAttribute("from") == "team@conference.localhost/bob";
    }));
    const auto lines = presences.Lines();
    ASSERT_FALSE(lines.empty());
    // The room names the sender by nickname, so the line starts with the resource bob. The away
    // show reads as kind 2 and octo-enabled='true' as 1; version comes from the component element,
    // apart from the software version 5.2 in the query.
    EXPECT_EQ(lines.back(),
              "bob kind=2 idle=2026-03-01T10:00:00Z nick=Bobby version=1.0.1077 octo=1 bridges=2 "
              "software=Zumi|5.2|Debian 12");

    // Prosody announces nothing of invisibility: the presence is sent, draws bad-request and
    // is reported as not applied; it is not sent again on this connection.
    EXPECT_TRUE(own->InvisibleOffered());
    // A true result means that the presence went out, not that the server took it: the refusal
    // comes back later as a presence of type error.
    ASSERT_TRUE(aliceClient.WithClient([&](gloox::Client&) { return own->Send(PresenceKind::Invisible); }));
    auto refused = aliceClient.WaitFor([](const gloox::Tag& t) {
        return t.name() == "presence" && t.findAttribute("type") == "error";
    });
    ASSERT_TRUE(refused);
    const gloox::Tag* error = refused->findChild("error");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->findChild("bad-request"));
    {
        std::lock_guard g(lock);
        // One refused presence gives one report, carrying the kind that was asked for.
        EXPECT_EQ(notApplied, std::vector<PresenceKind>{PresenceKind::Invisible});
    }
    // The refusal withdraws the offer, so the second Send returns false.
    EXPECT_FALSE(own->InvisibleOffered());
    EXPECT_FALSE(aliceClient.WithClient([&](gloox::Client&) { return own->Send(PresenceKind::Invisible); }));

    aliceClient.WithClient([&](gloox::Client& c) {
        // The handler is a local that is destroyed before the client, so it has to be taken off
        // while the client still exists. The OwnPresence, which was given the same client, goes in
        // the same step.
        c.removePresenceHandler(&presences);
        own.reset();
    });
}

}  // namespace
