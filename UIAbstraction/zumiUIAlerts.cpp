#include "UIAbstraction/zumiUIAlerts.h"

#include <memory>
#include <mutex>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"

namespace zumiUI {
namespace {
std::mutex gAlertPlayerLock;
std::shared_ptr<const std::function<void(int, int)>> gAlertPlayer;
}  // namespace

void PlayAlert(int type, int volume) {
    zumiLog("zumiUI::PlayAlert: type " + std::to_string(type), 2);
    std::shared_ptr<const std::function<void(int, int)>> player;
    {
        std::lock_guard<std::mutex> g(gAlertPlayerLock);
        player = gAlertPlayer;
    }
    if (!ZumiPresentOrLogOnce(player != nullptr, "zumiUI::PlayAlert")) return;
    (*player)(type, volume);
}

void SetAlertPlayer(std::function<void(int type, int volume)> player) {
    std::lock_guard<std::mutex> g(gAlertPlayerLock);
    gAlertPlayer = player ? std::make_shared<const std::function<void(int, int)>>(std::move(player)) : nullptr;
}

}  // namespace zumiUI
