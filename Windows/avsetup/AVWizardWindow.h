#pragma once
// The "Audio and Camera Setup" wizard: a small frameless window that walks the user through
// the camera, speaker, microphone and summary pages in that order, never back. At most one
// exists; the core opens it and reports the camera preview's progress through the zumiUI
// set-up wizard calls, and renders the preview into the camera page's video widget.
#include <string>
#include <vector>

#include "UIAbstraction/zumiCameraInfo.h"
#include "Windows/QtGUI/CQtWindow.h"

class AVWizardPanelMicrophone;
class AVWizardPanelSpeaker;
class AVWizardPanelSummary;
class AVWizardPanelVideo;
class QLabel;
class QWidget;

class CAVWizardWindow : public CQtWindow {
    Q_OBJECT
public:
    static constexpr int kPageVideo = 0;
    static constexpr int kPageSpeaker = 1;
    static constexpr int kPageMicrophone = 2;
    static constexpr int kPageSummary = 3;
    static constexpr int kNoPage = 4;

    CAVWizardWindow();
    ~CAVWizardWindow() override;

    void* QueryInterface(const std::type_index& type) override;

    // Hides every page and shows page n, unless n is current already.
    void GoToPage(int page);
    int CurrentPage() const { return currentPage_; }

    AVWizardPanelVideo* PanelVideo() const { return panelVideo_; }
    AVWizardPanelSpeaker* PanelSpeaker() const { return panelSpeaker_; }
    AVWizardPanelMicrophone* PanelMicrophone() const { return panelMicrophone_; }
    AVWizardPanelSummary* PanelSummary() const { return panelSummary_; }

    // The one wizard of the process, null when none is open (Qt thread).
    static CAVWizardWindow* Current();
    // Registers the zumiUI set-up wizard calls' UI side.
    static void RegisterUI();

signals:
    void OnClose();
    void SetToForeground();
    void OnStartChanging();
    void OnReceiveFrame();
    void OnChangeFailed(std::string reason);
    void RefreshCameras(std::vector<CameraInfo_t> Camera_list, int selected);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void p_SetToForeground();
    void p_OnStartChanging();
    void p_OnReceiveFrame();
    void p_OnChangeFailed(std::string str);
    void p_RefreshCameras(std::vector<CameraInfo_t> cameras, int selected);

private:
    int currentPage_ = kNoPage;
    QWidget* panelTabBackground_ = nullptr;
    QLabel* labTitle_ = nullptr;
    AVWizardPanelVideo* panelVideo_ = nullptr;
    AVWizardPanelSpeaker* panelSpeaker_ = nullptr;
    AVWizardPanelMicrophone* panelMicrophone_ = nullptr;
    AVWizardPanelSummary* panelSummary_ = nullptr;
};
