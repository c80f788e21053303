/*
 * Shows the signed-in user as a small badge and opens the account menu when the badge is pressed.
 * A single ContactInfo copy holds the user's data: the update slots write it first and then redraw
 * the part that depends on it, either the presence icon or the initials and tooltip. The menu is
 * built anew at each opening from the runtime settings, while the actions in it belong to the
 * badge and are reused. The flags hovered and menuOpen together decide how long the hover
 * background stays. Account pages and the video window are opened through a work queue, so the
 * menu's handler returns at once.
 */
#include "Windows/main/ZumiMainWindowProfile.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Startup/ZumiSignedLinks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/address_book/MyProfileWidget.h"
#include "Windows/main/MainWindowCollaborators.h"

namespace {
using zumiqt::Q;
// Pixel limit for one tooltip line, measured in the tooltip's font.
constexpr int kElideWidth = 400;
// Both sheets select by class name, so switching them recolours the badge's own background and
// leaves the labels inside it alone.
const char* const kHideStyle = "ZumiMainWindowProfile{background:transparent;}";
const char* const kHoverStyle = "ZumiMainWindowProfile{background:#31343D;}";

// The action is a child of owner, so it outlives the menus it is put into. The text given here
// stays until RetranslateTexts replaces it.
QAction* MakeAction(QWidget* owner, const char* name, const char* text, const char* icon) {
    auto* action = new QAction(owner);
    action->setObjectName(name);
    action->setText(text);
    action->setIcon(QIcon(QPixmap(icon)));
    return action;
}

// Code points, so a letter outside the Basic Multilingual Plane is one character.
std::u32string Chars(const std::string& utf8) { return Q(utf8).toStdU32String(); }

}  // namespace

// A call shares the busy icon. Every other value, the invisible status and unknown numbers
// included, ends at the offline icon, so the path is never empty.
QString StatusIconPath(int status) {
    switch (status) {
        case kStatusOnline: return ":/user_status/images/user_status/statusOnline.svg";
        case kStatusBusy:
        case kStatusInCall: return ":/user_status/images/user_status/statusBusy.svg";
        default: return ":/user_status/images/user_status/statusOffline.svg";
    }
}

ZumiMainWindowProfile::ZumiMainWindowProfile(QWidget* parent) : QWidget(parent) {
    // Needed for SetMyContactInfo to be emitted from another thread: Qt can then queue a copy of
    // the argument to this widget's thread.
    qRegisterMetaType<ContactInfo>("ContactInfo");
    setObjectName("userProfile");
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it, and the hover colour would not show.
    setAttribute(Qt::WA_StyledBackground);
    // The widget is not shown yet, so Qt holds the resize event back until it is. That matters
    // because resizeEvent uses statusIcon, which is created at the end of this constructor.
    resize(265, 47);
    actionChangeStatusOnline =
        MakeAction(this, "actionChangeStatusOnline", "Online", ":/user_status/images/user_status/statusOnline.svg");
    actionChangeStatusOffline =
        MakeAction(this, "actionChangeStatusOffline", "Hide", ":/user_status/images/user_status/statusOffline.svg");
    actionChangeStatusBusy =
        MakeAction(this, "actionChangeStatusBusy", "Busy", ":/user_status/images/user_status/statusBusy.svg");
    actionLogout = MakeAction(this, "actionLogout", "Logout", ":/addressbook/images/actions/iconLogout.svg");
    actionOpenMyVideo = MakeAction(this, "actionOpenMyVideo", "Open my video", ":/addressbook/images/actions/video.svg");
    actionEditProfile =
        MakeAction(this, "actionEditProfile", "Edit Profile...", ":/addressbook/images/actions/edit_profile.svg");
    actionDeleteAccount =
        MakeAction(this, "actionDeleteAccount", "Delete Account", ":/addressbook/images/actions/delete_acc.svg");
    actionDeleteAccount->setToolTip("Delete Account");

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 10, 0, 7);
    horizontalLayout->setSpacing(0);
    // This spacer and its twin after the label share the free width, which keeps the initials
    // centred.
    horizontalLayout->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labUserDisplayname = new QLabel(this);
    labUserDisplayname->setObjectName("labUserDisplayname");
    labUserDisplayname->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont font;
    font.setFamilies({"Arial", "Microsoft YaHei"});
    font.setPointSize(9);
    font.setBold(true);
    labUserDisplayname->setFont(font);
    labUserDisplayname->setStyleSheet(
        "color: white; border-radius: 4px; background: #61ACBA; padding: 5px; font-size: 9pt; font-weight: bold;");
    // The text comes from user names, so it must not be read as rich text.
    labUserDisplayname->setTextFormat(Qt::PlainText);
    labUserDisplayname->setAlignment(Qt::AlignCenter);
    // Placeholder until the first contact info arrives.
    labUserDisplayname->setText("displayname");
    horizontalLayout->addWidget(labUserDisplayname);
    horizontalLayout->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    connect(this, &ZumiMainWindowProfile::SetMyContactInfo, this, &ZumiMainWindowProfile::p_SetMyContactInfo);
    connect(actionOpenMyVideo, &QAction::triggered, this, &ZumiMainWindowProfile::p_OnActionOpenMyVideo);
    connect(actionLogout, &QAction::triggered, this, &ZumiMainWindowProfile::p_OnActionLogout);
    connect(actionEditProfile, &QAction::triggered, this, &ZumiMainWindowProfile::p_OnActionEditProfile);
    connect(actionDeleteAccount, &QAction::triggered, this, &ZumiMainWindowProfile::p_OnActionDeleteAccount);
    // The lambdas supply the status. Connected directly, the slot would receive the checked flag
    // of triggered as its int.
    connect(actionChangeStatusOnline, &QAction::triggered, this, [this] { p_OnActionChangeUserStatus(kStatusOnline); });
    connect(actionChangeStatusOffline, &QAction::triggered, this,
            [this] { p_OnActionChangeUserStatus(kStatusInvisible); });
    connect(actionChangeStatusBusy, &QAction::triggered, this, [this] { p_OnActionChangeUserStatus(kStatusBusy); });

    // Kept out of the layout on purpose: the icon overlaps the label's corner, which a box layout
    // cannot do, so PlaceStatusIcon positions it by hand.
    statusIcon = new QLabel(this);
    statusIcon->setObjectName("statusIcon");
}

