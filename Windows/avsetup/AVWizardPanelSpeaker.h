/*
 * Declares the speaker page as a widget that holds its own state number and device verdict and
 * hands them out through inline getters. The summary page calls DeviceWorks() and reads the
 * current text of DeviceList() each time it is shown, so both must stay valid after this page is
 * left.
 */
#pragma once
// The wizard's second page: "Play test sound" on the chosen speaker and "Do you hear the ring
// tone?", the speaker's output level on a meter while the question shows, and a
// troubleshooting path that ends in does-not-work.
#include <QWidget>

// Forward declarations are enough here because only pointers to these types appear. Code that uses
// what Meter() or DeviceList() returns has to include the full type itself.
class AVWizardVolumeDotsWidget;
class CAVWizardWindow;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

class AVWizardPanelSpeaker : public QWidget {
    Q_OBJECT
public:
    explicit AVWizardPanelSpeaker(QWidget* parent = nullptr);
    ~AVWizardPanelSpeaker() override;

    // Keeps a plain pointer and takes no ownership. It is null until this is called, so code that
    // uses wizard_ has to allow for that.
    void SetWizard(CAVWizardWindow* wizard) { wizard_ = wizard; }
    bool DeviceWorks() const { return deviceWorks_; }
    int State() const { return state_; }
    QComboBox* DeviceList() const { return comboSpeakers_; }
    AVWizardVolumeDotsWidget* Meter() const { return volumeDotsWidget_; }

signals:
    void OnAudioEngineInitialized();
    void OnAudioDeviceChange();

private slots:
    void p_UpdateVolumeDots();
    void p_OnComboSpeakerIndexChanged(int row);
    void p_OnBtnPreviewYes();
    void p_OnBtnPreviewNo();
    void p_OnBtnPlayTestSound();
    void p_OnBtnSpeakerDoesNotWork();
    void p_OnBtnNext();
    void p_UpdateSpeakerComboList();
    void p_OnAudioEngineInitialized();
    void p_OnAudioDeviceChange();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_UpdateSpeakerPanel(int state);
    void ApplyTexts();

    int state_ = 0;
    // Starts as true: the speaker counts as working until the page decides otherwise, and the
    // summary turns a false here into "Not found".
    bool deviceWorks_ = true;
    bool engineReady_ = false;
    bool subscribed_ = false;
    bool soundPlaying_ = false;  // the looping test sound was started and not stopped yet
    CAVWizardWindow* wizard_ = nullptr;
    QTimer* levelTimer_ = nullptr;

    QWidget* panelLeft_ = nullptr;
    QWidget* panelRight_ = nullptr;
    QLabel* labTitle_ = nullptr;
    QWidget* panelPlayTestSound_ = nullptr;
    QLabel* labInstructions_ = nullptr;
    QToolButton* btnPlayTestSound_ = nullptr;
    QWidget* panelDoYouHear_ = nullptr;
    QLabel* labRingtoneQuestion_ = nullptr;
    QPushButton* btnYes_ = nullptr;
    QPushButton* btnNo_ = nullptr;
    QWidget* panelChooseDifferentSpeaker_ = nullptr;
    QLabel* labChooseAnotherDev_ = nullptr;
    QToolButton* btnPlayTestSound2_ = nullptr;
    QPushButton* btnSpeakerDoesNotWork_ = nullptr;
    QWidget* panelSpeakerNotWorking_ = nullptr;
    QLabel* labSpeakerDoesntWork_ = nullptr;
    QLabel* labContactSupport_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    QLabel* imgSpeaker_ = nullptr;
    QLabel* imgSpeakerFail_ = nullptr;
    AVWizardVolumeDotsWidget* volumeDotsWidget_ = nullptr;
    QComboBox* comboSpeakers_ = nullptr;
    QLabel* labSpeakerName_ = nullptr;
};
