// The viewer's keys in his share window while he controls the share: what reaches the sharer,
// with the Caps Lock bit while Caps Lock is on, and what stays in an annotation text box of
// the window. The model is the real one; its wire ends in the list of sent key events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <vector>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/AppShare/RemoteControlModel.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "Windows/AppShare/annotation/AnnotationWidget.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "support/WaitUntil.h"
#include "QuietRemoteControlHooks.h"

namespace {

using namespace zmt::appshare::remote;
using namespace zmt::appshare::annotation;
using namespace std::chrono_literals;

class RemoteControlKeysTest : public QtTest {
protected:
    void SetUp() override {
        UID::SetMyself(bob);
        RemoteControlModel::Hooks h = QuietRemoteControlHooks(bob);
        h.net.sendProtobuf = [this](const std::vector<UID>&, const zmt::appshare::remotecontrol::proto::RemoteControlMessage& m,
                                    bool) {
            Event e;
            if (FromProtobuf(m, e))
                if (const auto* k = std::get_if<control_code_t>(&e)) sent.push_back(*k);
        };
        h.net.sendPack = [](const UID&, const std::shared_ptr<PackBuffer>&) {};
        model = RemoteControlModel::Create(alice, 1, h);
        model->Network().AddUser(alice);
        // alice gave bob the control.
        model->SetState(true, bob);
        window = std::make_unique<AppShareFeedWindow>(zmt::appshare::U_Feed_ID_type{alice, 1});
        window->resize(640, 480);
        window->SetRemoteControlModel(model);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The filters go in once the window has taken the model's state.
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return QWidget::keyboardGrabber() == window->Video();
            },
            10s));
        sent.clear();
    }
    void TearDown() override {
        window.reset();
        model.reset();
        UID::SetMyself(UID());
    }

    UID alice{"alice", "zumi.com", "desk"};
    UID bob{"bob", "zumi.com", "desk"};
    std::shared_ptr<RemoteControlModel> model;
    std::unique_ptr<AppShareFeedWindow> window;
    std::vector<control_code_t> sent;
};

// X11's state bit of Caps Lock (LockMask), as the key event carries it.
constexpr quint32 kLockMask = 1u << 1;

TEST_F(RemoteControlKeysTest, CapsLockIsSentWithTheKeysWhileItIsOn) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers mods;
        quint32 native;  // the window system's modifier state
        uint16_t bits;
    };
    for (const Case& c : std::vector<Case>{
             {"plain key: no bits", Qt::NoModifier, 0, 0},
             {"Caps Lock on", Qt::NoModifier, kLockMask, 32},
             {"Shift alone", Qt::ShiftModifier, 1u << 0, 2},
             {"Shift with Caps Lock on", Qt::ShiftModifier, (1u << 0) | kLockMask, 2 | 32},
             {"Ctrl with Caps Lock on", Qt::ControlModifier, (1u << 2) | kLockMask, 4 | 32},
         }) {
        SCOPED_TRACE(c.name);
        sent.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, c.mods, 38, 0x61, c.native, "a");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, c.mods, 38, 0x61, c.native, "a");
        QApplication::sendEvent(window->Video(), &press);
        QApplication::sendEvent(window->Video(), &release);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].modifiers, c.bits);
        EXPECT_EQ(sent[0].keyUp, 0);
        EXPECT_EQ(sent[1].modifiers, c.bits);
        EXPECT_EQ(sent[1].keyUp, 1);
    }
}

TEST_F(RemoteControlKeysTest, TakeRemoteControlIsOfferedUnlessTheAccountKeepsViewersFromIt) {
    QPushButton* take = window->TakeRemoteControlButton();
    EXPECT_TRUE(take->isVisibleTo(window.get())) << "a share with remote control offers the button";
    ZumiRuntimeSettings::Instance().disableReceiverTakeControl = true;
    window->SetRemoteControlModel(model);
    EXPECT_FALSE(take->isVisibleTo(window.get())) << "the account's setting keeps viewers from asking";
    ZumiRuntimeSettings::Instance().disableReceiverTakeControl = false;
    window->SetRemoteControlModel(model);
    EXPECT_TRUE(take->isVisibleTo(window.get()));
}

