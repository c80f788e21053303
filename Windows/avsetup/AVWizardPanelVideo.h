#pragma once
// The wizard's first page: the chosen camera's live preview and "Do you see yourself?". It
// polls the camera list every 3 seconds while shown, notices a camera that gives no picture
// within 20 seconds, leads through the no-webcam and does-not-work paths and remembers
// whether the camera passed.
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "UIAbstraction/zumiCameraInfo.h"

class CAVWizardWindow;
class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class VideoRenderWidget;

class AVWizardPanelVideo : public QWidget {
    Q_OBJECT
public:
    explicit AVWizardPanelVideo(QWidget* parent = nullptr);
    ~AVWizardPanelVideo() override;

    void SetWizard(CAVWizardWindow* wizard) { wizard_ = wizard; }

    // From the window's slots.
    void OnCameraStart();
    void OnFirstFrame();
    void ShowCameraFailure(const std::string& reason);
    void UpdateCameraList(const std::vector<CameraInfo_t>& list, int selected);

    bool CameraWorks() const { return cameraWorks_; }
    bool ReceivingFrames() const { return receivingFrames_; }
    int State() const { return state_; }
    QComboBox* CameraList() const { return comboCamera_; }
    VideoRenderWidget* Preview() const { return videoWidget_; }

private slots:
    void p_OnBtnPreviewYes();
    void p_OnBtnPreviewNo();
    void p_OnBtnCameraDoesNotWork();
    void p_OnBtnNext();
    void p_OnBtnNoWebcam();
    void p_OnBtnPlugWebcamContinue();
    void p_OnBtnSeeMyself();
    void p_RefreshTimerSlot();
    void p_UpdateInputHeight(const QSizeF& newSize);
    void p_OnComboCameraIndexChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_UpdateCameraPanel(int state);
    void ApplyTexts();
    void ShowCameraFailImage();
    void ShowStatus(const QString& text);

    std::vector<CameraInfo_t> cameras_;
    int state_ = 0;
    uint32_t cameraStartTime_ = 0;
    bool cameraWorks_ = true;
    bool receivingFrames_ = false;
    uint32_t webcamScanStartTime_ = 0;
    bool scanNow_ = false;
    uint32_t lastListPoll_ = 0;
    CAVWizardWindow* wizard_ = nullptr;

    QTimer* refreshTimer_ = nullptr;
    QWidget* panelLeft_ = nullptr;
    QWidget* panelRight_ = nullptr;
    QLabel* labTitle_ = nullptr;
    QWidget* panelPreviewYesNo_ = nullptr;
    QLabel* labSeeYourselfQuestion_ = nullptr;
    QPushButton* btnYes_ = nullptr;
    QPushButton* btnNo_ = nullptr;
    QWidget* panelNoWebcam_ = nullptr;
    QLabel* labPlugInWebCam_ = nullptr;
    QPushButton* btnPlugWebcamContinue_ = nullptr;
    QPushButton* btnNoWebcam_ = nullptr;
    QWidget* panelSetup_ = nullptr;
    QTextEdit* editTroubleshoot_ = nullptr;
    QPushButton* btnSeeMyself_ = nullptr;
    QPushButton* btnDoesNotWork_ = nullptr;
    QWidget* panelWebcamDoesNotWork_ = nullptr;
    QLabel* labWebCamDoesntWork_ = nullptr;
    QLabel* labContactSupport_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    VideoRenderWidget* videoWidget_ = nullptr;
    QLabel* labStatusMsg_ = nullptr;
    QComboBox* comboCamera_ = nullptr;
};
