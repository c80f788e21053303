// The remote camera window's end-call button with and without a meeting, and its "more" menu.
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <memory>
#include <vector>

#include "../../ApplicationLayer/Mesh/MeshRig.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "VideoWindowsTestSupport.h"
#include "Windows/meeting/VideoToolbarWidget.h"
#include "Windows/meeting/RemoteWindowMenus.h"
#include "Windows/meeting/video_window_base.h"
#include "support/RestoresXmppDomain.h"

namespace {

// Stands in for the outside world of the meeting service: the clock stays at 1 ms, whichever peer
// is asked about gets the same equipment record, and the leave message is dropped. The meeting can
// therefore run and end without a server behind it.
struct EndCallMeetingEnv : ZumiMeetingEnvironment {
    uint64_t SynchronizedTimeMs() override { return 1; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

using RemoteWindowEndCall = VideoWindowFixture;

// Runs the call with each peer as the mesh reports it, bob first; with a meeting service the
// calls make an ad-hoc meeting. While the program quits the button asks nothing and ends bob's
// connections only.
TEST_F(RemoteWindowEndCall, AOneToOneCallHangsUpAMeetingOfTwoLeavesAndALargerOneAsks) {
    using CT = ZumiMeshCallTypes;
    // `asks` is whether the click must open the menu. `quitting` has a default, so the first three
    // rows leave it out. The two meetings of three differ in that flag alone, which shows that
    // quitting is what suppresses the question.
    struct Case {
        const char* what;
        bool meeting;
        bool withCarol;
        bool asks;
        bool quitting = false;
    } cases[] = {
        {"a one-to-one call without a meeting", false, false, false},
        {"an ad-hoc meeting of two", true, false, false},
        {"an ad-hoc meeting of three", true, true, true},
        {"an ad-hoc meeting of three while quitting", true, true, false, true},
        {"a one-to-one call while quitting", false, false, false, true},
    };
    // Raises the global quitting flag for one scope. The destructor lowers it even when a failed
    // ASSERT returns early, so the flag cannot leak into the next row, whose call would then end
    // without its menu.
    struct Quitting {
        explicit Quitting(bool on) { gApplicationQuitting = on; }
        ~Quitting() { gApplicationQuitting = false; }
    };
    for (const Case& c : cases) {
        // A new rig for each row, so the calls, contacts and queued work of one row do not reach
        // the next.
        meshrig::MeshRig rig;
        const UID carolDesk("carol", "zumi.example", "desk");
        // Carol is entered twice, as a contact by her bare address and as an allowed peer by her
        // full one. This is done in the rows without her too, where it has no effect because no
        // call is made to her.
        rig.env->contacts = {rig.bob, UIDBare("carol", "zumi.example")};
        rig.env->allowed.insert(carolDesk);
        // Constructed before the domain is changed, so that what it puts back at the end of the
        // row is the domain from before the change.
        const zumi_test::RestoresXmppDomain domain;
        SetCurrentXmppDomain("zumi.example");
        // The environment goes in before the service starts, and the service starts before the
        // calls below, because those calls are what turns it into a meeting. In the other rows no
        // service exists and Instance() is expected to give nothing usable.
        if (c.meeting) {
            ZumiMeetingEnvironment::Set(std::make_shared<EndCallMeetingEnv>());
            ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{rig.mesh});
        }
        std::vector<std::shared_ptr<ZumiMeshUser>> peers;
        for (const UID& uid : c.withCarol ? std::vector<UID>{rig.bobDesk, carolDesk} : std::vector<UID>{rig.bobDesk}) {
            auto peer = rig.mesh->CreateUser(uid);
            // The call is walked through ringing to established, with the rig's queue run after
            // each step, so that work posted by one state is done before the next state arrives.
            ZumiMeshUserTestAccess::Incoming(*peer, CT::CALL_STATE_RINGING);
            rig.queue->RunFor(10);
            ZumiMeshUserTestAccess::SetState(*peer, CT::CALL_STATE_ESTABLISHED);
            rig.queue->RunFor(10);
            peers.push_back(peer);
        }
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        // Checks the starting point before the window is tested. The null test comes first because
        // the rows without a meeting have no service to ask.
        ASSERT_EQ(meeting && meeting->IsInMeeting(), c.meeting) << c.what;
        // The window belongs to bob's call even in the meeting of three. The id is kept rather
        // than a pointer, and each later block looks the window up again, since it may have gone
        // in between.
        const int id = zumiUI::CreateVideoWindow(rig.bobDesk, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            // The title carries an ampersand and tags on purpose. In the menu entry the ampersand
            // must come out doubled, as a single one would mark a shortcut, and the tags must stay
            // as they are: "Bob & <b>Co</b>" becomes "Bob && <b>Co</b>".
            window->setWindowTitle("Bob & <b>Co</b>");
            window->show();
            // Covers the click and ends with this block, so the flag is already down when the
            // queue runs below. The button has to take its decision at the moment of the click.
            const Quitting quitting(c.quitting);
            window->EndCallButton()->click();
            auto* menu = window->findChild<QMenu*>("endCallMenu");
            // A failed ASSERT in here leaves only this lambda, not the test. For four of the five
            // rows the right outcome is no menu, and the block then ends on the next line.
            ASSERT_EQ(menu != nullptr, c.asks) << c.what;
            if (!menu) return;
            const auto actions = menu->actions();
            ASSERT_EQ(actions.size(), 2);
            EXPECT_EQ(actions[0]->text(), "Leave call");
            EXPECT_EQ(actions[1]->text(), "Remove Bob && <b>Co</b> (bob)");
            EXPECT_FALSE(actions[1]->isEnabled()) << "nobody moderates an ad-hoc meeting without a room";
            // trigger() carries out the entry without closing the menu, so the menu is hidden by
            // hand afterwards.
            actions[0]->trigger();
            menu->hide();
        });
        // The hang-up or the leave is finished by work on the rig's queue, so the states are read
        // only after it has run.
        rig.queue->RunFor(100);
        // Only bob's call ends without a meeting or while quitting; leaving the meeting ends
        // every call.
        for (const auto& peer : peers)
            EXPECT_EQ(peer->GetCallState(), c.quitting && peer != peers.front() ? CT::CALL_STATE_ESTABLISHED
                                                                                : CT::CALL_STATE_ENDED)
                << c.what << " " << peer->GetUid().ToString();
        // Bob is first in the list, and his call must end as a local hang-up on each of the three
        // paths: the plain call, the left meeting and the quitting program.
        EXPECT_EQ(peers.front()->GetEndCause(), CT::END_CAUSE_LOCAL_HANGUP) << c.what;
        // After "Leave call" the meeting is over, while quitting has ended bob's connection alone
        // and carol's keeps the meeting going. The service is stopped before its environment is
        // taken away, so it still has one while it stops.
        if (meeting) {
            EXPECT_EQ(meeting->IsInMeeting(), c.quitting) << c.what;
            meeting->StopService();
            ZumiMeetingEnvironment::Set(nullptr);
        }
        // The window may have closed with the call, hence the check. Deferred deletions are then
        // sent at once, so that no window of this row is left when the next rig is built.
        OnQt([&] {
            if (CVideoFeedWindow* window = Window(id)) window->CloseByOwner();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }
}

}  // namespace

namespace {

using RemoteWindowMoreMenu = VideoWindowFixture;

// The "more" menu offers what the meeting side allows: "Mute" (disabled while the
// participant's microphone-off mark shows) and "Make host" only where registered; a desktop
// sharing request goes out only to a client that takes it.
TEST_F(RemoteWindowMoreMenu, TheEntriesFollowWhatTheMeetingSideAllowsAndTheRequestGoesOnlyToAClientThatTakesIt) {
    // `entries` is compared as a whole, so order and absence count as well as presence.
    // `muteEnabled` is read only where a "Mute" entry exists and has no meaning in the first row.
    struct Case {
        const char* what;
        bool moderator, micMuted, accepts;
        std::vector<std::string> entries;
        bool muteEnabled;
        std::vector<std::string> calls;  // after "Request Desktop Sharing"
    } cases[] = {
        {"outside a conference", false, false, false, {"Request Desktop Sharing"}, false, {}},
        {"a moderator", true, false, true, {"Mute", "Make host", "Request Desktop Sharing"}, true, {"share bob"}},
        {"a moderator, the participant muted", true, true, true, {"Mute", "Make host", "Request Desktop Sharing"}, false,
         {"share bob"}},
    };
    const UID bob("bob", "example.org", "desk");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        RemoteParticipantActions actions;
        // Outside a conference the four moderator functions stay empty, and the menu must then
        // leave out "Mute" and "Make host" altogether instead of showing them disabled.
        if (c.moderator) {
            actions.canMute = [](const UID&) { return true; };
            actions.mute = [&calls](const UID& u) { calls.push_back("mute " + u.account_name()); };
            actions.canMakeHost = [](const UID&) { return true; };
            actions.makeHost = [&calls](const UID& u) { calls.push_back("host " + u.account_name()); };
        }
        actions.acceptsDesktopShareRequests = [accepts = c.accepts](const UID&) { return accepts; };
        actions.requestDesktopShare = [&calls](const UID& u) { calls.push_back("share " + u.account_name()); };
        RemoteParticipantActions::Set(actions);
        const int id = zumiUI::CreateVideoWindow(bob, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            window->SetAudioMuted(c.micMuted);
            ASSERT_NE(window->MoreButton(), nullptr);
            window->MoreButton()->click();
            QMenu* menu = window->findChild<QMenu*>();
            ASSERT_NE(menu, nullptr);
            std::vector<std::string> texts;
            for (QAction* a : menu->actions()) {
                texts.push_back(a->text().toStdString());
                if (a->text() == "Mute") EXPECT_EQ(a->isEnabled(), c.muteEnabled);
            }
            EXPECT_EQ(texts, c.entries);
            // The last entry is "Request Desktop Sharing" in all three rows. In the first row the
            // client does not take requests, so the same trigger must leave `calls` empty.
            menu->actions().back()->trigger();
            menu->close();
            window->CloseByOwner();
        });
        EXPECT_EQ(calls, c.calls);
    }
    // The registered functions hold a reference to the `calls` of a finished iteration, so they
    // have to be taken out before anything else can call them.
    RemoteParticipantActions::Set({});
}

// The "more" button shows in the meeting-window mode (its snap entries) and, outside it, only
// for a participant whose client takes desktop-sharing requests.
TEST_F(RemoteWindowMoreMenu, TheMoreButtonShowsOnlyWhereItsMenuCanDoSomething) {
    struct Case {
        const char* what;
        bool meetingWindow, accepts, shown;
    } cases[] = {
        {"neither", false, false, false},
        {"a client that takes requests", false, true, true},
        {"the meeting-window mode", true, false, true},
        {"both", true, true, true},
    };
    const UID bob("bob", "example.org", "desk");
    // Each row starts from this copy and changes one hook in it, which keeps the other hooks as
    // they were and lets the end of the test put the original set back.
    const VideoWindowBaseHooks saved = VideoWindowBaseHooks::Get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoWindowBaseHooks hooks = saved;
        hooks.meetingWindowEnabled = [on = c.meetingWindow] { return on; };
        VideoWindowBaseHooks::Set(hooks);
        RemoteParticipantActions actions;
        actions.acceptsDesktopShareRequests = [accepts = c.accepts](const UID&) { return accepts; };
        RemoteParticipantActions::Set(actions);
        const int id = zumiUI::CreateVideoWindow(bob, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            // The button has to exist in all four rows. What the table decides is whether it is
            // hidden, not whether it was made.
            ASSERT_NE(window->MoreButton(), nullptr);
            // Within its bar, which itself comes with the mouse.
            EXPECT_EQ(window->MoreButton()->isVisibleTo(window->BottomBar()), c.shown);
            window->CloseByOwner();
        });
    }
    VideoWindowBaseHooks::Set(saved);
    RemoteParticipantActions::Set({});
}

