// The one-to-one window's call button: shown while the call mesh runs, and a press calls the
// peer through it (the mesh here runs on virtual time and records what it would send).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ConversationTestSupport.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

class SingleChatCall : public ConversationTest {};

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
    rig.env->resources[peer] = {{"desk", 1}};
    SingleChat chat(peer);
    chat.show();
    Settle();
    auto* button = chat.findChild<QPushButton*>("callbutton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    rig.queue->RunFor(100);
    const auto requests = rig.env->Of("request");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(peer.ToString(), requests[0].to);
    EXPECT_EQ(ZumiMeshCallTypes::CALL_STATE_CONNECTING, rig.State(UID("bob", domain, "desk")));
}

}  // namespace