// The actions live as long as the badge, so their texts must be renewed after a language change.
// The title of the account submenu is not among them, because BuildMenu translates it at each
// opening.
void ZumiMainWindowProfile::RetranslateTexts() {
    actionChangeStatusOnline->setText(Q(::tr("Online", "")));
    actionChangeStatusBusy->setText(Q(::tr("Busy", "")));
    actionChangeStatusOffline->setText(Q(::tr("Hide", "")));
    actionEditProfile->setText(Q(::tr("Edit Profile...", "menu item - edit own profile")));
    actionDeleteAccount->setText(Q(::tr("Delete Account", "menu item - delete account")));
    actionOpenMyVideo->setText(Q(::tr("Open my video", "menu item - open my video")));
    actionLogout->setText(Q(::tr("Logout", "menu item - logout")));
}

// The name comes last because it can change the label's size, and UpdateDisplayName then places
// the icon again on the new corner.
void ZumiMainWindowProfile::p_SetMyContactInfo(const ContactInfo& contactInfo) {
    info = contactInfo;
    UpdateStatusIcon();
    UpdateDisplayName();
}

void ZumiMainWindowProfile::p_OnHandleUpdateStatus(const std::string& accountName, int status) {
    // Exact comparison. Until contact info has been set the stored name is empty, so updates for a
    // named account are dropped.
    if (accountName != info.accountName) return;
    // Compared before the assignment below, so a repeated status is not logged again. The icon is
    // reloaded either way.
    if (status != info.status) zumiLog((ZumiFormat("Profile badge: status %1%") % status).str(), 2);
    info.status = status;
    UpdateStatusIcon();
}

void ZumiMainWindowProfile::p_OnHandleModifyContact(const std::string& accountName, const std::string& firstName,
                                                   const std::string& lastName) {
    // The account name is the key here and stays as it was; the names are replaced even when the
    // new ones are empty.
    if (accountName != info.accountName) return;
    info.firstName = firstName;
    info.lastName = lastName;
    UpdateDisplayName();
}

void ZumiMainWindowProfile::UpdateStatusIcon() {
    // The size is in logical pixels; the device pixel ratio goes along so that the loader knows
    // the screen's scale.
    statusIcon->setPixmap(LoadSvgPixmap(StatusIconPath(info.status).toStdString(), QSize(16, 16), devicePixelRatioF()));
    PlaceStatusIcon();
}

// Centres the icon on the label's top right corner. With the label at x 120, y 10 and 24 wide, a
// 16 by 16 icon goes to x 120 + 24 - 8 = 136 and y 10 - 8 = 2. Both labels are children of this
// widget, so they share its coordinates.
void ZumiMainWindowProfile::PlaceStatusIcon() {
    // Must come before the move, which uses the icon's width and height.
    statusIcon->resize(statusIcon->sizeHint());
    const QRect badge = labUserDisplayname->geometry();
    statusIcon->move(badge.x() + badge.width() - statusIcon->width() / 2, badge.y() - statusIcon->height() / 2);
    statusIcon->raise();
}