// Without a sender of requests in the build, a client that takes the request gets nothing
// and the user is not told to have it updated; a client that cannot take it gets the box.
TEST_F(RemoteWindowMoreMenu, OnlyAClientThatCannotTakeTheRequestBringsTheUpdateBox) {
    const UID bob("bob", "example.org", "desk");
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "takes requests" : "takes none");
        RemoteParticipantActions actions;
        // requestDesktopShare is left empty here, which is the build without a sender. Triggering
        // the entry must cope with that when the client does take requests.
        actions.acceptsDesktopShareRequests = [accepts](const UID&) { return accepts; };
        RemoteParticipantActions::Set(actions);
        const int id = zumiUI::CreateVideoWindow(bob, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            window->MoreButton()->click();
            QMenu* menu = window->findChild<QMenu*>();
            ASSERT_NE(menu, nullptr);
            menu->actions().back()->trigger();
            menu->close();
        });
        // The box opens on the next turn of the event loop.
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->findChild<QWidget*>("coverWidget") != nullptr, !accepts);
            window->CloseByOwner();
        });
    }
    RemoteParticipantActions::Set({});
}

// What a label puts on the screen: its text as the label itself reads it, rich or plain.
std::string ShownText(const QLabel* label) {
    // Follows QLabel's own rule. With AutoText the label guesses from the text, so "<b>Bob</b>"
    // set unescaped would count as rich and lose its tags here, while "Bob & Co" is returned
    // unchanged.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) return label->text().toStdString();
    QTextDocument document;
    // Going through a document drops tags and decodes entities, so "&lt;b&gt;" comes back as "<b>"
    // and a line break as "\n". That makes the result comparable with the name as typed.
    document.setHtml(label->text());
    return document.toPlainText().toStdString();
}

