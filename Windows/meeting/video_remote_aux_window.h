#pragma once
// The window of one extra camera of another participant: his second (third...) camera as his
// client sends it besides the main one. Over the video: status lines, the pan-tilt-zoom
// panel and a bar with snapshot, a settings button whose menu asks the participant to stop
// sending this camera, and snap in / pop out. No sound, chat or call controls: those live on
// the participant's main camera window. Qt thread only.
#include "Windows/meeting/VideoFeedWindow.h"

class QMenu;

class CVideoRemoteAuxWindow final : public CVideoFeedWindow {
    Q_OBJECT
public:
    CVideoRemoteAuxWindow(const UID& user, unsigned char feedId);

    // The core's warnings about the participant belong to his main window: none here.
    void ShowWarningString(const std::string& text) override;
    // The participant's microphones are never shown here; a call is a programming error.
    void UpdateRemoteMicUI(const MicState& state) override;
    // "Remove Camera" is offered only while the participant still announces this camera.
    void UpdateRemoteCameraUI(const CameraState& state) override;

    // The settings menu while it is open, else null.
    QMenu* SettingsMenu() const { return m_settingsMenu; }

public slots:
    void p_OnBtnSettings();

private:
    QMenu* m_settingsMenu = nullptr;
};
