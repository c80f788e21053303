#pragma once
// The window of a signed-in session: a frameless window with its own title bar, the
// sidebar with the profile badge on the left, and one page at a time on the right, below
// the connection bar and the clinic alert bar. Qt thread only.
#include <QAbstractItemModel>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Windows/main/MainWindowInterface.h"
#include "Windows/main/SidebarItemType.h"

class CQtResizeControls;
class QHBoxLayout;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ZumiMainWindowProfile;
class ZumiMainWindowSidebar;
class ZumiMainWindowSidebarItem;

// The title bar's logo: a press reaches the window (so it can start a drag); a double
// click does nothing (so it does not maximise).
class ZumiMainWindowIcon : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Reports mouse-button presses, releases and double clicks on watched widgets, never
// consuming them.
class MouseButtonSignaler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
signals:
    void mouseButtonEvent(QWidget* widget, QMouseEvent* event);
};

// Where the window keeps its normal geometry between runs (corners, right and bottom
// inclusive; all 0 until first saved).
struct MainWindowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const MainWindowRect&) const = default;
};
struct MainWindowRectStore {
    std::function<MainWindowRect()> load;
    std::function<void(const MainWindowRect&)> save;
};
// The store of the signed-in account's settings, unless a test replaced it.
MainWindowRectStore& MainWindowGeometryStore();

class ZumiMainWindow : public ZumiMainWindowInterface {
    Q_OBJECT
public:
    ZumiMainWindow();
    ~ZumiMainWindow() override;

    // The process's main window, or null (Qt thread only).
    static ZumiMainWindow* Current();

    void InitAfterSignIn() override;
    void ShowAndActivate(bool forceForeground) override;

    // Reveals the chats entry for the rest of the session (the recent-chat list changed).
    void ShowChatsSidebarItem();
    // Reveals a sidebar entry (the chats entry for the rest of the session).
    void ShowSidebarItem(SidebarItemType type);
    void UpdateContactRequestCount();

    // Pages; null while absent.
    QWidget* ChatsPage() const { return chatsPane; }
    QWidget* ContactsPage() const { return contactsPane; }
    QWidget* RecentCallsPage() const { return meetingHistory; }
    QWidget* SettingsPage() const { return settingsPage; }
    QWidget* ClinicPage() const { return clinicDashboard; }
    // The address book's flat contact list; null while absent.
    QAbstractItemModel* ContactsList() const { return contactsList; }
    template <class T>
    T* Page(QWidget* page) const {
        return dynamic_cast<T*>(page);
    }

    bool ShownOnce() const { return shownOnce; }
    // While the client is locked behind its PIN, a show only tells the windows' snapshot that
    // the window wants to be seen once unlocked, whichever road asked for it.
    void setVisible(bool visible) override;
    bool Initialised() const { return initialised; }
    // The sidebar entry of a type, or null; the type of the current entry.
    QListWidgetItem* SidebarEntry(SidebarItemType type) const;
    ZumiMainWindowSidebarItem* SidebarItemWidget(SidebarItemType type) const;
    SidebarItemType CurrentSidebarType() const;
    ZumiMainWindowProfile* Profile() const { return userProfile; }
    ZumiMainWindowSidebar* Sidebar() const { return sideBar; }
    QListWidget* SidebarList() const { return sideBarList; }
    QMenu* MoreOptionsMenu() const { return moreMenu; }

signals:
    void windowIconLeftClicked();
    void windowIconRightClicked();
    void windowIconDblClick();
    void ShowConnected(bool bConnected);
    void SetConnectingMessage(const std::string& msg);
    void SetFirewallMessage(const std::string& msg);
    void ShowConnectNowButton(bool bShow);
    void SetSelected(SidebarItemType sideBarItemType);
    void SetSideBarNotificationCount(SidebarItemType sideBarItemType, int count);

public slots:
    void setWindowTitle(const QString& text);
    void setWindowIcon(const QIcon& ico);
    void on_minimizeButton_clicked();
    void on_restoreButton_clicked();
    void on_maximizeButton_clicked();
    void on_closeButton_clicked();
    void on_windowTitlebar_doubleClicked();
    void p_OnSideBarSelectionChanged();
    void p_OnSideBarItemPressed(QListWidgetItem* item);
    void p_OnBtnConnectNow();
    void p_ShowConnected(bool bConnected);
    void p_SetConnectingMessage(const std::string& msg);
    void p_SetFirewallMessage(const std::string& msg);
    void p_ShowConnectNowButton(bool bShow);
    void p_SetSelected(SidebarItemType type);
    void p_SetSideBarNotificationCount(SidebarItemType type, int count);
    void p_SetTheme();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetupForm();
    void RetranslateTexts();
    void BuildSidebarEntries();
    void SizeSidebarList();
    QListWidgetItem* AddSidebarEntry(SidebarItemType type, const char* icon, const QString& text, int hintWidth);
    int VisibleEntryCount() const;
    // Makes a page from its factory, or the "not in this build" label.
    QWidget* MakePage(SidebarItemType type);
    void HidePage(SidebarItemType type);
    void ShowPage(SidebarItemType type);
    void PlaceContent();
    void UpdateButtons(bool active, bool notMaximised);
    void ScheduleButtonUpdate();
    void SaveGeometry();
    void RestoreGeometry();
    void OnContactRequestsChanged(bool newRequest);

    // Form.
    QHBoxLayout* horizontalLayout_2;
    QWidget* windowFrame;
    QVBoxLayout* verticalLayout;
    QWidget* windowTitlebar;
    ZumiMainWindowIcon* icon;
    QLabel* titleText;
    QToolButton* minimizeButton;
    QToolButton* restoreButton;
    QToolButton* maximizeButton;
    QToolButton* closeButton;
    QWidget* disconnectedPanel;
    QLabel* labUnableReachDirectory;
    QLabel* labConnectCountdown;
    QLabel* labFirewallMessage = nullptr;
    QPushButton* btnTryConnectNow;
    QWidget* panelClinicAcknowledge;
    QLabel* labAcknowledgeClinicAlertIcon;
    QLabel* labAcknowledgeClinicAlert;
    QPushButton* btnAcknowledgeAll;
    QWidget* windowContent;
    ZumiMainWindowSidebar* sideBar;
    ZumiMainWindowProfile* userProfile;
    QListWidget* sideBarList;
    QWidget* appContent;
    QHBoxLayout* horizontalLayout_5;

    CQtResizeControls* resizeControls = nullptr;
    bool cachedActive = false;
    bool cachedNotMaximised = false;
    bool mousePressed = false;
    bool dragStarted = false;
    QPoint pressPosition;

    QPointer<QWidget> chatsPane;
    QPointer<QWidget> contactsPane;
    QPointer<QWidget> meetingHistory;
    QPointer<QWidget> settingsPage;
    QPointer<QWidget> clinicDashboard;
    QPointer<QAbstractItemModel> contactsList;
    QListWidgetItem* currentItem = nullptr;
    std::map<SidebarItemType, QListWidgetItem*> entries;

    // The profile badge's feed of address book changes while the window lives.
    std::shared_ptr<void> contactWatch;

    bool shownOnce = false;
    bool applyingGeometry = false;
    bool initialised = false;
    bool chatsRevealed = false;
    bool moreMenuOpen = false;
    QPointer<QMenu> moreMenu;
};