// The participant's name is his own choice: in the titles and texts of the mute and
// make-host questions and of the box that asks for a client update it shows as the
// characters he typed, markup and ampersands included.
TEST_F(RemoteWindowMoreMenu, TheBoxesShowTheParticipantsNameAsTypedNeverAsMarkup) {
    struct Case {
        const char* what;
        const char* name;
    } cases[] = {
        {"a name with an ampersand", "Bob & Co"},
        {"a name written as markup", "<b>Bob</b> <a href=\"http://example.org\">here</a>"},
    };
    auto book = std::make_shared<CAddressBookModel>();
    CAddressBookModel::SetInstance(book);
    const UID bob("bob", GetDefaultUserDomain(), "desk");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second row enters the same account under another name. Its expected texts can only
        // match if that name has replaced the first.
        book->AddContactLocal("bob", GetDefaultUserDomain(), c.name, "", "", true);
        RemoteParticipantActions actions;
        actions.canMute = [](const UID&) { return true; };
        actions.mute = [](const UID&) {};
        actions.canMakeHost = [](const UID&) { return true; };
        actions.makeHost = [](const UID&) {};
        // Answering false sends the third entry to the update box instead of to a request. The
        // mute and host functions do nothing, as the boxes are closed without being confirmed.
        actions.acceptsDesktopShareRequests = [](const UID&) { return false; };
        RemoteParticipantActions::Set(actions);
        const int id = zumiUI::CreateVideoWindow(bob, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        const std::string name = c.name;
        struct Entry {
            const char* action;
            std::string title, shown;
        } entries[] = {
            {"Mute", "Mute " + name + "?",
             "You won't be able to unmute them, but they can unmute themselves at any time."},
            {"Make host", "Make user " + name + " a host",
             "Are you sure you want to make user " + name + " a host of the meeting?"},
            {"Request Desktop Sharing", "Unable to request " + name + " for desktop sharing",
             "We are unable to request " + name + " to share desktop.\nPlease ask " + name + " to update " +
                 QCoreApplication::applicationName().toStdString() + " to latest version."},
        };
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.action);
            OnQt([&] {
                CVideoFeedWindow* window = Window(id);
                ASSERT_NE(window, nullptr);
                window->show();
                window->MoreButton()->click();
                QMenu* menu = window->findChild<QMenu*>();
                ASSERT_NE(menu, nullptr);
                for (QAction* a : menu->actions())
                    if (a->text() == e.action) a->trigger();
                menu->close();
            });
            // The box opens on the next turn of the event loop.
            ASSERT_TRUE(WaitOnQt([&] {
                CVideoFeedWindow* window = Window(id);
                return window && window->findChild<QLabel*>("labDescription") != nullptr;
            }));
            OnQt([&] {
                CVideoFeedWindow* window = Window(id);
                ASSERT_NE(window, nullptr);
                QLabel* description = window->findChild<QLabel*>("labDescription");
                ASSERT_NE(description, nullptr);
                EXPECT_EQ(ShownText(description), e.shown);
                QLabel* title = window->findChild<QLabel*>("labTitle");
                ASSERT_NE(title, nullptr);
                EXPECT_EQ(ShownText(title), e.title);
                // The label sits somewhere inside the box. window() climbs to the top-level
                // widget, which must be the dialog itself for close() to dismiss the question.
                auto* box = qobject_cast<QDialog*>(description->window());
                ASSERT_NE(box, nullptr);
                box->close();
            });
            // The labels are found by name under the same video window, so the old box must be
            // destroyed before the next entry is triggered. Otherwise the next wait would end at
            // once on the previous box's label.
            ASSERT_TRUE(WaitOnQt([&] {
                CVideoFeedWindow* window = Window(id);
                return window && window->findChild<QLabel*>("labDescription") == nullptr;
            }));
        }
        OnQt([&] { Window(id)->CloseByOwner(); });
    }
    RemoteParticipantActions::Set({});
    CAddressBookModel::SetInstance(nullptr);
}

}  // namespace
