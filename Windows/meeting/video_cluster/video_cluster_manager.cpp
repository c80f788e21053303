/*
 * Two maps carry the state: one finds a merged window by its index written as text, the other
 * finds the window that shows a given participant. A docking video is resolved to its user, then
 * to that user's window, then handed over; popping out and snapping back take the user's record
 * from one window, put it into another and repoint the user's entry. Closed or emptied windows
 * leave the index map, and the call controls pass to a remaining window when the main one closes.
 * Only the window lookup and the meeting-state observer deal with being called off the Qt thread.
 */
#include "Windows/meeting/video_cluster/video_cluster_manager.h"

#include <QGuiApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QScreen>
#include <set>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/meeting/video_cluster/video_cluster_by_user_widget.h"
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_cluster/video_tile_view.h"
#include "Windows/meeting/video_window_base.h"

VideoClusterManager* VideoClusterManager::Instance() {
    // Never destroyed: the merged windows may outlive every other owner.
    static VideoClusterManager* const instance = new VideoClusterManager();
    return instance;
}

// Hands back the window already registered under this index, so callers can ask for index 0
// freely. The first window of an empty map becomes the main one and keeps its call controls; later
// ones hide theirs.
CVideoClusterContainerWindow* VideoClusterManager::p_CreateVideoContainerWindow(int index) {
    const std::string key = std::to_string(index);
    if (const auto it = m_windows.find(key); it != m_windows.end()) return it->second;
    // The first merged window begins the arrangement of a meeting (the manager itself lives from
    // the program's start, before any conference): from here the windows' tiles say what each
    // participant's feed is sent at, so whatever default another layout left goes.
    if (m_windows.empty())
        if (const auto reset = VideoClusterHooks::Get().resetVideoConstraints) reset();
    auto* window = new CVideoClusterContainerWindow(index, nullptr);
    if (!m_windows.empty())
        window->PanelBottom()->hide();
    else
        m_mainWindow = window;
    m_windows[key] = window;
    window->ShowContainer();
    // A direct connection runs the handler inside the emit, so the maps are corrected before the
    // closing window's code goes on.
    QObject::connect(
        window, &CVideoClusterContainerWindow::OnWindowClose, window,
        [this, window, key] { p_OnWindowClosed(window, key); }, Qt::DirectConnection);
    return window;
}

void VideoClusterManager::p_OnWindowClosed(CVideoClusterContainerWindow* window, const std::string& key) {
    // The pointer is compared as well as the key, because an emptied window leaves the map early
    // and a new window may already stand under the same key.
    if (const auto it = m_windows.find(key); it != m_windows.end() && it->second == window) m_windows.erase(it);
    // The users are collected first, since erasing from the map inside the range loop would
    // invalidate its iterator.
    std::vector<UID> users;
    for (const auto& [user, w] : m_userWindows)
        if (w == window) users.push_back(user);
    for (const UID& user : users) m_userWindows.erase(user);
    // The guarded pointer is already null while the window is being destroyed.
    if (m_mainWindow == window || m_mainWindow.isNull()) {
        m_mainWindow = nullptr;
        // The heir is the first key in text order: with "10" and "2" left, "10" gets the controls.
        if (!m_windows.empty())
            SetMainVideoContainerWindow(m_windows.begin()->second);
    }
}

CVideoClusterContainerWindow* VideoClusterManager::GetOrCreateVideoContainerWindow(const UID& user) {
    if (const auto it = m_userWindows.find(user); it != m_userWindows.end() && it->second) return it->second;
    CVideoClusterContainerWindow* window = p_CreateVideoContainerWindow(0);
    m_userWindows[user] = window;
    return window;
}

// A user without an entry gets the window of the first user in the map, and null comes back only
// when there is no usable entry. The lookup writes into a local by reference, so it has to finish
// before the return.
CVideoClusterContainerWindow* VideoClusterManager::GetVideoContainerWindow(const UID& user) {
    CVideoClusterContainerWindow* result = nullptr;
    auto lookup = [&] {
        if (const auto it = m_userWindows.find(user); it != m_userWindows.end())
            result = it->second;
        else if (!m_userWindows.empty())
            result = m_userWindows.begin()->second;
    };
    // The application's thread is the Qt thread (also where no QtGUI service runs, as in tests).
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        lookup();
    else
        QtGUIThread::SendEvent(lookup);
    return result;
}

// The remembered user goes before the hook's answer. An empty UID means a null window or no hook.
UID VideoClusterManager::GetWindowUser(CVideoWindowBase* window) {
    if (!window) return UID();
    if (const auto it = m_windowUsers.find(window); it != m_windowUsers.end()) return it->second;
    if (const auto user = VideoClusterHooks::Get().windowUser) return user(window);
    return UID();
}

CVideoClusterContainerWindow* VideoClusterManager::AddVideoWindow(CVideoWindowBase* window) {
    const UID user = GetWindowUser(window);
    m_windowUsers[window] = user;
    CVideoClusterContainerWindow* merged = GetOrCreateVideoContainerWindow(user);
    merged->AddVideoWindow(user, window);
    return merged;
}

