#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <set>

#include "NotificationTestSupport.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/ToastArgument.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUILockGate.h"
#include "Windows/main/NotificationActivation.h"
#include "Windows/main/NotificationPopUp.h"

using namespace std::chrono_literals;
using zumi_test::WaitUntil;

namespace {

using NotificationServerRoad = NotificationFixture;

TEST_F(NotificationServerRoad, NotifyCarriesTheRecordWithEscapedBodyActionsAndHints) {
    Start(Server::Answers);
    notificationUIItemInfo_t info = Record("Anna", 2);
    info.text = "<b>Anna</b> & co\nsecond line";
    info.imagePath = "/tmp/zumi picture.png";
    info.silent = true;
    info.duration = 3;
    const std::string id = service_->AddNotificationUI(info);
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$")
                    .match(QString::fromStdString(id))
                    .hasMatch())
        << id;
    ASSERT_TRUE(WaitUntil([&] { return server_->Calls().size() == 1; }));
    const zumi_test::NotifyCall call = server_->Calls()[0];
    EXPECT_EQ(call.app, "Zumi");
    EXPECT_EQ(call.summary, "Anna");
    EXPECT_EQ(call.body, "&lt;b&gt;Anna&lt;/b&gt; &amp; co\nsecond line");
    ASSERT_EQ(call.actions.size(), 6) << call.actions.join("|").toStdString();
    EXPECT_EQ(call.actions[0], "default");
    EXPECT_EQ(call.actions[1], "");
    EXPECT_EQ(call.actions[3], "Anna button 0");
    EXPECT_EQ(call.actions[5], "Anna button 1");
    // Each button's key is its list in the encrypted form, which names the notification; two
    // buttons whose lists read alike still have keys of their own.
    EXPECT_NE(call.actions[2], call.actions[4]);
    for (int key : {2, 4}) {
        const CNotificationActionList list =
            CNotificationActionList::Parse(zplat::DecryptToastArgument(call.actions[key].toStdString()));
        EXPECT_EQ(list.notificationId, id) << key;
    }
    EXPECT_EQ(call.hints.value("image-path").toString(), "file:///tmp/zumi%20picture.png");
    EXPECT_EQ(call.hints.value("urgency").toUInt(), 1u);
    EXPECT_TRUE(call.hints.value("suppress-sound").toBool());
    EXPECT_EQ(call.timeout, 3000);

    // How long it stays follows the duration; a record without title is one line.
    struct Case {
        int duration;
        uint urgency;
        int timeout;
    };
    for (const Case& c : {Case{-1, 2, 0}, Case{6, 1, 6000}}) {
        notificationUIItemInfo_t plain;
        plain.text = "only text";
        plain.imagePath = "/tmp/unused.png";
        plain.duration = c.duration;
        const size_t before = server_->Calls().size();
        service_->AddNotificationUI(plain);
        ASSERT_TRUE(WaitUntil([&] { return server_->Calls().size() == before + 1; }));
        const zumi_test::NotifyCall p = server_->Calls().back();
        EXPECT_EQ(p.summary, "only text");
        EXPECT_EQ(p.body, "");
        EXPECT_FALSE(p.hints.contains("image-path")) << "a picture needs a title";
        EXPECT_FALSE(p.hints.contains("suppress-sound"));
        EXPECT_EQ(p.actions, (QStringList{"default", ""}));
        EXPECT_EQ(p.hints.value("urgency").toUInt(), c.urgency) << c.duration;
        EXPECT_EQ(p.timeout, c.timeout) << c.duration;
    }
}

