// The desktop-share request notices on each side, as the notification service receives them:
// one notice per participant and direction, the withdrawal and the answers replacing them with
// texts that leave by themselves, and late or unknown events changing nothing.
#include <gtest/gtest.h>

#include <gloox/jid.h>

#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/NotificationUI.h"
#include "Windows/AppShare/share_picker.h"
#include "Windows/main/DesktopSharingRequestUIService.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"

namespace {

// Runs the desktop-sharing request service against a recorder that stands in for the notification
// service, so each notice shown, replaced or removed can be compared. The fixture installs the
// recorder before it starts the service and stops the service before it takes the recorder out.
// The recorder's ids tie later updates and removals to the notice they concern. The last case
// enters through the registered XMPP hook and also depends on the process-wide record of shared
// windows.
class RecordingService : public INotificationUIService {
public:
    std::string AddNotificationUI(notificationUIItemInfo_t info) override {
        added.push_back(std::move(info));
        // The notice is already stored here, so the id is its index in the list: the first gets
        // "zumi0". Clearing the list starts the numbering again.
        return "zumi" + std::to_string(added.size() - 1);
    }
    void UpdateNotificationUI(const std::string& id, notificationUIItemInfo_t info) override {
        updated.emplace_back(id, std::move(info));
    }
    void RemoveNotificationUI(const std::string& id) override { removed.push_back(id); }
    std::vector<notificationUIItemInfo_t> added;
    std::vector<std::pair<std::string, notificationUIItemInfo_t>> updated;
    std::vector<std::string> removed;
};

// Puts a bar after each label, so one comparison fixes the number, order and wording of the
// buttons; a notice without buttons gives an empty string.
std::string Labels(const notificationUIItemInfo_t& info) {
    std::string labels;
    for (const auto& b : info.buttons) labels += b.label + "|";
    return labels;
}

class DesktopSharingRequests : public ::testing::Test {
protected:
    void SetUp() override {
        zumiUI::SetNotificationUIService(recording);
        DesktopSharingRequestUIService::StartService();
        service = DesktopSharingRequestUIService::Instance();
        ASSERT_TRUE(service);
    }
    void TearDown() override {
        service->StopService();
        zumiUI::SetNotificationUIService({});
    }
    std::shared_ptr<RecordingService> recording = std::make_shared<RecordingService>();
    std::shared_ptr<DesktopSharingRequestUIService> service;
    // The service is asked about this participant by the account name "bob", while the buttons'
    // actions must also carry the resource "pc-7".
    const UID bob{gloox::JID("bob@localhost/pc-7")};
    // How the texts name him (the address book's name, else his address).
    const std::string name = GetUserDisplayName(bob, false, bob.account_name());
};

TEST_F(DesktopSharingRequests, TheAskedSideGetsOneRequestWhichTheWithdrawalReplaces) {
    service->ShowRequestNotification(bob);
    service->ShowRequestNotification(bob);  // a second ask while the first shows
    ASSERT_EQ(recording->added.size(), 1u);
    // Refers into the vector, so it holds only until another notice is added; the cancellation
    // below goes to the separate list of updates and leaves it valid.
    const notificationUIItemInfo_t& asked = recording->added[0];
    EXPECT_NE(asked.text.find(name + " has requested that you share your desktop."), std::string::npos) << asked.text;
    EXPECT_EQ(Labels(asked), "Accept|Decline|");
    EXPECT_EQ(asked.kind, 2);
    EXPECT_EQ(asked.expiration, 300);
    EXPECT_TRUE(asked.clickActions->persistAfterClick);
    EXPECT_EQ(asked.buttons[0].actions->actions[0]->ToJson()["resource"].asString(), "pc-7");
    EXPECT_EQ(asked.buttons[1].actions->actions[0]->ToJson()["accept"].asString(), "false");

    service->OnRequestCancelled(bob);
    ASSERT_EQ(recording->updated.size(), 1u);
    // The text replaces the first notice under its own id instead of appearing as a second one.
    EXPECT_EQ(recording->updated[0].first, "zumi0");
    const notificationUIItemInfo_t& cancelled = recording->updated[0].second;
    EXPECT_EQ(cancelled.text, name + " has cancelled desktop sharing request.");
    EXPECT_TRUE(cancelled.buttons.empty());
    EXPECT_EQ(cancelled.duration, 5);
    EXPECT_TRUE(cancelled.showCloseButton);
    // Late: nothing more.
    service->OnRequestCancelled(bob);
    service->RemoveRequestNotification("bob");
    EXPECT_EQ(recording->updated.size(), 1u);
    EXPECT_TRUE(recording->removed.empty());
    // A new ask after it shows again.
    service->ShowRequestNotification(bob);
    // The count going from 1 to 2 shows that the cancellation cleared the pending request; were it
    // still held, this ask would be ignored like the second one above.
    EXPECT_EQ(recording->added.size(), 2u);
}

TEST_F(DesktopSharingRequests, TheAskerWaitsWithCancelUntilTheAnswer) {
    // An answer without a request of ours: nothing.
    service->OnResponse(bob, true);
    EXPECT_TRUE(recording->updated.empty());
    struct Case {
        bool accepted;
        const char* says;
    };
    for (const Case& c : {Case{true, " has accepted your desktop sharing request."},
                          Case{false, " has rejected your desktop sharing request."}}) {
        service->ShowWaitingNotification(bob);
        // Repeats the ask while the first still waits. It must add nothing, which the total of 2
        // after both passes confirms.
        service->ShowWaitingNotification(bob);
        ASSERT_FALSE(recording->added.empty());
        const notificationUIItemInfo_t& waiting = recording->added.back();
        EXPECT_EQ(waiting.text, "Waiting for " + name + " to accept desktop sharing request...");
        EXPECT_EQ(Labels(waiting), "Cancel|");
        // Cancel needs the full address with its resource, not just the account name by which the
        // notice is looked up.
        EXPECT_EQ(waiting.buttons[0].actions->actions[0]->ToJson()["jid"].asString(), "bob@localhost/pc-7");
        // Read before the answer arrives, because the answer makes the service forget the id, as
        // the empty result at the end of the pass shows.
        const std::string id = service->WaitingNotification("bob");
        service->OnResponse(bob, c.accepted);
        ASSERT_FALSE(recording->updated.empty());
        EXPECT_EQ(recording->updated.back().first, id);
        EXPECT_EQ(recording->updated.back().second.text, name + c.says);
        EXPECT_FALSE(recording->updated.back().second.clickActions->persistAfterClick);
        EXPECT_TRUE(service->WaitingNotification("bob").empty());
    }
    EXPECT_EQ(recording->added.size(), 2u);
    // Cancel's own removal.
    service->ShowWaitingNotification(bob);
    service->RemoveWaitingNotification("bob");
    // The two passes above took "zumi0" and "zumi1", so this third waiting notice is "zumi2". It
    // is removed outright, not replaced by a text.
    EXPECT_EQ(recording->removed, std::vector<std::string>{"zumi2"});
}

// An ask that arrives while the whole desktop already goes to the meeting shows nothing: what it
// asks for is there. Sharing only another window, or nothing, the same ask shows its notice.
TEST_F(DesktopSharingRequests, AnAskWhileTheDesktopIsSharedShowsNothing) {
    // Static, so the display server is started once and stays up for the rest of the process.
    static const zumi_test::PrivateXServer x = zumi_test::KeptForTheProcess<zumi_test::PrivateXServer>();
    ASSERT_FALSE(x.display().empty());
    zumi_test::EnvScope env;
    // Has to come before the desktop's handle is asked for, so that the handle belongs to the
    // private display.
    env.Set("DISPLAY", x.display());
    const uint64_t desktop = DesktopWindowHandle();
    ASSERT_NE(desktop, 0u) << "the desktop of this test's own display";
    const XMPP::DesktopShareHooks saved = XMPP::DesktopShareHooks::Get();
    // The hooks are process-wide; restoring them in a destructor also covers the early return of a
    // failed assertion.
    struct Restore {
        XMPP::DesktopShareHooks hooks;
        ~Restore() { XMPP::DesktopShareHooks::Set(hooks); }
    } restore{saved};
    RegisterDesktopSharingRequests();
    // Fetched after the registration, so the case calls the handler that was just installed and
    // not the saved one.
    const auto ask = XMPP::DesktopShareHooks::Get().onRequest;
    ASSERT_TRUE(ask);
    constexpr int kOtherWindow = 0x5a5a01;
    struct Case {
        const char* what;
        std::vector<int> shared;
        size_t notices;
    };
    // The second row puts the desktop after another window, so a check of only the first shared
    // window would fail it.
    for (const Case& c : {Case{"the desktop is shared", {static_cast<int>(desktop)}, 0},
                          Case{"the desktop and a window are shared", {kOtherWindow, static_cast<int>(desktop)}, 0},
                          Case{"only another window is shared", {kOtherWindow}, 1},
                          Case{"nothing is shared", {}, 1}}) {
        SCOPED_TRACE(c.what);
        recording->added.clear();
        // A request still pending from the pass before would swallow this ask: the third row
        // leaves one, and without this removal the fourth would count 0 notices instead of 1.
        service->RemoveRequestNotification(bob.account_name());
        for (int w : c.shared) RegisterSharedWindow(w, 1);
        ask(bob);
        // Shared windows outlive the pass; if the desktop stayed registered, the third row would
        // count 0 notices instead of 1.
        for (int w : c.shared) UnregisterSharedWindow(w);
        EXPECT_EQ(recording->added.size(), c.notices);
    }
}

}  // namespace
