// The real zumi program hears the pins of its chats: signed in to a local Prosody with a PubSub
// service, it finds the service, and a pin that the chat partner publishes (then retracts) on
// the chat's node reaches the session's pin queries and the event worker. A chat read on another
// of the account's clients makes it ask the server for that chat's unread count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "process/PinService.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

const std::string kService = "pubsub.localhost";
// The node both parties name: their account names, escaped, the smaller first.
const std::string kNode = "/user_pins/alice&amp;bob";

std::string PublishPin(const std::string& id, const std::string& item) {
    return "<iq type='set' id='" + id + "' to='" + kService +
           "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + kNode + "'><item id='" + item +
           "'><pin xmlns='urn:x-zumi:pins:0' pin-id='" + item + "' msg-id='" + item +
           "' pinned-by='bob' msg-sender='bob' msg-type='text' msg-preview='lunch?'/></item></publish></pubsub></iq>";
}

TEST(ZumiPins, PinsOfThePartnerAndReadsOnAnotherClientReachTheSignedInClient) {
    // Prosody lets only admins make nodes: bob stands for the service's rule that the parties
    // of a chat may pin in it.
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-7"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons"},
                                    .globalConfig = {"admins = { \"bob@localhost\" }"},
                                    .components = {"Component \"" + kService + "\" \"pubsub\"",
                                                   "  expose_publisher = true", "  autocreate_on_publish = true"}});
    xmpprig::XmppTestClient bob(prosody, "bob");
    bob.SendXml(PublishPin("p0", "m-first"));
    ASSERT_TRUE(PinAnswerAccepted(bob, "p0")) << prosody.Log();
    ASSERT_TRUE(SubscribeAccountToPins(prosody, "alice", kService, kNode)) << prosody.Log();

    // The service's notifications to the account reach only the clients the server holds
    // available: another of alice's clients sees zumi's presence once the server has taken it
    // (zumi's own log says only that it is about to send it).
    xmpprig::XmppTestClient watch(prosody, "alice", "watch");
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), service.Environment(6));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: PubSub service host discovered: " + kService)) << ReadLog(home.Log()) << zumi.Stderr();
    ASSERT_TRUE(watch.WaitFor(
        [](const gloox::Tag& t) {
            const std::string from = t.findAttribute("from");
            return t.name() == "presence" && !t.hasAttribute("type") && from.rfind("alice@localhost/", 0) == 0 &&
                   from != "alice@localhost/watch";
        },
        std::chrono::seconds(60)))
        << ReadLog(home.Log()) << zumi.Stderr();

    bob.SendXml(PublishPin("p1", "m-lunch"));
    ASSERT_TRUE(PinAnswerAccepted(bob, "p1"));
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: message m-lunch pinned by bob in the chat with "))
        << ReadLog(home.Log()) << prosody.Log();
    bob.SendXml("<iq type='set' id='r1' to='" + kService +
                "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><retract node='" + kNode +
                "' notify='true'><item id='m-lunch'/></retract></pubsub></iq>");
    ASSERT_TRUE(PinAnswerAccepted(bob, "r1"));
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: message m-lunch unpinned in the chat with ")) << ReadLog(home.Log()) << zumi.Stderr();

    // Read on the tablet: the copies of its read markers make zumi ask for the chat's count.
    xmpprig::XmppTestClient tablet(prosody, "alice", "tablet");
    for (const char* id : {"m-1", "m-2", "m-3"})
        tablet.SendXml(std::string("<message type='chat' to='bob@localhost'><displayed "
                                   "xmlns='urn:xmpp:chat-markers:0' id='") + id + "'/></message>");
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: Sending unread count request with type: 4")) << ReadLog(home.Log()) << zumi.Stderr();

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
