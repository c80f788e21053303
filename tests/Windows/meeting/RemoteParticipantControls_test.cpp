// The remote camera window's controls for its participant: volume, the microphone /
// stethoscope switch, the extra cameras and add-to-contacts.
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/RosterContactEntry.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "VideoWindowsTestSupport.h"
#include "Windows/meeting/RemoteParticipantControls.h"

namespace {

const UID kBob("bob", "example.com", "desk");

// Records what the controls ask of the media side.
class RemoteParticipantControlsTest : public VideoWindowFixture {
protected:
    void SetUp() override {
        VideoWindowFixture::SetUp();
        RemoteParticipantHooks hooks;
        hooks.getVolume = [this](const UID&) { return knownVolume; };
        hooks.setVolume = [this](const UID& user, int volume) {
            calls.push_back(user.account_name() + " volume " + std::to_string(volume));
        };
        hooks.switchActiveMic = [this](const UID& user, bool external) {
            calls.push_back(user.account_name() + (external ? " external mic" : " normal mic"));
        };
        hooks.requestRemoteCamera = [this](const UID& user, uint8_t feed, bool on) {
            calls.push_back(user.account_name() + " camera " + std::to_string(feed) + (on ? " on" : " off"));
        };
        RemoteParticipantHooks::Set(hooks);
    }
    void TearDown() override {
        RemoteParticipantHooks::Set({});
        VideoWindowFixture::TearDown();
    }
    // A bar of its own on a video area, as the remote window has them.
    struct Bar {
        QWidget video;
        QWidget* bar = new QWidget(&video);
        RemoteParticipantControls* controls;
        explicit Bar(const UID& user = kBob) {
            controls = new RemoteParticipantControls(user, bar, &video);
            controls->AddTo(new QHBoxLayout(bar));
            video.resize(640, 360);
            bar->setGeometry(0, 290, 640, 70);
            video.show();
        }
    };
    int knownVolume = -1;
    std::vector<std::string> calls;
};

TEST_F(RemoteParticipantControlsTest, TheControlsShrinkInANarrowWindowAndTheSliderGoesBelow240) {
    struct Case {
        int width;
        QSize mic, camera;
        bool slider;
    } cases[] = {
        {600, {116, 60}, {105, 60}, true},
        {385, {116, 60}, {105, 60}, true},
        {384, {58, 30}, {53, 30}, true},
        {240, {58, 30}, {53, 30}, true},
        {239, {58, 30}, {53, 30}, false},
    };
    OnQt([&] {
        Bar b;
        for (const Case& c : cases) {
            b.controls->AdjustToWidth(c.width);
            EXPECT_EQ(b.controls->ExternalMicButton()->size(), c.mic) << c.width;
            EXPECT_EQ(b.controls->RemoteCameraButton()->size(), c.camera) << c.width;
            EXPECT_EQ(b.controls->VolumeSlider()->isVisible(), c.slider) << c.width;
        }
    });
}

TEST_F(RemoteParticipantControlsTest, TheSliderStartsFromTheKnownVolumeAndSetsTheParticipantsVolume) {
    struct Case {
        int known, shown;
    } cases[] = {{45, 45}, {0, 0}, {-1, 30}};
    for (const Case& c : cases) {
        knownVolume = c.known;
        calls.clear();
        OnQt([&] {
            Bar b;
            EXPECT_EQ(b.controls->VolumeSlider()->value(), c.shown) << c.known;
            EXPECT_EQ(b.controls->VolumeSlider()->maximum(), 60);
            EXPECT_TRUE(calls.empty()) << "reading the volume sets nothing";
            b.controls->VolumeSlider()->setValue(12);
        });
        EXPECT_EQ(calls, (std::vector<std::string>{"bob volume 12"}));
    }
}

TEST_F(RemoteParticipantControlsTest, HoveringTheSpeakerOfANarrowWindowOpensAVolumePopupUntilThePointerLeaves) {
    knownVolume = 20;
    OnQt([&] {
        Bar b;
        QEvent enter(QEvent::HoverEnter);
        // The slider shows: hovering the speaker opens nothing.
        QCoreApplication::sendEvent(b.controls->SpeakerLabel(), &enter);
        EXPECT_EQ(b.controls->VolumePopup(), nullptr);
        b.controls->AdjustToWidth(200);
        QCoreApplication::sendEvent(b.controls->SpeakerLabel(), &enter);
        QWidget* popup = b.controls->VolumePopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->parentWidget(), &b.video);
        EXPECT_TRUE(popup->isVisible());
        // A second hover keeps the one popup.
        QCoreApplication::sendEvent(b.controls->SpeakerLabel(), &enter);
        EXPECT_EQ(b.controls->VolumePopup(), popup);
        auto* slider = popup->findChild<QSlider*>("sliderVol");
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->orientation(), Qt::Vertical);
        EXPECT_EQ(slider->value(), 20);
        slider->setValue(50);
        EXPECT_EQ(b.controls->VolumeSlider()->value(), 50) << "the bar's slider follows";
        QEvent leave(QEvent::HoverLeave);
        QCoreApplication::sendEvent(popup, &leave);
        EXPECT_EQ(b.controls->VolumePopup(), nullptr);
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"bob volume 50"})) << "one request for one move";
}

