// The one-to-one window's call button: shown while the call mesh runs, and a press calls the
// peer through it (the mesh here runs on virtual time and records what it would send); the call
// and "Add" presses are reported to the service's click statistics with the peer's address.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ConversationTestSupport.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

class SingleChatCall : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        ZumiUiSupport().sendAsyncAnalytics = [this](const std::string& event, const std::string& json) {
            clicks.push_back(event + " " + json);
        };
    }
    void TearDown() override {
        ZumiUiSupport().sendAsyncAnalytics = nullptr;
        ConversationTest::TearDown();
    }
    std::vector<std::string> clicks;
};

TEST_F(SingleChatCall, TheCallButtonShowsWithTheMeshAndCallsThePeer) {
    ZumiRuntimeSettings::Instance().callButtonVisible = true;
    {
        SingleChat chat(peer);
        chat.show();
        Settle();
        auto* button = chat.findChild<QPushButton*>("callbutton");
        ASSERT_TRUE(button);
        EXPECT_FALSE(button->isVisible());  // no mesh, no calls
    }
    meshrig::MeshRig rig;
    rig.env->own = UID("alice", domain, "desk");
    rig.env->contacts = {peer};
    rig.env->resources[peer] = {{"zumi-desktop-desk", 1}};
    SingleChat chat(peer);
    chat.show();
    Settle();
    auto* button = chat.findChild<QPushButton*>("callbutton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible());
    {
        // The button is drawn with the camera picture (its slate strokes), not as a plain button.
        const QImage face = button->grab().toImage();
        int strokes = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x) {
                const QColor c = face.pixelColor(x, y);
                strokes += std::abs(c.red() - 0x4A) + std::abs(c.green() - 0x52) + std::abs(c.blue() - 0x60) < 60;
            }
        EXPECT_GT(strokes, 20) << "the camera picture shows on the call button";
    }
    QTest::mouseClick(button, Qt::LeftButton);
    rig.queue->RunFor(100);
    const auto requests = rig.env->Of("request");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(peer.ToString(), requests[0].to);
    EXPECT_EQ(ZumiMeshCallTypes::CALL_STATE_CONNECTING, rig.State(UID("bob", domain, "zumi-desktop-desk")));
    ASSERT_EQ(1u, clicks.size());
    EXPECT_EQ(R"(client_ui_click {"button":"button_call_from_chat","extra":"bob@example.com"})", clicks[0]);
}

TEST_F(SingleChatCall, AddingThePeerFromTheChatIsReported) {
    SingleChat chat(peer);
    chat.show();
    Settle();
    auto* add = chat.findChild<QPushButton*>("addbutton");
    ASSERT_TRUE(add);
    add->click();
    EXPECT_FALSE(add->isVisible());
    ASSERT_EQ(1u, clicks.size());
    EXPECT_EQ(R"(client_ui_click {"button":"button_add_from_chat","extra":"bob@example.com"})", clicks[0]);
}

}  // namespace