TEST_F(NotificationServerRoad, EachClickRunsItsOwnNotificationsListAndClosedEntriesGo) {
    Start(Server::Answers);
    const std::string first = service_->AddNotificationUI(Record("first", 1));
    const std::string second = service_->AddNotificationUI(Record("second", 1));
    ASSERT_TRUE(WaitUntil([&] { return server_->Calls().size() == 2; }));
    const uint firstServerId = server_->Calls()[0].id;
    const uint secondServerId = server_->Calls()[1].id;

    // Another program's notification, and the same signal from a sender that does not own
    // the server's name: neither runs anything.
    server_->InvokeAction(host_->Connection(), 999, "b0");
    zumi_test::DBusTestHost stranger(bus_->address());
    server_->InvokeAction(stranger.Connection(), secondServerId, "b0");
    // A round trip: the bus has passed the stranger's signal on before the real one.
    stranger.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");

    server_->InvokeAction(host_->Connection(), firstServerId, "b0");
    ASSERT_TRUE(WaitUntil([&] { return !log_->Runs().empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return server_->CloseCalls().size() == 1; }));
    EXPECT_EQ(log_->Runs(), (std::vector<std::string>{"first.b0@" + first}));
    EXPECT_EQ(server_->CloseCalls(), (std::vector<uint>{firstServerId}));

    bool held = true;
    server_->EmitClosed(host_->Connection(), secondServerId, 2);
    ASSERT_TRUE(WaitUntil([&] {
        OnQt([&] { held = service_->Holds(second); });
        return !held;
    }));
    OnQt([&] { EXPECT_FALSE(service_->Holds(first)); });
}

TEST_F(NotificationServerRoad, ARefusedNotificationFallsBackToThePopupUnderItsId) {
    Start(Server::Answers);
    server_->SetRefusing(true);
    const std::string id = service_->AddNotificationUI(Record("refused"));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitUntil([&] { return server_->Calls().size() == 1; }));
    OnQt([&] {
        NotificationPopUp* popup = service_->Popup(id);
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->Info().notificationId, id);
    });
}

TEST_F(NotificationServerRoad, HeldNotificationsAreSentOnceAfterTheRelease) {
    Start(Server::Answers);
    service_->hold = true;
    const std::string id = service_->AddNotificationUI(Record("held"));
    OnQt([&] {
        EXPECT_TRUE(service_->Holds(id));
        service_->RefreshNotifications();
    });
    EXPECT_TRUE(server_->Calls().empty());
    service_->hold = false;
    OnQt([&] {
        service_->RefreshNotifications();
        service_->RefreshNotifications();
    });
    EXPECT_EQ(server_->Calls().size(), 1u);
}

TEST_F(NotificationServerRoad, ButtonsTheServerCannotReportShowInThePopup) {
    Start(Server::WithoutActions);
    const std::string withButtons = service_->AddNotificationUI(Record("buttons", 1));
    notificationUIItemInfo_t plain;
    plain.title = "plain";
    service_->AddNotificationUI(plain);
    ASSERT_TRUE(WaitUntil([&] { return server_->Calls().size() == 1; }));
    EXPECT_EQ(server_->Calls()[0].summary, "plain");
    OnQt([&] { EXPECT_NE(service_->Popup(withButtons), nullptr); });
}

TEST_F(NotificationServerRoad, WithoutAServerEveryRecordIsAPopupNumberedFromZero) {
    Start(Server::None);
    EXPECT_FALSE(service_->ToastMode());
    EXPECT_EQ(service_->AddNotificationUI(Record("a")), "zumi0");
    EXPECT_EQ(service_->AddNotificationUI(Record("b")), "zumi1");
    OnQt([&] {
        ASSERT_NE(service_->Popup("zumi1"), nullptr);
        EXPECT_TRUE(service_->Popup("zumi1")->isVisible());
    });
    // Updates and removals of unknown ids are ignored; a removal closes the popup.
    service_->UpdateNotificationUI("zumi99", Record("c"));
    service_->RemoveNotificationUI("zumi99");
    service_->RemoveNotificationUI("zumi0");
    OnQt([] {});
    OnQt([&] {
        EXPECT_FALSE(service_->Holds("zumi0"));
        EXPECT_TRUE(service_->Holds("zumi1"));
    });
}

TEST_F(NotificationServerRoad, AnExpiredNotificationIsTakenAwayAndForgotten) {
    Start(Server::Answers);
    notificationUIItemInfo_t info = Record("expiring");
    info.expiration = 1;
    const std::string id = service_->AddNotificationUI(info);
    ASSERT_TRUE(WaitUntil([&] { return server_->CloseCalls().size() == 1; }, 10s));
    bool held = true;
    ASSERT_TRUE(WaitUntil([&] {
        OnQt([&] { held = service_->Holds(id); });
        return !held;
    }));
}

