#pragma once
// The signed-in user's badge on top of the sidebar: initials with the presence icon on the
// corner, the full name and account as tooltip, and on a click the account menu (presence
// choices, account pages, own video, logout).
#include <QWidget>
#include <string>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;

// The user as the badge shows it.
struct ContactInfo {
    std::string accountName;
    std::string text;  // not used here
    std::string firstName;
    std::string lastName;
    int status = 0;  // local presence
};
Q_DECLARE_METATYPE(ContactInfo)

class ZumiMainWindowProfile : public QWidget {
    Q_OBJECT
public:
    explicit ZumiMainWindowProfile(QWidget* parent = nullptr);

    // The texts in the current language.
    void RetranslateTexts();

    // Pure: the badge's initials and the tooltip for these names (tooltip texts not elided).
    static QString Initials(const ContactInfo& info, bool hideAccountNames);
    static QString FullName(const ContactInfo& info);

    const ContactInfo& MyContactInfo() const { return info; }
    QLabel* BadgeLabel() const { return labUserDisplayname; }
    QLabel* StatusIconLabel() const { return statusIcon; }
    // The menu of the current opening, null while closed.
    QMenu* Menu() const { return menu; }
    bool MenuOpen() const { return menuOpen; }

    QAction* actionChangeStatusOnline;
    QAction* actionChangeStatusOffline;
    QAction* actionChangeStatusBusy;
    QAction* actionLogout;
    QAction* actionOpenMyVideo;
    QAction* actionEditProfile;
    QAction* actionDeleteAccount;

signals:
    void SetMyContactInfo(const ContactInfo& contactInfo);

public slots:
    void p_SetMyContactInfo(const ContactInfo& contactInfo);
    // Address book changes; other accounts are ignored.
    void p_OnHandleUpdateStatus(const std::string& accountName, int status);
    void p_OnHandleModifyContact(const std::string& accountName, const std::string& firstName,
                                 const std::string& lastName);
    void p_OnActionOpenMyVideo();
    void p_OnActionLogout();
    void p_OnActionEditProfile();
    void p_OnActionChangeUserStatus(int newStatus);
    void p_OnActionDeleteAccount();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateStatusIcon();
    void PlaceStatusIcon();
    void UpdateDisplayName();
    QMenu* BuildMenu();
    void OpenAccountPage(const std::string& page);

    QHBoxLayout* horizontalLayout;
    QLabel* labUserDisplayname;
    QLabel* statusIcon;
    QMenu* menu = nullptr;
    ContactInfo info;
    bool menuOpen = false;
    bool hovered = false;
};

// The presence icon of a local status.
QString StatusIconPath(int status);