// Joins the names with a space only when both are there, so no stray blank appears. The result is
// empty when both are, which UpdateDisplayName takes as the sign to show an account text instead.
QString ZumiMainWindowProfile::FullName(const ContactInfo& contact) {
    if (!contact.firstName.empty() && !contact.lastName.empty()) return Q(contact.firstName + " " + contact.lastName);
    return Q(contact.firstName.empty() ? contact.lastName : contact.firstName);
}

// Picks one or two characters by what is filled in. "Maria" and "Jones" give "MJ", "Maria" alone
// gives "M", and "Jones" as the last name alone gives "J". With no names the first character of
// the account is taken, or "Z" from the fixed text when accounts are hidden. If the account is
// empty too, the result is an empty string.
QString ZumiMainWindowProfile::Initials(const ContactInfo& contact, bool hideAccountNames) {
    const std::u32string first = Chars(contact.firstName), last = Chars(contact.lastName);
    std::u32string initials;
    if (first.size() > 2) {
        initials = first.substr(0, 1);
        if (!last.empty()) initials += last[0];
    } else if (!first.empty()) {
        // A first name of one or two characters is used whole and the last name is left out: "Al"
        // and "Jones" give "AL".
        initials = first;
    } else if (!last.empty()) {
        initials = last.substr(0, 1);
    } else {
        const std::u32string account = hideAccountNames ? Chars("Zumi User") : Chars(contact.accountName);
        initials = account.substr(0, 1);
    }
    // Each code point is converted through a QString because upper-casing can lengthen it: "ß"
    // becomes "SS". A character beyond the Basic Multilingual Plane keeps its surrogate pair
    // together.
    QString upper;
    for (char32_t c : initials) upper += QString::fromUcs4(&c, 1).toUpper();
    return upper;
}

void ZumiMainWindowProfile::UpdateDisplayName() {
    const bool hideAccounts = ZumiRuntimeSettings::Instance().hideAccountNames;
    const QString fullName = FullName(info);
    // The tooltip's font, not the badge's, decides how wide the text will be. Name and account are
    // elided separately, so a long name cannot push the account line out.
    const QFontMetrics metrics(QToolTip::font());
    auto elide = [&metrics](const QString& text) { return metrics.elidedText(text, Qt::ElideRight, kElideWidth); };
    const QString account = hideAccounts ? QString("Zumi User") : Q(info.accountName);
    const QString tip = fullName.isEmpty() ? elide(account) : elide(fullName) + "\n" + elide(Q(info.accountName));
    labUserDisplayname->setText(Initials(info, hideAccounts));
    // The hint of the new text alone, not held up by the last fixed size.
    labUserDisplayname->setMinimumSize(0, 0);
    labUserDisplayname->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize hint = labUserDisplayname->sizeHint();
    // Never narrower than high, so a single letter still gets a square: a hint of 18 by 24 becomes
    // 24 by 24, while 31 by 24 stays as it is.
    labUserDisplayname->setFixedSize(std::max(hint.width(), hint.height()), hint.height());
    // The names are the account's as the directory holds them: shown as spelled, never as markup.
    setToolTip(zumiqt::PlainToolTip(tip));
    PlaceStatusIcon();
}

// Records the pointer as well as colouring the badge, because the menu's closing handler needs to
// know later whether the pointer is still here.
void ZumiMainWindowProfile::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered = true;
    setStyleSheet(kHoverStyle);
    ensurePolished();
}

void ZumiMainWindowProfile::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered = false;
    // While the menu is open the highlight stays, although the pointer has moved into the menu.
    // The handler in BuildMenu removes it after closing.
    if (!menuOpen) setStyleSheet(kHideStyle);
    ensurePolished();
}

// The layout has already handled the resize when this runs, so the label's geometry is the new one
// and the icon can follow it.
void ZumiMainWindowProfile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceStatusIcon();
}

// QWidget's default passes a double click on to mousePressEvent, which would toggle the menu a
// second time.
void ZumiMainWindowProfile::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

