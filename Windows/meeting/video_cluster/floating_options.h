#pragma once
// The small bar at the bottom of a monitored participant's group: take remote control of the
// participant (one at a time), release it, or remove the participant from the meeting; each
// consequential step asks first. Qt thread only.
#include <QWidget>

#include "ApplicationLayer/UID/UID.h"

class QPushButton;

class FloatingOptions : public QWidget {
    Q_OBJECT
public:
    FloatingOptions(QWidget* parent, const UID& user);

    // Stays shown while its menu is open.
    void setVisible(bool visible) override;
    void Refit();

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

private:
    void p_TakeControl();

    UID m_user;
    bool m_bMenuOpen = false;
    QWidget* m_widget = nullptr;
    QPushButton* m_btnKick = nullptr;
    QWidget* m_panelControlEnabled = nullptr;
    QPushButton* m_btnRemoteMic = nullptr;
    QPushButton* m_btnRemoteCameras = nullptr;
    QPushButton* m_btnExitControl = nullptr;
    QPushButton* m_btnStartControl = nullptr;
};
