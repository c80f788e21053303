/*
 * Gives the routing tests a known identity and a receiver that turns the hub's signals into rows
 * they can compare. A signal emitted on another thread is queued for the thread that owns the
 * pane, so it is recorded only once that thread processes its events; Take and Count do this
 * before they look. Take empties the record and Count leaves it. A signal that is not connected
 * here leaves no trace, so an empty record speaks for the connected ones only.
 */
#pragma once
// A stand-in chats pane on the test's main thread: it attaches to the hub, connects the
// signals the routing tests look at and records each delivery as "<signal>" plus the argument
// that tells the rows apart.
#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/QtGUI/QtTestApplication.h"

// One delivery in a form that fits signals of different shapes. The constructor is not explicit
// and has defaults, so a bare {"clearAllStatus"} makes a full entry with a null UID, empty text
// and no flags.
struct RoutedSignal {
    RoutedSignal(std::string n, UIDBare w = UIDBare(), std::string t = std::string(), bool c = false, size_t m = 0)
        : name(std::move(n)), who(w), text(std::move(t)), carbon(c), mentions(m) {}
    std::string name;
    UIDBare who;
    std::string text;  // message text, URL, file name or room name
    bool carbon = false;  // the carbon flag, or the initial-list flag of a room list
    size_t mentions = 0;
    UIDBare sender;  // a room message's sender
};

class RecordingPane : public QObject {
public:
    // The pane is the context object of each connection, so the lambdas run on its thread and the
    // connections end with it. The unnamed lambda parameters are arguments the tests do not
    // compare.
    RecordingPane() {
        ChatsHub& hub = ChatsHub::Instance();
        connect(&hub, &ChatsHub::messageReceived, this,
                [this](UIDBare u, std::string m, std::string, QDateTime, bool carbon, bool, int, QDateTime,
                       XMPP::MessageExtensionStylingData s) {
                    Add({"messageReceived", u, m, carbon, s.mentions.size()});
                });
        connect(&hub, &ChatsHub::systemmessageReceived, this,
                [this](UIDBare u, std::string m, std::string) { Add({"systemmessageReceived", u, m}); });
        connect(&hub, &ChatsHub::imageReceived, this,
                [this](UIDBare u, std::string url, std::string, QDateTime, bool carbon) {
                    Add({"imageReceived", u, url, carbon});
                });
        connect(&hub, &ChatsHub::fileReceived, this,
                [this](UIDBare u, FileMessageData f, std::string, QDateTime, bool carbon) {
                    // Of the file's data just the name is kept; its address, type and size are not
                    // recorded.
                    Add({"fileReceived", u, f.fileName, carbon});
                });
        connect(&hub, &ChatsHub::groupChatReceived, this,
                [this](UIDBare g, UIDBare from, std::string m, std::string, QDateTime) {
                    RoutedSignal r("groupChatReceived", g, m);
                    // The constructor has no parameter for the sender, so it is set afterwards.
                    // This is the one signal that records it; for the other group signals sender
                    // stays null.
                    r.sender = from;
                    Add(r);
                });
        connect(&hub, &ChatsHub::groupChatReceivedWithStyling, this,
                [this](UIDBare g, UIDBare, std::string m, std::string, QDateTime, XMPP::MessageExtensionStylingData s) {
                    Add({"groupChatReceivedWithStyling", g, m, false, s.mentions.size()});
                });
        connect(&hub, &ChatsHub::onReceiveGroupImage, this,
                [this](UIDBare g, UIDBare, std::string url, std::string, QDateTime) {
                    Add({"onReceiveGroupImage", g, url});
                });
        connect(&hub, &ChatsHub::onReceiveGroupFile, this,
                [this](UIDBare g, UIDBare, FileMessageData f, std::string, QDateTime) {
                    Add({"onReceiveGroupFile", g, f.fileName});
                });
        connect(&hub, &ChatsHub::OnReceiveGroupChatInvite, this,
                [this](UIDBare g, std::string room, std::string from) {
                    Add({"OnReceiveGroupChatInvite", g, room + "/" + from});
                });
        connect(&hub, &ChatsHub::updateGroupChatInfo, this,
                [this](UIDBare g, uiGroupChatInfo_t info) { Add({"updateGroupChatInfo", g, info.roomName}); });
        connect(&hub, &ChatsHub::updateGroupChatList, this, [this](std::set<UIDBare> rooms, bool initial) {
            // A list of rooms is reduced to its size, so two different lists of equal length look
            // the same here.
            Add({"updateGroupChatList", UIDBare(), std::to_string(rooms.size()), initial});
        });
        connect(&hub, &ChatsHub::ReloadRecentChatList, this, [this] { Add({"ReloadRecentChatList"}); });
        connect(&hub, &ChatsHub::ResyncGroupChat, this, [this](UIDBare g) { Add({"ResyncGroupChat", g}); });
        connect(&hub, &ChatsHub::statusChanged, this,
                [this](UIDBare u, int status) { Add({"statusChanged", u, std::to_string(status)}); });
        connect(&hub, &ChatsHub::displaynameChanged, this,
                [this](UIDBare u, std::string name) { Add({"displaynameChanged", u, name}); });
        connect(&hub, &ChatsHub::clearAllStatus, this, [this] { Add({"clearAllStatus"}); });
        connect(&hub, &ChatsHub::OnReceiveAddContactRequest, this, [this](UIDBare user, std::string message) {
            Add({"OnReceiveAddContactRequest", user, message});
        });
        // Comes last, so the connections are complete before the hub counts this pane as present.
        hub.AttachPane(this);
    }

    // Events are processed before the lock is taken, here and in Count: a delivery calls Add,
    // which locks the same mutex, and holding it meanwhile would block for good. A second call
    // returns just what arrived since the first.
    std::vector<RoutedSignal> Take() {
        QCoreApplication::processEvents();
        std::lock_guard<std::mutex> g(lock_);
        std::vector<RoutedSignal> out;
        out.swap(seen_);
        return out;
    }
    size_t Count(const std::string& name) {
        QCoreApplication::processEvents();
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        // The comparison is a bool and adds 1 for each match.
        for (const auto& s : seen_) n += s.name == name;
        return n;
    }

private:
    void Add(RoutedSignal s) {
        std::lock_guard<std::mutex> g(lock_);
        seen_.push_back(std::move(s));
    }
    std::mutex lock_;
    std::vector<RoutedSignal> seen_;
};

// Sets the domain and the user's own UID before each test, since both are process-wide. A derived
// fixture that overrides SetUp or TearDown has to call these versions.
class ChatRoutingTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("example.com");
        UID::SetMyself(UID("me", "example.com", "desk"));
        bob = UIDBare("bob", "example.com");
    }
    // Resets the own UID to a null one so that it does not carry over to the next test.
    void TearDown() override { UID::SetMyself(UID()); }
    UIDBare bob;
};