TEST_F(RemoteParticipantControlsTest, TheMicrophoneSwitchShowsTheParticipantsStateAndSwitchesOnClick) {
    OnQt([&] {
        Bar b;
        QToolButton* toggle = b.controls->ExternalMicButton();
        EXPECT_FALSE(b.controls->ExternalMicContainer()->isVisible()) << "nothing announced yet";
        b.controls->UpdateMics({{{0, "Microphone"}, {1, "Stethoscope"}}, 1});
        EXPECT_TRUE(b.controls->ExternalMicContainer()->isVisible());
        EXPECT_TRUE(toggle->isChecked());
        EXPECT_EQ(toggle->toolTip(), "Toggle to Mic");
        EXPECT_TRUE(calls.empty()) << "the participant's own state asks for no switch";
        toggle->click();
        EXPECT_EQ(toggle->toolTip(), "Toggle to Stethoscope");
        toggle->click();
        b.controls->UpdateMics({{{0, "Microphone"}}, 0});
        EXPECT_FALSE(toggle->isChecked());
        b.controls->UpdateMics({});
        EXPECT_FALSE(b.controls->ExternalMicContainer()->isVisible());
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"bob normal mic", "bob external mic"}));
}

TEST_F(RemoteParticipantControlsTest, TheCamerasMenuListsTheAnnouncedCamerasAsPlainTextAndRequestsOne) {
    OnQt([&] {
        Bar b;
        EXPECT_FALSE(b.controls->RemoteCameraContainer()->isVisible());
        b.controls->UpdateCameras({{{1, "<b>Otoscope</b>"}, {2, "Room & desk"}}});
        EXPECT_TRUE(b.controls->RemoteCameraContainer()->isVisible());
        b.controls->RemoteCameraButton()->click();
        QMenu* menu = b.controls->CamerasMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(b.controls->RemoteCameraButton()->property("menu").toBool()) << "highlighted while open";
        const auto actions = menu->actions();
        ASSERT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[0]->text(), "<b>Otoscope</b>");
        EXPECT_EQ(actions[1]->text(), "Room && desk") << "an ampersand is no shortcut mark";
        actions[1]->trigger();
        menu->hide();
        EXPECT_FALSE(b.controls->RemoteCameraButton()->property("menu").toBool());
        EXPECT_EQ(b.controls->CamerasMenu(), nullptr);
        b.controls->UpdateCameras({});
        EXPECT_FALSE(b.controls->RemoteCameraContainer()->isVisible());
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"bob camera 2 on"}));
}

