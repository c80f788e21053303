/*
 * Declares a page that keeps its own test state and verdict and tells its wizard when to move on.
 * The owner hands over the wizard through SetWizard and can read the outcome from DeviceWorks() at
 * any time.
 */
#pragma once
// The wizard's third page: the chosen microphone's level meter, sampled every 100 ms, and
// "Do you see the mic turning red?", with a troubleshooting path that ends in does-not-work.
#include <QWidget>

class AVWizardVolumeDotsWidget;
class CAVWizardWindow;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

class AVWizardPanelMicrophone : public QWidget {
    Q_OBJECT
public:
    explicit AVWizardPanelMicrophone(QWidget* parent = nullptr);
    ~AVWizardPanelMicrophone() override;

    // The pointer is kept but not owned: the destructor leaves it alone.
    void SetWizard(CAVWizardWindow* wizard) { wizard_ = wizard; }
    // True from the start and false once state 2 is entered, so a page that was never opened
    // counts as working.
    bool DeviceWorks() const { return deviceWorks_; }
    int State() const { return state_; }
    QComboBox* DeviceList() const { return comboMicrophones_; }
    AVWizardVolumeDotsWidget* Meter() const { return volumeDotsWidget_; }

signals:
    // Emitted from the audio service's callbacks and connected to the page's own slots, which
    // carries the event over to the GUI thread.
    void OnAudioEngineInitialized();
    void OnAudioDeviceChange();

private slots:
    void p_OnComboMicrophoneIndexChanged(int row);
    void p_UpdateVolumeDots();
    void p_OnBtnPreviewYes();
    void p_OnBtnPreviewNo();
    void p_OnBtnMicDoesNotWork();
    void p_OnBtnMicTurnsRed();
    void p_OnBtnDone();
    void p_UpdateMicComboList();
    void p_OnAudioEngineInitialized();
    void p_OnAudioDeviceChange();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_UpdateMicPanel(int state);
    void ApplyTexts();
    void MoveOn();

    // 0 asks the question, 1 troubleshoots, 2 says the microphone does not work.
    int state_ = 0;
    bool deviceWorks_ = true;
    // Set on the first list refresh that finds the engine initialized; it decides whether state 0
    // enables Yes and No.
    bool engineReady_ = false;
    // Tells the destructor whether there is a subscription to withdraw.
    bool subscribed_ = false;
    CAVWizardWindow* wizard_ = nullptr;
    QTimer* levelTimer_ = nullptr;

    QWidget* panelLeft_ = nullptr;
    QWidget* panelRight_ = nullptr;
    QLabel* labMicrophoneTitle_ = nullptr;
    QWidget* panelYesNo_ = nullptr;
    QLabel* labMicTurnRed_ = nullptr;
    QPushButton* btnYes_ = nullptr;
    QPushButton* btnNo_ = nullptr;
    QWidget* panelTroubleshoot_ = nullptr;
    QLabel* labChooseDifferntMic_ = nullptr;
    QPushButton* btnMicTurnsRed_ = nullptr;
    QPushButton* btnMicDoesNotWork_ = nullptr;
    QWidget* panelDoesNotWork_ = nullptr;
    QLabel* labMicDoesNotWork_ = nullptr;
    QLabel* labContactSupport_ = nullptr;
    QPushButton* btnDone_ = nullptr;
    QLabel* imgMic_ = nullptr;
    QLabel* imgMicFail_ = nullptr;
    QLabel* imgMicActive_ = nullptr;
    AVWizardVolumeDotsWidget* volumeDotsWidget_ = nullptr;
    QComboBox* comboMicrophones_ = nullptr;
};
