#pragma once
// The small bar at the bottom of a monitored participant's group: take remote control of the
// participant (one at a time), release it, or remove the participant from the meeting; each
// consequential step asks first. Qt thread only.
#include <QWidget>

#include "ApplicationLayer/UID/UID.h"
#include "UIAbstraction/IUIQueryInterface.h"

class QMenu;
class QPushButton;

class FloatingOptions : public QWidget {
    Q_OBJECT
public:
    FloatingOptions(QWidget* parent, const UID& user);

    // Stays shown while its menu is open.
    void setVisible(bool visible) override;
    void Refit();
    // The participant's microphones: the switch between microphone and stethoscope shows
    // while there are any, named after the one in use.
    void UpdateMicState(const MicState& state);
    // The participant's cameras: the Cameras button shows while there are any.
    void UpdateRemoteCameras(const CameraState& cameras);
    bool MenuOpen() const { return m_bMenuOpen; }

    QWidget* PanelControlEnabled() const { return m_panelControlEnabled; }
    QPushButton* BtnStartControl() const { return m_btnStartControl; }
    QPushButton* BtnExitControl() const { return m_btnExitControl; }
    QPushButton* BtnKick() const { return m_btnKick; }
    QPushButton* BtnRemoteCameras() const { return m_btnRemoteCameras; }
    QPushButton* BtnRemoteMic() const { return m_btnRemoteMic; }

signals:
    void OnSizeChanged();

public slots:
    void OnBtnControl();
    void OnBtnExitControl();
    void OnBtnKick();
    void ShowRemoteCamerasMenu();

private:
    void p_TakeControl();
    void p_OnBtnRemoteMic();

    UID m_user;
    bool m_bMenuOpen = false;
    bool m_bWantVisible = false;  // what the group last asked for
    MicState m_micState;
    CameraState m_cameras;
    QWidget* m_widget = nullptr;
    QPushButton* m_btnKick = nullptr;
    QWidget* m_panelControlEnabled = nullptr;
    QPushButton* m_btnRemoteMic = nullptr;
    QPushButton* m_btnRemoteCameras = nullptr;
    QPushButton* m_btnExitControl = nullptr;
    QPushButton* m_btnStartControl = nullptr;
};