// Makes the menu for one opening. The header and the submenu are owned by it and go when it is
// deleted; the action members are owned by the badge and survive for the next opening.
QMenu* ZumiMainWindowProfile::BuildMenu() {
    auto* built = new QMenu(this);
    built->setObjectName("profileMenu");
    built->setStyleSheet(qApp->styleSheet());
    const bool hideAccounts = ZumiRuntimeSettings::Instance().hideAccountNames;
    auto* header = new QWidgetAction(built);
    auto* profileHeader = new MyProfileWidget;
    profileHeader->SetDisplayName(FullName(info).toStdString());
    profileHeader->SetUsername(hideAccounts ? std::string() : info.accountName);
    // The action takes ownership of the header widget, which is why it was created without a
    // parent.
    header->setDefaultWidget(profileHeader);
    built->addAction(header);
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    // With the address book turned off the menu offers no presence choices.
    if (!rs.noLaunchAddressBook) {
        built->addAction(actionChangeStatusOnline);
        built->addAction(actionChangeStatusBusy);
        built->addAction(actionChangeStatusOffline);
    }
    built->addSeparator();
    // Drops the whole submenu; the video and logout entries do not depend on this setting.
    if (!rs.disableAccountOperations) {
        QMenu* account = built->addMenu(QIcon(":/addressbook/images/actions/my_acc.svg"),
                                        Q(::tr("My Account", "menu item - my account")));
        account->setObjectName("myAccountMenu");
        account->addAction(actionEditProfile);
        account->addAction(actionDeleteAccount);
    }
    built->addAction(actionOpenMyVideo);
    built->addSeparator();
    built->addAction(actionLogout);
    connect(built, &QMenu::aboutToHide, this, [this, built] {
        // The menu is still emitting its signal here, so the clean-up waits. For these 10 ms
        // menuOpen stays true, so a press on the badge that closed the menu and also reaches
        // mousePressEvent does not open it again. With this as context the timer is dropped if the
        // badge goes first.
        QTimer::singleShot(10, this, [this, built] {
            menuOpen = false;
            if (!hovered) setStyleSheet(kHideStyle);
            // Clears the pointer only while it still names this menu, so that a newer one would
            // not be lost.
            if (menu == built) menu = nullptr;
            built->deleteLater();
        });
    });
    return built;
}

// Works as a toggle: a press while the menu is open hides it, and aboutToHide does the rest. The
// flag is set before the menu is built and reset by the delayed handler in BuildMenu.
void ZumiMainWindowProfile::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (menuOpen) {
        if (menu) menu->hide();
        return;
    }
    menuOpen = true;
    // Built at each opening, so the header shows the names as they are now.
    menu = BuildMenu();
    // Leaves 60 pixels on the side where the line begins. Under right-to-left layout, a badge 265
    // wide and a menu 180 wide give x 265 - 180 - 60 = 25, so the menu ends 60 pixels before the
    // badge's right edge.
    const QPoint at = layoutDirection() == Qt::RightToLeft ? QPoint(width() - menu->sizeHint().width() - 60, 0)
                                                           : QPoint(60, 0);
    // Unlike exec, popup returns at once, so nothing after this line may assume that a choice was
    // made.
    menu->popup(mapToGlobal(at));
}

// Passes the wish to the tray and leaves the badge untouched. The icon changes when the new status
// comes in through p_OnHandleUpdateStatus or fresh contact info.
void ZumiMainWindowProfile::p_OnActionChangeUserStatus(int newStatus) {
    if (auto tray = SystemTray())
        tray->SetStatus(newStatus);
    else
        ZumiPresentOrLogOnce(false, "Profile menu: tray");
}

void ZumiMainWindowProfile::p_OnActionOpenMyVideo() {
    // A copy of the hook, tested before it is queued, so an empty function is never submitted.
    const auto open = MainWindowCollaborators::Get().openMyVideo;
    if (!ZumiPresentOrLogOnce(static_cast<bool>(open), "Profile menu: local video window")) return;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "GuiRestoreLocalVideoWindowForceForeground").submit(open);
}

void ZumiMainWindowProfile::p_OnActionLogout() {
    // The user's own logout forgets the saved sign-in but keeps the local message database.
    zumiDoLogout(true, false);
}

// Returns before the page is open. The job captures page by copy because the caller's string may
// be gone when it runs. An empty link and a link that fails to open end in the same message.
void ZumiMainWindowProfile::OpenAccountPage(const std::string& page) {
    // The portal's page opens signed in as the user; built and written on a worker, since the
    // page handed to the browser carries the signed link.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiMainWindowProfile::OpenAccountPage").submit([page] {
        const std::string url = BuildAuthenticatedUrl(page, {});
        // Without this installation's site token and portal there is no link: the user is
        // told, not left wondering why the menu did nothing.
        if (url.empty() || !OpenSignedLink(url))
            ShowMessageBox(::tr("Your account's web pages cannot be opened here: this installation has no web portal "
                                "set up for signed links.",
                                "message - account web pages unavailable"),
                           ::tr("My Account", "menu item - my account"), 0);
    });
}

void ZumiMainWindowProfile::p_OnActionEditProfile() { OpenAccountPage("profile"); }

// Nothing is deleted here; the entry opens the portal's page for it.
void ZumiMainWindowProfile::p_OnActionDeleteAccount() { OpenAccountPage("deletion"); }