// A camera that reaches us is checked in the menu, and choosing it asks for its stop; one that
// does not is unchecked and choosing it asks for its start. Each press builds the menu from
// what arrives then.
TEST_F(RemoteParticipantControlsTest, TheCamerasMenuChecksTheCamerasThatArriveAndChoosingOneStopsIt) {
    std::set<int> arriving = {1};
    RemoteParticipantHooks hooks = RemoteParticipantHooks::Get();
    hooks.remoteCameraActive = [&](const UID& user, uint8_t feed) { return user == kBob && arriving.count(feed) != 0; };
    RemoteParticipantHooks::Set(hooks);
    OnQt([&] {
        Bar b;
        b.controls->UpdateCameras({{{1, "Otoscope"}, {2, "Room"}}});
        for (const bool first : {true, false}) {
            b.controls->RemoteCameraButton()->click();
            QMenu* menu = b.controls->CamerasMenu();
            ASSERT_NE(menu, nullptr);
            const auto actions = menu->actions();
            ASSERT_EQ(actions.size(), 2);
            EXPECT_EQ(actions[0]->isChecked(), first);
            EXPECT_EQ(actions[1]->isChecked(), !first);
            actions[0]->trigger();
            menu->hide();
            // Camera 1 stopped as asked, and camera 2 came meanwhile.
            arriving = {2};
        }
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"bob camera 1 off", "bob camera 1 on"}));
}

TEST_F(RemoteParticipantControlsTest, AddContactIsOfferedForAStrangerAndAddsThemToNewContacts) {
    auto book = std::make_shared<CAddressBookModel>();
    CAddressBookModel::SetInstance(book);
    CAddressBookControllerGUI::SetInstance(std::make_shared<CAddressBookControllerGUI>(book));
    struct Case {
        const char* account;
        bool editingDisabled;
        bool addButtonsShown;  // the web service's switch for the add-contact buttons
        bool offered;
    } cases[] = {
        {"bob", false, true, true},
        {"bob", true, true, false},
        {"bob", false, false, false},
        {"phonebridge", false, true, false},
        {"provisioned", false, true, false},
    };
    // A user the service provisions: the address book knows him, the user does not add him.
    book->UpdateTemporaryContact("provisioned", "example.com", "Pro", "Visioned", "api", false);
    for (const Case& c : cases) {
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = c.editingDisabled;
        ZumiRuntimeSettings::Instance().addressBookEditable = c.addButtonsShown;
        OnQt([&] {
            Bar b(UID(c.account, "example.com", "desk"));
            EXPECT_EQ(b.controls->AddContactButton()->isVisible(), c.offered)
                << c.account << c.editingDisabled << c.addButtonsShown;
        });
    }
    ZumiRuntimeSettings::Instance().disableAddressBookEdit = false;
    ZumiRuntimeSettings::Instance().addressBookEditable = true;
    std::vector<std::string> clicks;
    ZumiUiSupport().sendAsyncAnalytics = [&clicks](const std::string& event, const std::string& json) {
        clicks.push_back(event + " " + json);
    };
    OnQt([&] {
        Bar b;
        b.controls->AddContactButton()->click();
        EXPECT_NE(book->GetStatus("bob", "example.com"), CONTACT_STATUS_NOT_IN_ADDRESS_BOOK) << "asked for";
        EXPECT_FALSE(b.controls->AddContactButton()->isVisible()) << "a pending request is not offered again";
    });
    ZumiUiSupport().sendAsyncAnalytics = nullptr;
    EXPECT_EQ(clicks, (std::vector<std::string>{
                          R"(client_ui_click {"button":"button_add_from_video_window","extra":"bob"})"}));
    // Added and removed elsewhere (the contacts page, another device) while the window is open:
    // the offer follows; a change of another user leaves it.
    book->RemoveContact("bob", "example.com", false);
    std::unique_ptr<Bar> open;
    OnQt([&] { open = std::make_unique<Bar>(); });
    ASSERT_TRUE(WaitOnQt([&] { return open->controls->AddContactButton()->isVisible(); }));
    book->AddGroup("Friends", false);
    book->AddContact("carol", "example.com", "Friends", "");
    book->AddContact("bob", "example.com", "Friends", "");
    EXPECT_TRUE(WaitOnQt([&] { return open->controls->AddContactButton()->isHidden(); }))
        << "added from the contacts page";
    OnQt([&] { open->controls->AddContactButton()->show(); });
    book->RemoveContact("carol", "example.com", false);
    OnQt([] {});
    OnQt([&] { EXPECT_TRUE(open->controls->AddContactButton()->isVisible()) << "another user's change"; });
    OnQt([&] { open->controls->AddContactButton()->hide(); });
    book->RemoveContact("bob", "example.com", true);
    EXPECT_TRUE(WaitOnQt([&] { return open->controls->AddContactButton()->isVisible(); })) << "removed";
    OnQt([&] { open.reset(); });
    // The roster's contact is not offered.
    RosterContactEntry bob;
    bob.accountName = "bob";
    bob.server = "example.com";
    bob.subscribedTo = true;
    bob.groups = {"Friends"};
    book->Reload({bob});
    ASSERT_TRUE(book->IsContact("bob", "example.com", false));
    OnQt([&] {
        Bar b;
        EXPECT_FALSE(b.controls->AddContactButton()->isVisible());
    });
    CAddressBookControllerGUI::SetInstance(nullptr);
    CAddressBookModel::SetInstance(nullptr);
}