void VideoClusterManager::RemoveVideoWindow(CVideoWindowBase* window) {
    // The user is read before the entry is erased, because that entry is the first place
    // GetWindowUser looks.
    const UID user = GetWindowUser(window);
    m_windowUsers.erase(window);
    const auto it = m_userWindows.find(user);
    if (it == m_userWindows.end() || !it->second) return;
    CVideoClusterContainerWindow* merged = it->second;
    merged->RemoveVideoWindow(user, window);
    // The user's entry stays while the group still holds something else, such as a second feed or
    // a share.
    if (!merged->HasGroup(user)) m_userWindows.erase(user);
    CloseVideoContainerWindowIfEmpty(merged);
}

void VideoClusterManager::CloseVideoContainerWindowIfEmpty(CVideoClusterContainerWindow* window) {
    if (!window || window->GroupCount() > 0) return;
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it)
        if (it->second == window) {
            m_windows.erase(it);
            break;
        }
    // The map entry goes at once but the deletion waits for the event loop, so callers further up
    // the stack can still finish with the window.
    window->deleteLater();
}

void VideoClusterManager::PopOutUser(const UID& user) {
    const auto it = m_userWindows.find(user);
    if (it == m_userWindows.end() || !it->second) return;
    CVideoClusterContainerWindow* window = it->second;
    if (window->GroupCount() == 1) return;  // a lone user stays where he is
    VideoUIInfo_t record;
    // The record is taken before the new window is made, so a user with nothing to take leaves no
    // empty window behind.
    if (!window->TakeUserVideo(user, record)) return;
    CVideoClusterContainerWindow* popped = p_CreateVideoContainerWindow(m_nextWindowIndex);
    popped->PanelBottom()->hide();
    // The index only counts up, so each popped-out window gets a key of its own.
    ++m_nextWindowIndex;
    m_userWindows[user] = popped;
    popped->PutUserVideo(user, record);
    popped->SetSpotlight(user);
}

void VideoClusterManager::SnapInUser(const UID& user) {
    const auto it = m_userWindows.find(user);
    if (it == m_userWindows.end() || !it->second) return;
    CVideoClusterContainerWindow* window = it->second;
    VideoUIInfo_t record;
    if (!window->TakeUserVideo(user, record)) return;
    // This comes before the request for window 0: if the user was alone in window 0, its entry
    // must be gone, or the next line would return the window about to be deleted.
    CloseVideoContainerWindowIfEmpty(window);
    CVideoClusterContainerWindow* main = p_CreateVideoContainerWindow(0);
    m_userWindows[user] = main;
    main->PutUserVideo(user, record);
}

void VideoClusterManager::SetMainVideoContainerWindow(CVideoClusterContainerWindow* window) {
    // Hiding comes before showing, so passing the current main window again leaves its controls
    // visible.
    if (m_mainWindow) m_mainWindow->PanelBottom()->hide();
    m_mainWindow = window;
    if (m_mainWindow) m_mainWindow->PanelBottom()->show();
}

void VideoClusterManager::AutoPopoutUsers(const std::vector<UID>& users) {
    // Screens already holding a merged window are gathered once, before any new window appears.
    // With three screens, one of them taken, at most two users are popped out.
    std::set<QScreen*> taken;
    for (const auto& [key, window] : m_windows)
        if (window) taken.insert(window->screen());
    size_t i = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (i >= users.size()) break;
        if (taken.count(screen)) continue;
        const UID user = users[i++];
        const auto it = m_userWindows.find(user);
        if (it == m_userWindows.end() || !it->second) continue;
        VideoUIInfo_t record;
        if (!it->second->TakeUserVideo(user, record)) continue;
        CVideoClusterContainerWindow* popped = p_CreateVideoContainerWindow(m_nextWindowIndex);
        ++m_nextWindowIndex;
        m_userWindows[user] = popped;
        popped->PutUserVideo(user, record);
        const QPoint c = screen->availableGeometry().center();
        // The window is centred on the target screen before it is maximized, so that it maximizes
        // there. With a centre at x 2879 and a width of 800, its left edge goes to 2479.
        popped->move(c.x() - popped->width() / 2, c.y() - popped->height() / 2);
        popped->showMaximized();
        popped->SetSpotlight(user);
    }
}

void VideoClusterManager::OnMeetingStateChange(const UID& user, int newState) {
    const auto self = VideoClusterHooks::Get().selfUser;
    if (!self || user != self() || newState != ZumiMeetingTypes::MEETING_ENDED) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, [this] {
        // Closing a window can change m_windows through p_OnWindowClosed, so the loop runs over a
        // copy, whose guarded pointers turn null if a window is deleted meanwhile.
        std::vector<QPointer<CVideoClusterContainerWindow>> windows;
        for (const auto& [key, window] : m_windows) windows.emplace_back(window);
        for (const auto& window : windows)
            if (window) window->close();
    }, Qt::QueuedConnection);
}

void VideoClusterManager::SetInteractUser(const UID& user) {
    const auto hooks = VideoClusterHooks::Get();
    // The previous user is read before the new one is set, since every group is told both.
    const UID old = hooks.interactUser ? hooks.interactUser() : UID();
    if (hooks.setInteractUser) hooks.setInteractUser(user);
    for (const auto& [key, window] : m_windows)
        if (window)
            for (const auto& [uid, group] : window->Groups()) emit group->InteractUserChangeEvent(user, old);
}
