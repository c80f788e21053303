#include "UIAbstraction/zumiUIAVSetup.h"

#include "UIAbstraction/zumiUI.h"

namespace zumiUI {

int AVSetupWizard_CreateWindow(const std::vector<CameraInfo_t>& cameras, int selected) {
    int id = -1;
    SendToUI([&] {
        if (const auto create = AVSetupWizardUI::Get().create) id = create(cameras, selected);
    });
    return id;
}

bool AVSetupWizard_SetToForeground() {
    bool exists = false;
    SendToUI([&] {
        if (const auto raise = AVSetupWizardUI::Get().toForeground) exists = raise();
    });
    return exists;
}

void AVSetupWizard_OnStartChanging() {
    PostToUI([] {
        if (const auto call = AVSetupWizardUI::Get().startChanging) call();
    });
}

void AVSetupWizard_OnReceiveFrame() {
    PostToUI([] {
        if (const auto call = AVSetupWizardUI::Get().receiveFrame) call();
    });
}

void AVSetupWizard_OnChangeFailed(const std::string& reason) {
    PostToUI([reason] {
        if (const auto call = AVSetupWizardUI::Get().changeFailed) call(reason);
    });
}

}  // namespace zumiUI
