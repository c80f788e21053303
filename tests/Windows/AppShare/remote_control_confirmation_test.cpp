// The remote-control confirmations stand over the window the user pressed in: asking for
// control over the window that shows the share, disallowing it over the sharer's tool bar. Each
// box then belongs to that window (it keeps input from it and is placed over it), and the
// user's answer decides.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/AppShare/RemoteControlModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "Windows/AppShare/overlay/AppShareOverlay.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "../QtGUI/QtGUITestSupport.h"
#include "support/WaitUntil.h"
#include "QuietRemoteControlHooks.h"

namespace {

using namespace std::chrono_literals;
using namespace zmt::appshare::remote;

// What the box was when it came up, read on the Qt thread.
struct SeenBox {
    std::string title;
    QWidget* parent = nullptr;
    QRect geometry;
    Qt::WindowModality modality = Qt::NonModal;
};

class RemoteControlConfirmationTest : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        takeBefore = rs.showTakeRemoteControlConfirmation;
        disallowBefore = rs.showDisallowRemoteControlConfirmation;
        rs.showTakeRemoteControlConfirmation.value = true;
        rs.showDisallowRemoteControlConfirmation.value = true;
        // Each box is seen once it is up and answered with the button the case chose.
        SetFlagMessageBoxHook([this](QMessageBox& box) {
            SeenBox seen{box.windowTitle().toStdString(), box.parentWidget(), box.frameGeometry(), box.windowModality()};
            {
                std::lock_guard<std::mutex> g(lock);
                boxes.push_back(seen);
            }
            box.button(answerOk ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        });
    }
    void TearDown() override {
        SetFlagMessageBoxHook(nullptr);
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        rs.showTakeRemoteControlConfirmation.value = takeBefore;
        rs.showDisallowRemoteControlConfirmation.value = disallowBefore;
        UID::SetMyself(UID());
        QtGUIFixture::TearDown();
    }
    // A model whose confirmations are the program's own boxes, on the program's own queue.
    std::shared_ptr<RemoteControlModel> Model(const UID& self, const UID& sharer) {
        RemoteControlModel::Hooks h = QuietRemoteControlHooks(self);
        h.after = nullptr;
        h.confirm = nullptr;
        h.net.sendProtobuf = [this](const std::vector<UID>&, const zmt::appshare::remotecontrol::proto::RemoteControlMessage&,
                                    bool) { ++sent; };
        h.net.sendPack = [this](const UID&, const std::shared_ptr<PackBuffer>&) { ++sent; };
        auto model = RemoteControlModel::Create(sharer, 1, h);
        model->Network().AddUser(self == sharer ? bob : sharer);
        return model;
    }
    std::optional<SeenBox> NextBox() {
        std::optional<SeenBox> out;
        zumi_test::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> g(lock);
                if (boxes.empty()) return false;
                out = boxes.front();
                boxes.erase(boxes.begin());
                return true;
            },
            10s);
        return out;
    }
    // The box stands over the window: parented to it, its centre inside the window's frame.
    void ExpectOver(const SeenBox& box, QWidget* window) {
        QRect frame;
        OnQt([&] { frame = window->frameGeometry(); });
        EXPECT_EQ(box.parent, window);
        EXPECT_TRUE(frame.contains(box.geometry.center()))
            << "box at " << box.geometry.x() << "," << box.geometry.y() << " " << box.geometry.width() << "x"
            << box.geometry.height() << ", window at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
            << frame.height();
        EXPECT_NE(box.modality, Qt::NonModal);
    }

    const UID alice{"alice", "zumi.test", "desk"}, bob{"bob", "zumi.test", "laptop"};
    bool takeBefore = false, disallowBefore = false;
    std::mutex lock;
    std::vector<SeenBox> boxes;
    std::atomic<bool> answerOk{false};
    std::atomic<int> sent{0};
};

// bob watches alice's share in a window away from the screen's middle and asks for control:
// the box stands over that window; cancelled, nothing is asked of alice; confirmed, it is.
TEST_F(RemoteControlConfirmationTest, TakingControlIsConfirmedOverTheWindowThatShowsTheShare) {
    UID::SetMyself(bob);
    auto model = Model(bob, alice);
    AppShareFeedWindow* window = nullptr;
    OnQt([&] {
        window = new AppShareFeedWindow(zmt::appshare::U_Feed_ID_type{alice, 1});
        window->setGeometry(20, 20, 360, 240);
        window->show();
        window->SetRemoteControlModel(model);
    });
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        answerOk = ok;
        const int before = sent.load();
        OnQt([&] { window->TakeRemoteControlButton()->click(); });
        const auto box = NextBox();
        ASSERT_TRUE(box) << "no box";
        EXPECT_EQ(box->title, "Take Remote Control");
        ExpectOver(*box, window);
        if (ok)
            EXPECT_TRUE(zumi_test::WaitUntil([&] { return sent.load() > before; }, 10s)) << "the request to alice";
        else
            EXPECT_EQ(sent.load(), before);
    }
    OnQt([&] {
        window->SetRemoteControlModel(nullptr);
        delete window;
    });
    // A model no window shows has its box over no window.
    auto alone = Model(bob, alice);
    answerOk = false;
    alone->RequestRemoteControl();
    const auto box = NextBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parent, nullptr);
}

// alice shares; she presses "Disallow Remote" on her tool bar: the box stands over the tool bar,
// and only her OK takes the permission away.
TEST_F(RemoteControlConfirmationTest, DisallowingIsConfirmedOverTheSharersToolBar) {
    UID::SetMyself(alice);
    auto model = Model(alice, alice);
    ASSERT_TRUE(model->AllowRemoteControl());
    AppShareToolbar* toolbar = nullptr;
    OnQt([&] {
        toolbar = new AppShareToolbar();
        toolbar->move(200, 250);
        toolbar->show();
        toolbar->SetRemoteControlModel(model);
    });
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        answerOk = ok;
        OnQt([&] { toolbar->findChild<QPushButton*>("btnDisallowRemote")->click(); });
        const auto box = NextBox();
        ASSERT_TRUE(box) << "no box";
        EXPECT_EQ(box->title, "Disallow Remote Control");
        ExpectOver(*box, toolbar);
        if (ok)
            EXPECT_TRUE(zumi_test::WaitUntil([&] { return !model->AllowRemoteControl(); }, 10s));
        else
            EXPECT_TRUE(model->AllowRemoteControl());
    }
    OnQt([&] {
        toolbar->SetRemoteControlModel(nullptr);
        delete toolbar;
    });
}

}  // namespace