// A burst of one key is one notice that counts them, on the server (one id, replaced in
// place) and as a popup (one window); another key beside it is a notice of its own; once the
// notice is gone, the next of its key starts again at one.
class MergedNotifications : public NotificationFixture {
protected:
    notificationUIItemInfo_t Missed(const std::string& who) {
        notificationUIItemInfo_t info = Record(who, 1);
        info.text = "Missed call";
        info.mergeKey = "missed-call:" + who;
        info.countedText = "%1% missed calls";
        return info;
    }
    // 30 of mallory, then bob's: the ids given, mallory's first.
    std::pair<std::string, std::string> Burst() {
        std::set<std::string> ids;
        for (int i = 0; i < 30; ++i) ids.insert(service_->AddNotificationUI(Missed("mallory")));
        const std::string control = service_->AddNotificationUI(Missed("bob"));
        EXPECT_EQ(ids.size(), 1u);
        EXPECT_NE(*ids.begin(), control);
        OnQt([] {});
        return {*ids.begin(), control};
    }
    void ExpectAfreshOneOnceGone(const std::string& id) {
        service_->RemoveNotificationUI(id);
        OnQt([] {});
        const std::string again = service_->AddNotificationUI(Missed("mallory"));
        EXPECT_NE(again, id);
        OnQt([] {});
        OnQt([&] { EXPECT_TRUE(service_->Holds(again)); });
    }
};

TEST_F(MergedNotifications, OnTheServerABurstOfOneKeyIsOneNoticeWithItsCount) {
    Start(Server::Answers);
    const std::string id = Burst().first;
    ASSERT_TRUE(WaitUntil([&] { return !server_->Calls().empty() && server_->Calls().back().summary == "bob"; }));
    const std::vector<zumi_test::NotifyCall> calls = server_->Calls();
    std::set<uint> shown;
    std::string last;
    for (const auto& call : calls)
        if (call.summary == "mallory") {
            shown.insert(call.replaces ? call.replaces : call.id);
            last = call.body.toStdString();
        }
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(last, "30 missed calls");
    EXPECT_EQ(calls.back().body.toStdString(), "Missed call");
    ExpectAfreshOneOnceGone(id);
}

TEST_F(MergedNotifications, AsPopupsABurstOfOneKeyIsOneWindowWithItsCount) {
    Start(Server::None);
    const auto burst = Burst();
    const std::string id = burst.first, control = burst.second;
    OnQt([&] {
        ASSERT_NE(service_->Popup(id), nullptr);
        EXPECT_EQ(service_->Popup(id)->Info().text, "30 missed calls");
        ASSERT_NE(service_->Popup(control), nullptr);
        EXPECT_EQ(service_->Popup(control)->Info().text, "Missed call");
        EXPECT_EQ(service_->StackedPopups().size(), 2u);
    });
    ExpectAfreshOneOnceGone(id);
}

// Popups beyond the screen's room wait hidden; one that closes makes room for the next.
TEST_F(NotificationServerRoad, OnlyThePopupsTheScreenHasRoomForShow) {
    Start(Server::None);
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i) ids.push_back(service_->AddNotificationUI(Record("p" + std::to_string(i), 1)));
    OnQt([] {});
    int shownBefore = 0;
    OnQt([&] {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        for (const std::string& id : ids) {
            NotificationPopUp* popup = service_->Popup(id);
            ASSERT_NE(popup, nullptr);
            if (!popup->isVisible()) continue;
            ++shownBefore;
            EXPECT_TRUE(area.contains(popup->geometry())) << id;
        }
        EXPECT_GT(shownBefore, 0);
        EXPECT_LT(shownBefore, 60);
        EXPECT_TRUE(service_->Popup(ids.front())->isVisible());
        EXPECT_FALSE(service_->Popup(ids.back())->isVisible());
    });
    service_->RemoveNotificationUI(ids.front());
    ASSERT_TRUE(WaitUntil([&] {
        bool next = false;
        OnQt([&] { next = service_->Popup(ids[static_cast<size_t>(shownBefore)])->isVisible(); });
        return next;
    }));
}