TEST_F(RemoteControlKeysTest, KeysTypedIntoAnAnnotationTextBoxStayLocal) {
    CAnnotationModel::Links l;
    l.self = [this] { return bob; };
    l.send = [](const std::vector<UID>&, const proto::ItemOperationWrapper&, bool) {};
    l.after = [](uint64_t, std::function<void()>) {};
    l.random = [] { return uint16_t(9); };
    window->SetAnnotationModel(CAnnotationModel::Create({alice, 1}, l));
    // Control: with the picture focused the keys go to alice.
    QTest::keyClick(window->windowHandle(), Qt::Key_X);
    ASSERT_EQ(sent.size(), 2u) << "press and release of x";
    EXPECT_EQ(sent[0].text, "x");
    sent.clear();

    AnnotationWidget* canvas = window->Canvas();
    canvas->SetAnnotationMode(kAnnotationText);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(canvas->TextBox());
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return QApplication::focusWidget() == canvas->TextBox();
        },
        10s));
    // Letters, Space and Tab land in the box, none of them at alice.
    for (Qt::Key key : {Qt::Key_H, Qt::Key_Space, Qt::Key_I, Qt::Key_Tab}) QTest::keyClick(window->windowHandle(), key);
    EXPECT_EQ(canvas->TextBox()->toPlainText().toStdString(), "h i\t");
    EXPECT_TRUE(sent.empty()) << sent.size() << " key events went to the sharer";
    // A key the box does not take (Escape) stays local too, and ends nowhere else.
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(sent.empty());

    // Return ends the text (its release, the box gone, is the picture's again); then the keys
    // go to alice once more.
    QTest::keyPress(window->windowHandle(), Qt::Key_Return);
    ASSERT_FALSE(canvas->TextBox());
    EXPECT_TRUE(sent.empty()) << "the Return that ended the text was the box's";
    QTest::keyRelease(window->windowHandle(), Qt::Key_Return);
    sent.clear();
    QTest::keyClick(window->windowHandle(), Qt::Key_Y);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "y");
    EXPECT_EQ(sent[0].keyUp, 0);
}

// The picture shown in another top-level window (a merged meeting window, or the one a
// participant's group was popped out into): the keyboard is the sharer's while that window is
// active and goes back to the desktop as soon as another window is, as in the share's own window.
TEST_F(RemoteControlKeysTest, TheKeyboardFollowsTheWindowThatShowsThePicture) {
    const auto waitGrabber = [](QWidget* expected) {
        return zumi_test::WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return QWidget::keyboardGrabber() == expected;
            },
            10s);
    };
    const auto activate = [](QWidget* w) {
        w->show();
        w->activateWindow();
        return QTest::qWaitForWindowActive(w);
    };
    QWidget host;
    host.setObjectName("mergedWindowStandIn");
    host.resize(640, 480);
    auto* layout = new QVBoxLayout(&host);
    QWidget other;
    other.setObjectName("anotherProgram");
    other.resize(200, 100);
    // Control case: the share's own window loses the activation, the keyboard is released.
    ASSERT_TRUE(activate(&other));
    EXPECT_TRUE(waitGrabber(nullptr)) << "another window active: the keyboard is the desktop's";
    ASSERT_TRUE(activate(window.get()));
    ASSERT_TRUE(waitGrabber(window->Video()));
    // The picture moves into the host window, which takes the activation.
    layout->addWidget(window->DockViewer());
    window->DockViewer()->show();
    window->hide();
    ASSERT_TRUE(activate(&host));
    EXPECT_TRUE(waitGrabber(window->Video())) << "the window that shows the picture is active";
    ASSERT_TRUE(activate(&other));
    EXPECT_TRUE(waitGrabber(nullptr)) << "the host lost the activation: the keyboard is the desktop's";
    ASSERT_TRUE(activate(&host));
    EXPECT_TRUE(waitGrabber(window->Video())) << "the host active again: the sharer's again";
    // And the keys typed there reach the sharer.
    sent.clear();
    QTest::keyClick(window->Video(), Qt::Key_B);
    EXPECT_EQ(sent.size(), 2u);
    window->TakeBackDockedParts();
}

}  // namespace
