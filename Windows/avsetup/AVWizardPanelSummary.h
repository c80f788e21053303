#pragma once
// The wizard's last page: at each showing, whether each device passed and which one was
// chosen, read from the three device pages: "Setup completed" or "Setup is incomplete" with
// the device names or "Not found". "Done" closes the wizard.
#include <QWidget>

class CAVWizardWindow;
class QLabel;
class QPushButton;

class AVWizardPanelSummary : public QWidget {
    Q_OBJECT
public:
    explicit AVWizardPanelSummary(QWidget* parent = nullptr);
    ~AVWizardPanelSummary() override;

    void SetWizard(CAVWizardWindow* wizard) { wizard_ = wizard; }
    QPushButton* DoneButton() const { return btnDone_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyTexts();

    CAVWizardWindow* wizard_ = nullptr;
    QLabel* imgSetupComplete_ = nullptr;
    QLabel* labSetupComplete_ = nullptr;
    QLabel* imgSetupIncomplete_ = nullptr;
    QLabel* labSetupIncomplete_ = nullptr;
    QLabel* labWebcam_ = nullptr;
    QLabel* labCameraName_ = nullptr;
    QLabel* labCameraNotFound_ = nullptr;
    QLabel* labSpeaker_ = nullptr;
    QLabel* labSpeakerName_ = nullptr;
    QLabel* labSpeakerNotFound_ = nullptr;
    QLabel* labMicrophone_ = nullptr;
    QLabel* labMicrophoneName_ = nullptr;
    QLabel* labMicrophoneNotFound_ = nullptr;
    QWidget* contactSupport_ = nullptr;
    QLabel* labContactSupport_ = nullptr;
    QPushButton* btnDone_ = nullptr;
};
