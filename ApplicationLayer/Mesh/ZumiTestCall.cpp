#include "ApplicationLayer/Mesh/ZumiTestCall.h"

#include <atomic>
#include <memory>
#include <optional>

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Medium: the highest quality a test call goes out at.
constexpr int kTestCallQuality = 1;
constexpr uint8_t kMainFeed = 0;

// The observer that gives the camera its quality back (0: none). Only exchanged, never held
// locked while the mesh is called: the mesh calls the observer under its own lock.
std::atomic<int> gRestoreObserver{0};

// The main camera runs at no more than `ceiling` (null: at the user's own quality again). The
// user's stored choice is never touched: a test call that never ends, or a quit in its middle,
// leaves it as it was.
void SetTestCallCeiling(std::optional<int> ceiling) {
    WatchdogScope watchdog("OnSetVideoResolutionByQuality", 0);
    if (const auto feeds = ZumiVideoFeedService::Instance())
        feeds->SetMainCameraQualityCeiling(ceiling);
    else
        zumiLog("CallTestUser: no camera feeds, the camera's quality is left as it is", 1);
}

}  // namespace

void CallTestUser(const std::string& account) {
    const auto mesh = ZumiMesh::Instance();
    if (!mesh) {
        zumiLog("CallTestUser: the call mesh is not running, no test call", 1);
        return;
    }
    const UID user(account, GetDefaultUserDomain());
    const int quality = GetVideoDeviceResolutionQuality(kMainFeed);
    if (quality > kTestCallQuality) {
        zumiLog((ZumiFormat("CallTestUser: the camera's quality %1% is lowered to %2% for the test call") % quality %
                 kTestCallQuality)
                    .str(),
                2);
        SetTestCallCeiling(kTestCallQuality);
        if (const int earlier = gRestoreObserver.exchange(0)) mesh->RemoveCallStateObserver(earlier);
        auto self = std::make_shared<std::atomic<int>>(0);
        const auto restore = [self, user](const UID& peer, const ZumiMeshCallTypes::callStateChange_t& change) {
            if (change.state != ZumiMeshCallTypes::CALL_STATE_ENDED || UIDBare(peer) != UIDBare(user)) return;
            int mine = self->load();
            // Given back once, by this observer alone: a later test call took over otherwise.
            if (mine == 0 || !gRestoreObserver.compare_exchange_strong(mine, 0)) return;
            zumiLog((ZumiFormat("CallTestUser: the test call ended, the camera's quality is %1% again") %
                     GetVideoDeviceResolutionQuality(kMainFeed))
                        .str(),
                    2);
            SetTestCallCeiling(std::nullopt);
            if (const auto owner = ZumiMesh::Instance()) owner->RemoveCallStateObserver(mine);
        };
        const int id = mesh->AddCallStateObserver("CallTestUser_TempResolutionChange", restore);
        self->store(id);
        gRestoreObserver.store(id);
    }
    mesh->CallUser(user);
}