// The desktop keeps a notification after the client that raised it has ended: the next run
// reads a button's list from its key and the body click from the store, keeps both for the
// sign-in of their account, and leaves another program's notification and forged keys alone.
TEST_F(NotificationServerRoad, AClickOnANotificationOfAnEarlierRunWaitsForItsAccountThenRuns) {
    zumi_test::TempFolder folder("zumi-earlier-run");
    SetNotificationStoreForTesting(folder.path() + "/notifications.json");
    zplat::SetToastKeyFileForTesting(folder.path() + "/toast-argument.key");
    ZumiRuntimeSettings::Instance().userName = "alice";
    std::mutex lock;
    std::vector<std::string> opened;
    NotificationActionHooks saved = NotificationActionHooks::Get();
    NotificationActionHooks recording;
    recording.run = [&](const Json::Value& action, const std::string&) {
        std::lock_guard<std::mutex> g(lock);
        opened.push_back(action["url"].asString());
    };
    NotificationActionHooks::Set(recording);
    const auto Opened = [&] {
        std::lock_guard<std::mutex> g(lock);
        return opened;
    };
    ClearPendingActivations();

    Start(Server::Answers);
    notificationUIItemInfo_t info;
    info.title = "Missed call";
    info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("call_history"));
    notificationUIButton_t button;
    button.label = "Chat";
    button.actions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("chat/user/bob"));
    info.buttons.push_back(button);
    service_->AddNotificationUI(info);
    info.clickActions->actions[0] = std::make_shared<CNotificationGoToUIAction>("clinic");
    service_->AddNotificationUI(info);
    ASSERT_TRUE(WaitUntil([&] { return server_->Calls().size() == 2; }));
    const zumi_test::NotifyCall shown = server_->Calls()[0];
    const zumi_test::NotifyCall other = server_->Calls()[1];
    ASSERT_EQ(shown.actions.size(), 4);
    // The client ends; a new run starts on the same desktop.
    service_->StopService();
    service_.reset();
    NotificationUIService::StartService();
    service_ = NotificationUIService::Instance();
    ASSERT_TRUE(service_);

    // Another program's notification and a key this client never wrote: nothing.
    server_->InvokeAction(host_->Connection(), shown.id + 50, "default");
    server_->InvokeAction(host_->Connection(), shown.id + 51, "b0");
    server_->InvokeAction(host_->Connection(), shown.id, shown.actions[2]);
    server_->InvokeAction(host_->Connection(), other.id, "default");
    // Before the sign-in both clicks wait; the clicked notifications leave the desktop, and a
    // second click on one of them finds nothing.
    ASSERT_TRUE(WaitUntil([&] { return server_->CloseCalls().size() == 2; }));
    EXPECT_EQ(server_->CloseCalls(), (std::vector<uint>{shown.id, other.id}));
    server_->InvokeAction(host_->Connection(), other.id, "default");
    ASSERT_TRUE(WaitUntil([&] { return PendingActivationCount() == 2; })) << PendingActivationCount();
    EXPECT_TRUE(Opened().empty());
    // Another account signs in: they still wait; then alice.
    ZumiRuntimeSettings::Instance().userName = "bob";
    ProcessPendingActivations();
    EXPECT_TRUE(Opened().empty());
    EXPECT_EQ(PendingActivationCount(), 2u);
    // alice's session has not yet decided whether its PIN locks it: they wait for that, then
    // run in their order.
    zumiUI::SetLockUndecided(true);
    ZumiRuntimeSettings::Instance().userName = "alice";
    ProcessPendingActivations();
    EXPECT_EQ(PendingActivationCount(), 0u);
    EXPECT_TRUE(Opened().empty());
    zumiUI::SetLockUndecided(false);
    EXPECT_TRUE(WaitUntil([&] { return Opened().size() == 2; })) << Opened().size();
    EXPECT_EQ(Opened(), (std::vector<std::string>{"chat/user/bob", "clinic"}));

    NotificationActionHooks::Set(saved);
    SetNotificationStoreForTesting({});
    zplat::SetToastKeyFileForTesting({});
}

}  // namespace
