#pragma once
// The window of one of the user's own extra cameras (an auxiliary feed). Its settings menu
// sets the feed's resolution, frame rate and mirroring, moves the feed to another camera,
// switches the camera off or deletes it; the camera's trouble shows with "Restart camera".
// Closing it only hides it while the feed is set up. Qt thread only.
#include <functional>
#include <string>
#include <vector>

#include "Windows/meeting/VideoFeedWindow.h"

class QMenu;

// One camera as the "Switch Camera" submenu lists it.
struct LocalAuxCameraEntry {
    std::string deviceId;
    std::string name;
    int feed = 255;        // the feed the camera serves; 255 for none
    std::string feedName;  // the user's name for that feed, empty for none
};

// The submenu's label of a camera: "[Main Cam] name" for the main feed, "[feed name] name" or
// "[Aux Cam N] name" for an extra one, the name alone for a camera no feed uses.
QString LocalAuxSwitchCameraLabel(const LocalAuxCameraEntry& camera);
// Adds the "Switch Camera" submenu: each camera checkable, checked when it serves `feed`;
// choosing one calls `select` with its device id.
QMenu* AddLocalAuxSwitchCameraMenu(QMenu* parent, const std::vector<LocalAuxCameraEntry>& cameras,
                                   unsigned char feed, std::function<void(const std::string& deviceId)> select);

class CVideoLocalAuxWindow final : public CVideoFeedWindow {
    Q_OBJECT
public:
    explicit CVideoLocalAuxWindow(unsigned char feedId);

    // The own cameras' microphones are not this window's; a call is a programming error.
    void UpdateRemoteMicUI(const MicState& state) override;
    void UpdateRemoteCameraUI(const CameraState&) override {}

    // The settings menu while it is open, else null.
    QMenu* SettingsMenu() const { return m_settingsMenu; }

public slots:
    void p_OnBtnSettings();
    // Deletes the extra camera's feed (the core then closes the window).
    void p_OnRemoveCamera();
    // Switches the camera off while its feed is set up and on.
    void p_OnDisableCamera();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QMenu* m_settingsMenu = nullptr;
};
