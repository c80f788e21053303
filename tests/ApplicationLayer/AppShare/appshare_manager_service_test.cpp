// The app-share manager as the program starts it (its start row: the service, then Init),
// over the process's network manager and a loopback connection: what arrives on channel 43
// reaches its receiver.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/AppShare/AppShareProcessors.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiNetUID.h"
#include "Network/ZumiPackData.h"
#include "support/WaitUntil.h"

namespace appshare_manager_service_test {

using namespace zmt::appshare;
using zumi_test::WaitUntil;

TEST(AppShareManagerService, TheStartRowTakesChannelFortyThree) {
    const UID self("alice", "zumi.example", "desk");
    auto network = std::make_unique<ZumiNetworkManager>();
    ZumiNetworkManager::ConnectLocalUser(self);
    ASSERT_TRUE(WaitUntil([&] {
        auto c = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
        return c && c->IsConnected();
    }));
    ZumiStartAppShareManager();
    ASSERT_TRUE(CAppShareManager::Instance());
    ZumiStartAppShareManager();  // a second start changes nothing
    EXPECT_EQ(CAppShareManager::Instance()->RemoteControlModelCount(), 0u);

    std::mutex lock;
    std::vector<AppSharePack::CursorEntry> shown;
    SetRemoteCursorDisplay([&](const UID& from, const AppSharePack::CursorEntry& e) {
        std::lock_guard g(lock);
        if (from == self) shown.push_back(e);
    });
    AppSharePack::CursorPos cursor;
    cursor.entries = {{17, 40, 50, 1}};
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(cursor, buffer);
    ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard g(lock);
        return !shown.empty();
    }));
    SetRemoteCursorDisplay(nullptr);
    {
        std::lock_guard g(lock);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], cursor.entries[0]);
    }

    CAppShareManager::Instance()->StopService();
    EXPECT_FALSE(CAppShareManager::Instance());
    network->Shutdown();
    ZumiNetSetOwnUID(0);
}

}  // namespace appshare_manager_service_test
