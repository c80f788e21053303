#pragma once
// Owns the merged meeting windows of a remote-observer meeting: which window shows which
// participant, popping participants out into windows of their own and back, spreading them
// over free screens, and which window carries the call controls. Qt thread only, except the
// meeting-state observer, which hands its work to the Qt thread.
#include <QPointer>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

class CVideoClusterContainerWindow;
class CVideoWindowBase;
struct VideoUIInfo_t;

class VideoClusterManager {
public:
    static VideoClusterManager* Instance();

    CVideoClusterContainerWindow* GetOrCreateVideoContainerWindow(const UID& user);
    // A lookup for the core bridge; creates nothing.
    CVideoClusterContainerWindow* GetVideoContainerWindow(const UID& user);
    UID GetWindowUser(CVideoWindowBase* window);
    // A video window that docks: into its user's merged window (created when needed), which
    // is returned. The user is remembered, as a window being destroyed no longer tells it.
    CVideoClusterContainerWindow* AddVideoWindow(CVideoWindowBase* window);
    void RemoveVideoWindow(CVideoWindowBase* window);
    void CloseVideoContainerWindowIfEmpty(CVideoClusterContainerWindow* window);
    void PopOutUser(const UID& user);
    void SnapInUser(const UID& user);
    void SetMainVideoContainerWindow(CVideoClusterContainerWindow* window);
    void AutoPopoutUsers(const std::vector<UID>& users);
    // Takes or releases remote control of a participant (null: none) and tells every group.
    void SetInteractUser(const UID& user);
    // From any thread: the signed-in user's MEETING_ENDED closes every merged window.
    void OnMeetingStateChange(const UID& user, int newState);

    const std::map<UID, CVideoClusterContainerWindow*>& UserWindows() const { return m_userWindows; }
    const std::map<std::string, CVideoClusterContainerWindow*>& Windows() const { return m_windows; }
    CVideoClusterContainerWindow* MainWindow() const { return m_mainWindow; }
    int NextWindowIndex() const { return m_nextWindowIndex; }
    void SetMeetingCallbackId(int id) { m_meetingCallbackId = id; }
    int MeetingCallbackId() const { return m_meetingCallbackId; }

private:
    VideoClusterManager() = default;
    CVideoClusterContainerWindow* p_CreateVideoContainerWindow(int index);
    void p_OnWindowClosed(CVideoClusterContainerWindow* window, const std::string& key);

    std::map<UID, CVideoClusterContainerWindow*> m_userWindows;
    std::map<CVideoWindowBase*, UID> m_windowUsers;
    QPointer<CVideoClusterContainerWindow> m_mainWindow;
    std::map<std::string, CVideoClusterContainerWindow*> m_windows;  // text order: "10" before "2"
    int m_nextWindowIndex = 1;
    int m_meetingCallbackId = -1;
};
