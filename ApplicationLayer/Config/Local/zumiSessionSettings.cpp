#include "ApplicationLayer/Config/Local/zumiSessionSettings.h"

#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIAlerts.h"

void ResetSessionSettings() {
    // The ring and waiting-room sounds an account chose do not carry over to the next one.
    zumiUI::SetAlertSound(zumiUI::kAlertIncomingRing, zumiUI::kAlertResourceDefault);
    zumiUI::SetAlertSound(zumiUI::kAlertWaitingRoom, zumiUI::kAlertResourceDefault);
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    {
        // Before the runtime settings forget the account: Reset writes to that account's file.
        std::lock_guard<std::recursive_mutex> g(user.lock);
        user.Reset();
    }
    ZumiRuntimeSettings::Instance().ResetToDefaults();
    BuiltInSecrets::Reset(BuiltInSecrets::Secret::SiteToken);
    if (const auto reset = LoginCollaborators::Get().resetXmppResource) reset();
}

void CloseSettingsFiles() {
    ZumiConfigBase* files[] = {&ZumiConfigUser::Instance(), &ZumiConfigApi::Instance(), &ZumiConfig::Instance()};
    bool written = true;
    for (ZumiConfigBase* file : files) written = file->Close() && written;
    zumiLog(written ? "Shutdown - settings written" : "Shutdown - settings written in part; see the lines above", 2);
}
