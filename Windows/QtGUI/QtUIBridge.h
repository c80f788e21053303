#pragma once
// The Qt side of the core-to-UI calls: the core's closures and window operations go to
// the running QtGUI service.
#include "UIAbstraction/zumiUI.h"

class QtUIBridge : public zumiUI::IUIThreadBridge {
public:
    void Post(zumiUI::Closure closure) override;
    bool Send(const zumiUI::Closure& closure) override;
    bool IsUIThread() override;
    void ShowWindow(int windowId, bool bringToFront) override;
    void ResizeWindow(int windowId, int width, int height) override;
    void MoveWindow(int windowId, int x, int y) override;
    void SetTopMost(int windowId, bool topMost) override;
    void RestoreWindow(int windowId) override;
    void CloseWindow(int windowId) override;
    void SetWindowTitle(int windowId, const std::string& utf8Title) override;
    IUIQueryInterface* FindWindow(int windowId) override;
    std::vector<uint64_t> TopLevelWindowsBottomUp() override;
    bool IsWindowShown(uint64_t handle) override;
    void HideWindowByHandle(uint64_t handle) override;
    void ShowWindowByHandle(uint64_t handle, bool raise) override;
};
