/*
 * Takes the core's camera set-up calls to the hooks the UI registered, for the wizard and for the
 * Settings page. Calls that need an answer are sent and wait; progress reports are posted. The
 * hooks are fetched inside the closure, on the Qt thread, and an empty one is skipped.
 */
#include "UIAbstraction/zumiUIAVSetup.h"

#include "UIAbstraction/zumiUI.h"

namespace zumiUI {

int AVSetupWizard_CreateWindow(const std::vector<CameraInfo_t>& cameras, int selected) {
    int id = -1;
    // Capturing by reference relies on SendToUI waiting for the closure. id stays -1 when the
    // closure or the hook does not run.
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

// The unnamed bool has no effect.
int AVSetup_CreateWindow(bool, const std::vector<CameraInfo_t>& cameras, int selected) {
    int id = -1;
    SendToUI([&] {
        if (const auto create = AVSetupSettingsUI::Get().create) id = create(cameras, selected);
    });
    return id;
}

void AVSetup_SetToForeground() {
    PostToUI([] {
        if (const auto call = AVSetupSettingsUI::Get().toForeground) call();
    });
}

void AVSetup_OnStartChanging() {
    PostToUI([] {
        if (const auto call = AVSetupSettingsUI::Get().startChanging) call();
    });
}

void AVSetup_OnReceiveFrame() {
    PostToUI([] {
        if (const auto call = AVSetupSettingsUI::Get().receiveFrame) call();
    });
}

void AVSetup_OnChangeFailed(const char* reason) {
    // The text is copied before posting, since the caller's buffer may not last; null becomes an
    // empty string because std::string cannot be built from null.
    PostToUI([reason = std::string(reason ? reason : "")] {
        if (const auto call = AVSetupSettingsUI::Get().changeFailed) call(reason);
    });
}

}  // namespace zumiUI
