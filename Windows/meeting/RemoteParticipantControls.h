#pragma once
// The remote camera window's controls for its participant on the bottom bar: the playback
// volume (a slider, or a pop-up slider when the window is too narrow for it), the switch
// between the participant's microphone and external microphone (stethoscope), the extra
// cameras button with its menu, add-to-contacts and, on the phone bridge's window, the dial
// keypad. Qt thread only.
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "ApplicationLayer/UID/UID.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"

class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;
class RemoteParticipantBookView;

// One checkable item per camera the participant's client announced; choosing one asks that
// client to start or stop sending it. Camera names are the client's own text: shown plainly.
void PopulateRemoteCamerasMenu(const UID& user, const CameraState& cameras, QMenu* menu);

class RemoteParticipantControls : public QObject {
    Q_OBJECT
public:
    // The controls live on bar; the volume pop-up opens over popupHost (the video).
    RemoteParticipantControls(const UID& user, QWidget* bar, QWidget* popupHost);
    ~RemoteParticipantControls() override;

    // Adds the controls to the bar's layout in their order on screen.
    void AddTo(QBoxLayout* layout);
    void UpdateMics(const MicState& state);
    void UpdateCameras(const CameraState& cameras);
    // Full-size controls from 385 pixels on, the slider itself from 240.
    void AdjustToWidth(int width);
    // Offered while the participant is not in the address book and editing it is allowed.
    void UpdateAddContactButton();
    // Offered on the phone bridge's window while the meeting lets the user dial out.
    void UpdateDialKeypadButton();

    QLabel* SpeakerLabel() const { return m_labSpeakerVol; }
    QSlider* VolumeSlider() const { return m_sliderVol; }
    QWidget* VolumePopup() const { return m_popup; }
    QWidget* ExternalMicContainer() const { return m_micContainer; }
    QToolButton* ExternalMicButton() const { return m_btnExternalMic; }
    QWidget* RemoteCameraContainer() const { return m_cameraContainer; }
    QPushButton* RemoteCameraButton() const { return m_chkRemoteCamera; }
    QPushButton* AddContactButton() const { return m_btnAddContact; }
    QPushButton* DialKeypadButton() const { return m_btnDialKeypad; }
    // The extra cameras' menu while it is open, else null.
    QMenu* CamerasMenu() const { return m_camerasMenu; }

signals:
    // A menu of the bar opened (true) or closed (false): the window keeps its bars meanwhile.
    void MenuOpen(bool open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_OnSliderVolume(int volume);
    void p_OnExternalMicToggled(bool checked);
    void p_UpdateExternalMicToggle();
    void p_ShowVolumePopup();
    void p_ShowRemoteCamerasMenu();
    void p_OnBtnAddContact();
    void p_OnBtnDialKeypad();

    UID m_user;
    QWidget* m_bar;
    QWidget* m_popupHost;
    QLabel* m_labSpeakerVol;
    QSlider* m_sliderVol;
    QWidget* m_popup = nullptr;
    QSlider* m_popupSlider = nullptr;
    QWidget* m_micContainer;
    QToolButton* m_btnExternalMic;
    QWidget* m_cameraContainer;
    QPushButton* m_chkRemoteCamera;
    QPushButton* m_btnAddContact;
    QPushButton* m_btnDialKeypad = nullptr;
    QMenu* m_camerasMenu = nullptr;
    CameraState m_cameras;
    int m_width = 0;
    // Follows the address book: the participant added or removed elsewhere changes the offer.
    std::shared_ptr<RemoteParticipantBookView> m_bookView;
};