// The dial keypad is offered on the phone bridge's window only, while the meeting lets the user
// dial out; a role that changes shows on the next resize; a click opens the meeting's keypad.
TEST_F(RemoteParticipantControlsTest, ThePhoneBridgesWindowOffersTheDialKeypadWhileDiallingOutIsAllowed) {
    bool allowed = true;
    int opened = 0;
    RemoteParticipantHooks hooks = RemoteParticipantHooks::Get();
    hooks.dialKeypadAllowed = [&] { return allowed; };
    hooks.openDialKeypad = [&] { ++opened; };
    RemoteParticipantHooks::Set(hooks);
    struct Case {
        const char* account;
        bool allowed;
        bool offered;
    } cases[] = {
        {"phonebridge", true, true},
        {"phonebridge", false, false},
        {"bob", true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        allowed = c.allowed;
        OnQt([&] {
            Bar b(UID(c.account, "example.com", "desk"));
            EXPECT_EQ(b.controls->DialKeypadButton()->isVisible(), c.offered) << c.account << c.allowed;
        });
    }
    allowed = false;
    OnQt([&] {
        Bar b(UID("phonebridge", "example.com", "desk"));
        EXPECT_FALSE(b.controls->DialKeypadButton()->isVisible());
        allowed = true;
        b.controls->AdjustToWidth(500);
        ASSERT_TRUE(b.controls->DialKeypadButton()->isVisible()) << "the user became a moderator";
        b.controls->DialKeypadButton()->click();
    });
    EXPECT_EQ(opened, 1);
    // Without the hooks (no meeting window service): not offered, a click does nothing.
    RemoteParticipantHooks::Set({});
    OnQt([&] {
        Bar b(UID("phonebridge", "example.com", "desk"));
        EXPECT_FALSE(b.controls->DialKeypadButton()->isVisible());
        b.controls->DialKeypadButton()->click();
    });
    EXPECT_EQ(opened, 1);
}

// The remote camera window carries the controls on its bottom bar and hands them the
// participant's announcements.
TEST_F(RemoteParticipantControlsTest, TheRemoteWindowShowsTheParticipantsMicrophonesAndCameras) {
    const int id = zumiUI::CreateVideoWindow(kBob, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    ASSERT_GE(id, 0);
    OnQt([&] {
        CVideoFeedWindow* window = Window(id);
        ASSERT_NE(window, nullptr);
        RemoteParticipantControls* controls = window->ParticipantControls();
        ASSERT_NE(controls, nullptr);
        window->show();
        emit window->Canvas()->OnMouseMove(nullptr);  // the bar comes with the mouse
        window->UpdateRemoteMicUI({{{0, "Microphone"}, {1, "Stethoscope"}}, 0});
        window->UpdateRemoteCameraUI({{{1, "Otoscope"}}});
        EXPECT_TRUE(controls->ExternalMicContainer()->isVisible());
        EXPECT_TRUE(controls->RemoteCameraContainer()->isVisible());
        // The bar holds the full-size switch inside the window.
        const QWidget* bar = controls->ExternalMicContainer()->parentWidget();
        EXPECT_GE(bar->height(), controls->ExternalMicButton()->height());
        EXPECT_EQ(bar->geometry().bottom(), window->Canvas()->height() - 1);
        window->CloseByOwner();
    });
}

// A participant announces his cameras as he reaches the bridge, which can be before his window
// opens: the window starts from what he announced.
TEST_F(RemoteParticipantControlsTest, TheRemoteWindowStartsFromTheCamerasAnnouncedBeforeItOpened) {
    ZumiRemoteVideoControlService::SetSeamsForTesting(ZumiRemoteVideoControlService::Seams{});
    ZumiRemoteVideoControlService::StartService();
    ZumiRemoteVideoControlService::Instance()->OnRemoteCameraList(kBob, {{1, "Otoscope"}});
    const int id = zumiUI::CreateVideoWindow(kBob, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    ASSERT_GE(id, 0);
    OnQt([&] {
        CVideoFeedWindow* window = Window(id);
        ASSERT_NE(window, nullptr);
        window->show();
        emit window->Canvas()->OnMouseMove(nullptr);  // the bar comes with the mouse
        EXPECT_TRUE(window->ParticipantControls()->RemoteCameraContainer()->isVisible());
        window->CloseByOwner();
    });
    ZumiRemoteVideoControlService::Instance()->StopService();
    ZumiRemoteVideoControlService::SetSeamsForTesting(std::nullopt);
}

// A participant announces his microphones as his call comes up, often before his first picture
// opens the window: the window starts from what he announced. Control: a participant who
// announced none gets no switch.
TEST_F(RemoteParticipantControlsTest, TheRemoteWindowStartsFromTheMicrophonesAnnouncedBeforeItOpened) {
    const UID kCarol("carol", "example.com", "desk");
    RemoteParticipantHooks hooks = RemoteParticipantHooks::Get();
    hooks.remoteMicState = [&](const UID& user) {
        return user == kBob ? MicState{{{0, "Microphone"}, {1, "Stethoscope"}}, 1} : MicState{};
    };
    RemoteParticipantHooks::Set(hooks);
    const struct {
        UID user;
        bool offered;
    } cases[] = {{kBob, true}, {kCarol, false}};
    for (const auto& c : cases) {
        const int id = zumiUI::CreateVideoWindow(c.user, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            emit window->Canvas()->OnMouseMove(nullptr);  // the bar comes with the mouse
            RemoteParticipantControls* controls = window->ParticipantControls();
            EXPECT_EQ(controls->ExternalMicContainer()->isVisible(), c.offered) << c.user.account_name();
            // He sends from the stethoscope: the switch shows it, and asked nothing of him.
            if (c.offered) EXPECT_TRUE(controls->ExternalMicButton()->isChecked());
            window->CloseByOwner();
        });
    }
    EXPECT_TRUE(calls.empty());
}

// The private-chat button of a participant's window: offered unless chatting is off by policy
// (the chat button's switch, or sending disabled) or the participant is the meeting's phone
// bridge. Control: an ordinary participant with chat on gets it.
TEST_F(RemoteParticipantControlsTest, TheRemoteWindowOffersAPrivateChatOnlyWhereChattingIsAllowed) {
    const struct {
        const char* account;
        bool chatButton;
        bool sendingDisabled;
        bool offered;
    } cases[] = {
        {"bob", true, false, true},
        {"bob", false, false, false},
        {"bob", true, true, false},
        {"phonebridge", true, false, false},
    };
    for (const auto& c : cases) {
        ZumiRuntimeSettings::Instance().chatEnabled = c.chatButton;
        ZumiRuntimeSettings::Instance().disableChatSend = c.sendingDisabled;
        const int id =
            zumiUI::CreateVideoWindow(UID(c.account, "example.com", "desk"), 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            emit window->Canvas()->OnMouseMove(nullptr);  // the bar comes with the mouse
            auto* chat = window->findChild<QPushButton*>("btnChat");
            ASSERT_NE(chat, nullptr);
            EXPECT_EQ(chat->isVisible(), c.offered) << c.account << c.chatButton << c.sendingDisabled;
            // The bar itself is up: a hidden button is the rule's, not the bar's.
            EXPECT_TRUE(chat->parentWidget()->isVisible());
            window->CloseByOwner();
        });
    }
    ZumiRuntimeSettings::Instance().chatEnabled = true;
    ZumiRuntimeSettings::Instance().disableChatSend = false;
}

}  // namespace
