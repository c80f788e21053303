/*
 * Builds and runs the frameless main window: title bar, connection and alert bars, and a sidebar
 * whose entries choose the page beside it. The constructor lays out the form and makes the chats
 * and clinic pages; InitAfterSignIn later adds the sidebar entries, the contacts page and the
 * contact watch. A page changes through the list's selection signal, so code that wants another
 * page just selects its entry. Pages and the more-options menu come from registered collaborators,
 * with a label in place of a missing page. The window's rectangle is restored at the first show
 * and saved on later moves and resizes.
 */
#include "Windows/main/ZumiMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"
#include "UIAbstraction/zumiUIWindowSnapshot.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/MoreOptionsMenu.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiMainWindowProfile.h"
#include "Windows/main/ZumiMainWindowSidebar.h"

namespace {
// The item data role under which each sidebar row keeps its SidebarItemType. Qt leaves the roles
// from UserRole upwards to applications.
constexpr int kTypeRole = Qt::UserRole + 10;
// The width kept free beside the pages. The expanded width plays no part in the placement, so the
// pages do not shift when the strip opens.
constexpr int kSidebarWidth = ZumiMainWindowSidebar::kCollapsedWidth;

using zumiqt::Q;

// Set on the window itself, so it reaches all child widgets. The rules that start with # match
// object names given in SetupForm; renaming a widget there silently drops its style. The dismiss
// button gives up one pixel of margin per side on hover (7 and 1 become 6 and 0) and gains it on
// press (8 and 2), so it swells and shrinks in place.
const char* const kWindowStyle =
    "*:focus { outline: none; }\n"
    "QMenu { font-size: 9pt; background-color: #FFF; border: 1px solid #CCCCCC; }\n"
    "QMenu::item { background: transparent; padding: 6px 30px 6px 5px; border-left: 15px solid transparent; }\n"
    "QMenu::item:disabled, QMenu::item:disabled:selected { color: #787878; }\n"
    "QMenu::item:selected { background-color: #EAEAEA; color: #000; }\n"
    "QMenu::separator { height: 1px; background: #D3D3D3; }\n"
    "QMenu::icon, QMenu::indicator { padding: 6px 2px 6px 2px; }\n"
    "QMenu::indicator { width: 13px; height: 13px; }\n"
    "QLineEdit { background: white; border: 1px solid #CCCCCC; }\n"
    "QScrollBar:vertical { width: 10px; background: transparent; margin: 0px; padding-left: 6px; }\n"
    "QScrollBar:vertical:hover { padding-left: 0px; }\n"
    "QScrollBar:horizontal { height: 10px; background: transparent; margin: 0px; }\n"
    "QScrollBar:horizontal:hover { border-top: 1px solid #A4A4A4; }\n"
    "QScrollBar::handle { background: #E1E1E1; border-radius: 4px; min-height: 20px; min-width: 20px; }\n"
    "QScrollBar::handle:hover { background: #D8D8D8; }\n"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n"
    "QMessageBox { border: 1px solid #CCCCCC; }\n"
    "#panelClinicAcknowledge { background-color: #FDB12E; }\n"
    "#labAcknowledgeClinicAlert { color: white; font-weight: bold; font-size: 10pt; }\n"
    "#btnAcknowledgeAll { background-color: white; color: #FDB12E; border: none; padding: 5px 10px 5px 10px; "
    "margin: 7px 1px 7px 1px; border-radius: 5px; font-weight: bold; font-size: 8pt; }\n"
    "#btnAcknowledgeAll:hover { margin: 6px 0px 6px 0px; font-size: 9pt; }\n"
    "#btnAcknowledgeAll:pressed { margin: 8px 2px 8px 2px; font-size: 8pt; }\n";
// Bound to the frame's object name, so the border and gradient are not repeated on the widgets
// inside it.
const char* const kMainFrameStyle =
    "#windowFrame { border: 1px solid #828282; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 #DEE1E6, stop:0.2 #F2F2F2, stop:0.5 #FFFFFF, stop:1 #FFFFFF); }";
const char* const kListStyle =
    "QListWidget { background: transparent; border: none; padding-top: 0px; padding-bottom: 0px; }\n"
    "QListWidget::item { color: black; }\n"
    "QListWidget::item:hover { background: #31343D; }\n"
    "QListWidget::item:selected { background: #3B4049; }\n";

QString CaptionStyle(const char* name) {
    return QString("QToolButton { border: none; image: url(:/images/images/main/%1-normal.png); }\n"
                   "QToolButton:hover { background: #D8D8D8; image: url(:/images/images/main/%1-hover.png); }\n"
                   "QToolButton:pressed { background: #E2E2E2; image: url(:/images/images/main/%1-normal.png); }")
        .arg(name);
}

QToolButton* CaptionButton(QWidget* parent, const char* name, const char* picture) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setMinimumSize(40, 35);
    QFont font("Arial");
    font.setPointSize(8);
    font.setBold(true);
    button->setFont(font);
    button->setStyleSheet(CaptionStyle(picture));
    return button;
}

// The settings lock is recursive, so this may also be called by code that already holds it on the
// same thread.
bool ClinicDashboardEnabled() {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard<std::recursive_mutex> g(user.lock);
    return user.clinicDashboardEnabled;
}

// These names go into log lines only and are therefore not translated.
const char* PageName(SidebarItemType type) {
    switch (type) {
        case SidebarItemType::Chats: return "chats";
        case SidebarItemType::Contacts: return "contacts";
        case SidebarItemType::RecentCalls: return "recent calls";
        case SidebarItemType::Settings: return "settings";
        case SidebarItemType::Clinic: return "clinic dashboard";
        default: return "more options";
    }
}

// Returns an empty factory when the page's hook is not registered, and for More Options, which has
// no page. MakePage answers an empty factory with its placeholder.
MainWindowCollaborators::PageFactory PageFactoryOf(SidebarItemType type) {
    const MainWindowCollaborators hooks = MainWindowCollaborators::Get();
    switch (type) {
        case SidebarItemType::Chats: return hooks.chats;
        case SidebarItemType::Contacts: return hooks.contacts;
        case SidebarItemType::RecentCalls: return hooks.recentCalls;
        case SidebarItemType::Settings: return hooks.settings;
        case SidebarItemType::Clinic: return hooks.clinic;
        default: return {};
    }
}
}  // namespace

MainWindowRectStore& MainWindowGeometryStore() {
    // Made once, at the first call, and handed out by reference, so its load and save functions
    // can be replaced. SaveGeometry and RestoreGeometry test both for being empty before they call
    // them.
    static MainWindowRectStore store{
        [] {
            ZumiConfigUser& user = ZumiConfigUser::Instance();
            std::lock_guard<std::recursive_mutex> g(user.lock);
            const auto& r = user.mainWindowRect;
            return MainWindowRect{r.left, r.top, r.right, r.bottom};
        },
        [](const MainWindowRect& rect) {
            ZumiConfigUser& user = ZumiConfigUser::Instance();
            std::lock_guard<std::recursive_mutex> g(user.lock);
            user.mainWindowRect = {rect.left, rect.top, rect.right, rect.bottom};
            // Saved while the lock is still held, so that no other holder of the lock can change
            // the rectangle between setting and saving it.
            user.Save();
        }};
    return store;
}

// --- small helpers of the form ------------------------------------------------------------

void ZumiMainWindowIcon::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }

// Accepting the event stops it here. Left to the base class it would travel on to the title bar,
// whose event filter would maximise or restore the window. The icon's own filter has already
// reported the double click by then.
void ZumiMainWindowIcon::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

// Only observes: it returns false, so the widget still gets the event. The signal carries the
// event's own pointer, which is valid during this call alone, so receivers must use a direct
// connection and must not keep it.
bool MouseButtonSignaler::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched->isWidgetType() && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                                    type == QEvent::MouseButtonDblClick))
        emit mouseButtonEvent(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
    return false;
}

// --- construction -----------------------------------------------------------------------

ZumiMainWindow* ZumiMainWindow::Current() { return dynamic_cast<ZumiMainWindow*>(MainWindow()); }

// Makes the widgets but leaves most of their texts to RetranslateTexts and the signals to the
// constructor. Each widget is a child of its container, so Qt deletes it with the window. The
// order in which they join verticalLayout is their order on screen: title bar, connection bar,
// firewall advice, clinic alert, content.
void ZumiMainWindow::SetupForm() {
    setObjectName("ZumiMainWindow");
    resize(800, 700);
    setMinimumSize(700, 0);
    setStyleSheet(kWindowStyle);
    QFont arial = font();
    arial.setFamily("Arial");
    setFont(arial);
    auto points = [](int size, bool bold = false) {
        QFont f("Arial");
        f.setPointSize(size);
        f.setBold(bold);
        return f;
    };

    horizontalLayout_2 = new QHBoxLayout(this);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_2->setSpacing(0);
    windowFrame = new QWidget(this);
    windowFrame->setObjectName("windowFrame");
    windowFrame->setMinimumWidth(280);
    // Makes Qt paint the style sheet's background and border on a plain QWidget.
    windowFrame->setAttribute(Qt::WA_StyledBackground);
    windowFrame->setStyleSheet(kMainFrameStyle);
    horizontalLayout_2->addWidget(windowFrame);
    verticalLayout = new QVBoxLayout(windowFrame);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(1, 1, 1, 1);
    verticalLayout->setSpacing(0);

    windowTitlebar = new QWidget(windowFrame);
    windowTitlebar->setObjectName("windowTitlebar");
    windowTitlebar->setMinimumHeight(40);
    windowTitlebar->setAttribute(Qt::WA_StyledBackground);
    windowTitlebar->setStyleSheet("#windowTitlebar { height: 20px; border-bottom: 1px solid #DCDCDC; }");
    verticalLayout->addWidget(windowTitlebar);
    auto* titleLayout = new QHBoxLayout(windowTitlebar);
    titleLayout->setObjectName("horizontalLayout");
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    icon = new ZumiMainWindowIcon(windowTitlebar);
    icon->setObjectName("icon");
    icon->setMaximumSize(95, 40);
    icon->setFont(points(8));
    // Right clicks on the icon are announced by windowIconRightClicked, so the label raises no
    // context menu of its own.
    icon->setContextMenuPolicy(Qt::NoContextMenu);
    icon->setAttribute(Qt::WA_StyledBackground);
    icon->setStyleSheet("padding: 5px;");
    icon->setPixmap(QPixmap(":/images/images/logo_full.png"));
    icon->setScaledContents(true);
    titleLayout->addWidget(icon);
    titleText = new QLabel(windowTitlebar);
    titleText->setObjectName("titleText");
    titleText->setFont(points(8));
    titleText->setStyleSheet("padding-left: 5px; color: rgb(153,153,153);");
    titleText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The title takes all spare width, which pushes the caption buttons to the far end.
    titleLayout->addWidget(titleText, 1);
    minimizeButton = CaptionButton(windowTitlebar, "minimizeButton", "minimize");
    restoreButton = CaptionButton(windowTitlebar, "restoreButton", "restore");
    maximizeButton = CaptionButton(windowTitlebar, "maximizeButton", "maximize");
    closeButton = CaptionButton(windowTitlebar, "closeButton", "close");
    closeButton->setFixedSize(40, 35);
    closeButton->setIconSize(QSize(20, 20));
    // Replaces the style that CaptionButton has just set. This button uses one picture for all its
    // states, so only the background changes on hover and press.
    closeButton->setStyleSheet(
        "QToolButton { border: none; border-image: url(:/images/images/main/close.svg); }\n"
        "QToolButton:hover { background: #d8d8d8; }\nQToolButton:pressed { background: #e2e2e2; }");
    for (QToolButton* b : {minimizeButton, restoreButton, maximizeButton, closeButton}) titleLayout->addWidget(b);

    disconnectedPanel = new QWidget(windowFrame);
    disconnectedPanel->setObjectName("disconnectedPanel");
    verticalLayout->addWidget(disconnectedPanel);
    auto* barLayout = new QHBoxLayout(disconnectedPanel);
    barLayout->setObjectName("horizontalLayout_6");
    labUnableReachDirectory = new QLabel(disconnectedPanel);
    labUnableReachDirectory->setObjectName("labUnableReachDirectory");
    labUnableReachDirectory->setFont(points(8));
    labUnableReachDirectory->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    barLayout->addWidget(labUnableReachDirectory);
    labConnectCountdown = new QLabel("count down", disconnectedPanel);
    labConnectCountdown->setObjectName("labConnectCountdown");
    labConnectCountdown->setMinimumHeight(24);
    // The countdown begins with the service's own status message while it is down: plain text.
    labConnectCountdown->setTextFormat(Qt::PlainText);
    barLayout->addWidget(labConnectCountdown);
    btnTryConnectNow = new QPushButton(disconnectedPanel);
    btnTryConnectNow->setObjectName("btnTryConnectNow");
    btnTryConnectNow->setCursor(Qt::PointingHandCursor);
    btnTryConnectNow->setStyleSheet(
        "QPushButton { background: transparent; padding: 4px; border: none; color: #006BF7; }\n"
        "QPushButton:hover { text-decoration: underline; }");
    barLayout->addWidget(btnTryConnectNow);
    // Takes the spare width, so that the message, the countdown and the button stay together at
    // the start of the bar.
    barLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The firewall advice, under the reconnect bar; hidden while it has no text.
    labFirewallMessage = new QLabel(windowFrame);
    labFirewallMessage->setObjectName("labFirewallMessage");
    labFirewallMessage->setWordWrap(true);
    labFirewallMessage->setContentsMargins(8, 4, 8, 0);
    labFirewallMessage->hide();
    verticalLayout->addWidget(labFirewallMessage);

    panelClinicAcknowledge = new QWidget(windowFrame);
    panelClinicAcknowledge->setObjectName("panelClinicAcknowledge");
    panelClinicAcknowledge->setCursor(Qt::PointingHandCursor);
    panelClinicAcknowledge->setAttribute(Qt::WA_StyledBackground);
    verticalLayout->addWidget(panelClinicAcknowledge);
    auto* alertLayout = new QHBoxLayout(panelClinicAcknowledge);
    alertLayout->setObjectName("horizontalLayout_3");
    alertLayout->setContentsMargins(0, 0, 0, 0);
    alertLayout->setSpacing(10);
    // Together with its twin after the button, this spacer centres the icon, text and button in
    // the bar.
    alertLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labAcknowledgeClinicAlertIcon = new QLabel(panelClinicAcknowledge);
    labAcknowledgeClinicAlertIcon->setObjectName("labAcknowledgeClinicAlertIcon");
    labAcknowledgeClinicAlertIcon->setFixedSize(24, 24);
    labAcknowledgeClinicAlertIcon->setStyleSheet("border-image: url(:/images/images/clinic/alert.svg);");
    alertLayout->addWidget(labAcknowledgeClinicAlertIcon);
    labAcknowledgeClinicAlert = new QLabel(panelClinicAcknowledge);
    labAcknowledgeClinicAlert->setObjectName("labAcknowledgeClinicAlert");
    labAcknowledgeClinicAlert->setFont(points(10, true));
    alertLayout->addWidget(labAcknowledgeClinicAlert);
    btnAcknowledgeAll = new QPushButton(panelClinicAcknowledge);
    btnAcknowledgeAll->setObjectName("btnAcknowledgeAll");
    alertLayout->addWidget(btnAcknowledgeAll);
    alertLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    windowContent = new QWidget(windowFrame);
    windowContent->setObjectName("windowContent");
    windowContent->setStyleSheet("#windowContent { border: none; }");
    // The content takes the remaining height. When a bar above appears or goes, windowContent is
    // resized, and that event leads through eventFilter to PlaceContent.
    verticalLayout->addWidget(windowContent, 1);
    // The pages' area and the sidebar overlap, so windowContent has no layout; PlaceContent moves
    // and sizes both by hand. The height of 0 given to the sidebar below lasts only until then.
    appContent = new QWidget(windowContent);
    appContent->setObjectName("appContent");
    appContent->setStyleSheet("#appContent { background: transparent; }");
    appContent->move(kSidebarWidth, 0);
    horizontalLayout_5 = new QHBoxLayout(appContent);
    horizontalLayout_5->setObjectName("horizontalLayout_5");
    horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_5->setSpacing(0);

    sideBar = new ZumiMainWindowSidebar(windowContent);
    sideBar->setGeometry(0, 0, kSidebarWidth, 0);
    auto* sideLayout = new QVBoxLayout(sideBar);
    sideLayout->setObjectName("verticalLayout_2");
    sideLayout->setContentsMargins(0, 10, 0, 0);
    sideLayout->setSpacing(0);
    userProfile = new ZumiMainWindowProfile(sideBar);
    userProfile->setMinimumHeight(42);
    sideLayout->addWidget(userProfile);
    sideLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    sideBarList = new QListWidget(sideBar);
    sideBarList->setObjectName("sideBarList");
    sideBarList->setStyleSheet(kListStyle);
    sideBarList->setSelectionBehavior(QAbstractItemView::SelectRows);
    sideBarList->setSelectionMode(QAbstractItemView::SingleSelection);
    // With both scroll bars and automatic scrolling off, a row beyond the list's height could not
    // be reached. SizeSidebarList must therefore run whenever the number of visible entries
    // changes.
    sideBarList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideBarList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideBarList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    sideBarList->setAutoScroll(false);
    sideBarList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sideBarList->setResizeMode(QListView::Adjust);
    sideBarList->setFrameShape(QFrame::NoFrame);
    sideLayout->addWidget(sideBarList);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->setObjectName("horizontalLayout_7");
    bottomRow->setContentsMargins(15, 0, 0, 0);
    bottomRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    sideLayout->addLayout(bottomRow);
    sideLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The strip lies above the pages so that, opened, it covers their left part.
    appContent->raise();
    sideBar->raise();
}

// SetupForm must come first, because all that follows uses its widgets. Sidebar entries are not
// made here: until InitAfterSignIn runs, selecting an entry or setting its badge has no effect.
ZumiMainWindow::ZumiMainWindow() : ZumiMainWindowInterface(nullptr) {
    SetupForm();
    // A frameless window has no system border to drag, so these strips and the grip do the
    // resizing.
    resizeControls = new CQtResizeControls(this);
    resizeControls->UpdateGeometry();

    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Qt hides a window when its flags change, so this belongs here, before the first show. The
    // minimise and maximise hints are given although the window draws those buttons itself, so
    // that the window system knows it supports both.
    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    QWidget::setWindowTitle("Zumi");
    restoreButton->hide();

    auto* titleShadow = new QGraphicsDropShadowEffect(titleText);
    titleShadow->setBlurRadius(4);
    titleShadow->setColor(QColor(0, 0, 0, 255));
    titleShadow->setOffset(0);
    titleText->setGraphicsEffect(titleShadow);

    auto* signaler = new MouseButtonSignaler(this);
    icon->installEventFilter(signaler);
    connect(signaler, &MouseButtonSignaler::mouseButtonEvent, this,
            [this](QWidget*, QMouseEvent* e) {
                // Releases are ignored. Qt delivers a double click as a press followed by a
                // double-click event, so windowIconLeftClicked is emitted once before
                // windowIconDblClick, and a receiver of both must allow for that.
                if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) emit windowIconLeftClicked();
                else if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::RightButton)
                    emit windowIconRightClicked();
                else if (e->type() == QEvent::MouseButtonDblClick) emit windowIconDblClick();
            },
            Qt::DirectConnection);
    windowTitlebar->installEventFilter(this);
    panelClinicAcknowledge->installEventFilter(this);
    windowContent->installEventFilter(this);

    // Queued signals copy their arguments, and for that Qt must know these types by name.
    qRegisterMetaType<SidebarItemType>("SidebarItemType");
    qRegisterMetaType<std::string>("std::string");
    connect(minimizeButton, &QToolButton::clicked, this, &ZumiMainWindow::on_minimizeButton_clicked);
    connect(restoreButton, &QToolButton::clicked, this, &ZumiMainWindow::on_restoreButton_clicked);
    connect(maximizeButton, &QToolButton::clicked, this, &ZumiMainWindow::on_maximizeButton_clicked);
    connect(closeButton, &QToolButton::clicked, this, &ZumiMainWindow::on_closeButton_clicked);
    connect(sideBarList, &QListWidget::itemSelectionChanged, this, &ZumiMainWindow::p_OnSideBarSelectionChanged);
    connect(sideBarList, &QListWidget::itemPressed, this, &ZumiMainWindow::p_OnSideBarItemPressed);
    connect(btnTryConnectNow, &QPushButton::clicked, this, &ZumiMainWindow::p_OnBtnConnectNow);
    connect(this, &ZumiMainWindow::ShowConnected, this, &ZumiMainWindow::p_ShowConnected);
    // Queued even when emitted on the Qt thread: the label changes after the emitter has returned,
    // and texts arrive in the order they were sent.
    connect(this, &ZumiMainWindow::SetConnectingMessage, this, &ZumiMainWindow::p_SetConnectingMessage,
            Qt::QueuedConnection);
    connect(this, &ZumiMainWindow::SetFirewallMessage, this, &ZumiMainWindow::p_SetFirewallMessage,
            Qt::QueuedConnection);
    connect(this, &ZumiMainWindow::ShowConnectNowButton, this, &ZumiMainWindow::p_ShowConnectNowButton,
            Qt::QueuedConnection);
    // Direct, so the page has already changed when the emit returns. The signal must therefore be
    // emitted on the Qt thread.
    connect(this, &ZumiMainWindow::SetSelected, this, &ZumiMainWindow::p_SetSelected, Qt::DirectConnection);
    connect(this, &ZumiMainWindow::SetSideBarNotificationCount, this, &ZumiMainWindow::p_SetSideBarNotificationCount);

    // Before the pages: the chats page's search reads it.
    const MainWindowCollaborators listHooks = MainWindowCollaborators::Get();
    if (ZumiPresentOrLogOnce(static_cast<bool>(listHooks.contactsListModel), "Main window: contacts list"))
        contactsList = listHooks.contactsListModel(this);
    chatsPane = MakePage(SidebarItemType::Chats);
    // The two are shown separately: p_ShowConnected(false) brings up the bar and
    // p_ShowConnectNowButton(true) the button in it.
    disconnectedPanel->hide();
    btnTryConnectNow->hide();

    const MainWindowCollaborators hooks = MainWindowCollaborators::Get();
    if (ZumiPresentOrLogOnce(static_cast<bool>(hooks.installShortcuts), "Main window: keyboard shortcuts"))
        hooks.installShortcuts(this);
    AddMoreOptionsActions(this);
    InstallSaveLogShortcut(this);

    clinicDashboard = MakePage(SidebarItemType::Clinic);
    // The alert bar is attached only when there is a real clinic page rather than the placeholder.
    // It is hidden afterwards, so it starts out of sight whatever the page did with it.
    if (auto* clinic = Page<IClinicPage>(clinicDashboard)) clinic->AttachAlertBar(panelClinicAcknowledge, btnAcknowledgeAll);
    panelClinicAcknowledge->hide();

    PlaceContent();
    p_SetTheme();
    // Serial ports arriving and leaving reach the data hub from its own udev monitor.
}

ZumiMainWindow::~ZumiMainWindow() {
    // No report may be under way once the badge goes with the window's children.
    contactWatch.reset();
    // A page that is already gone reads as null and is skipped. As children of appContent the
    // pages would go with the window anyway; Qt drops a pending deleteLater when its object is
    // deleted first.
    for (QWidget* page : {chatsPane.data(), contactsPane.data(), meetingHistory.data(), settingsPage.data(),
                          clinicDashboard.data()})
        if (page) page->deleteLater();
}

// Never returns null, so ShowPage can show the result without a test. The page joins the row
// layout hidden, and the caller decides when it appears. As the other pages are hidden, the layout
// gives the shown one the whole area.
QWidget* ZumiMainWindow::MakePage(SidebarItemType type) {
    const MainWindowCollaborators::PageFactory factory = PageFactoryOf(type);
    QWidget* page = nullptr;
    if (ZumiPresentOrLogOnce(static_cast<bool>(factory), std::string("Main window: ") + PageName(type) + " page"))
        page = factory(appContent);
    if (!page) {
        auto* label = new QLabel(Q(::tr("not in this build", "")), appContent);
        label->setObjectName(QString("absentPage_%1").arg(static_cast<int>(type)));
        label->setAlignment(Qt::AlignCenter);
        page = label;
    }
    // Repeated here in case the factory gave the page another parent.
    page->setParent(appContent);
    page->setAttribute(Qt::WA_StyledBackground);
    horizontalLayout_5->addWidget(page);
    page->hide();
    return page;
}

void ZumiMainWindow::RetranslateTexts() {
    userProfile->RetranslateTexts();
    labAcknowledgeClinicAlert->setText(
        Q(::tr("Someone entered your waiting room.", "clinic alert bar message")));
    btnAcknowledgeAll->setText(Q(::tr("Dismiss", "")));
    QString unreachable = Q(::tr("Unable to reach Zumi Directory", ""));
    // Done after the translation, because the lookup needs the unchanged source text. The sentence
    // then shows whatever application name is set.
    unreachable.replace("Zumi", QCoreApplication::applicationName());
    labUnableReachDirectory->setText(unreachable);
    btnTryConnectNow->setText(Q(::tr("Try now", "")));
}

// --- initialisation after sign-in -------------------------------------------------------

void ZumiMainWindow::InitAfterSignIn() {
    // A second run would add the sidebar entries again and start another contact watch.
    if (initialised) return;
    initialised = true;
    RetranslateTexts();
    BuildSidebarEntries();

    ContactInfo me;
    const UID self = UID::myself();
    // While the own UID is null, the user name from the runtime settings stands in, so that the
    // name lookup below still has an account.
    me.accountName = self.IsNull() ? ZumiRuntimeSettings::Instance().userName.get() : self.account_name();
    const MainWindowCollaborators hooks = MainWindowCollaborators::Get();
    // Watched before the status is read: a change in between arrives (queued) after it.
    if (ZumiPresentOrLogOnce(static_cast<bool>(hooks.watchContacts), "Main window: address book changes")) {
        // The plain pointer is enough: the destructor ends the watch before the profile is
        // deleted, and Qt drops a queued call whose context object is gone. The strings are
        // captured by value, because the queued call runs after the reporter's references have
        // expired.
        ZumiMainWindowProfile* profile = userProfile;
        MainWindowCollaborators::ContactChanges changes;
        changes.status = [profile](const std::string& account, int status) {
            QMetaObject::invokeMethod(
                profile, [profile, account, status] { profile->p_OnHandleUpdateStatus(account, status); },
                Qt::QueuedConnection);
        };
        changes.names = [profile](const std::string& account, const std::string& first, const std::string& last) {
            QMetaObject::invokeMethod(
                profile, [profile, account, first, last] { profile->p_OnHandleModifyContact(account, first, last); },
                Qt::QueuedConnection);
        };
        contactWatch = hooks.watchContacts(std::move(changes));
    }
    if (ZumiPresentOrLogOnce(static_cast<bool>(hooks.contactNames), "Main window: address book names"))
        std::tie(me.firstName, me.lastName) = hooks.contactNames(me.accountName);
    // The status the user already has: a choice or an idle change made before this window
    // existed is not reported again.
    me.status = hooks.localPresence ? hooks.localPresence() : kStatusOnline;
    emit userProfile->SetMyContactInfo(me);
    // Comes after the entries are built, since it measures the first row and counts the visible
    // ones.
    SizeSidebarList();
}

// The hint width sets only the opened sidebar's width, for which SizeSidebarList takes the widest
// hint. The row's height comes from the widget.
QListWidgetItem* ZumiMainWindow::AddSidebarEntry(SidebarItemType type, const char* iconPath, const QString& text,
                                                 int hintWidth) {
    auto* widget = new ZumiMainWindowSidebarItem(this);
    widget->SetItemIcon(iconPath);
    widget->SetItemText(text);
    auto* item = new QListWidgetItem;
    item->setData(kTypeRole, static_cast<int>(type));
    item->setSizeHint(QSize(hintWidth, widget->height()));
    // The item must be in the list before it can be given a widget. The list then owns both, and
    // the entries map only points at the item.
    sideBarList->addItem(item);
    sideBarList->setItemWidget(item, widget);
    entries[type] = item;
    return item;
}

// The order of the calls is the order on screen. The first page is Chats when it is visible, else
// Recent Calls, else Settings: with sending chats disabled and the address book off, the user
// starts on Settings.
void ZumiMainWindow::BuildSidebarEntries() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const MainWindowCollaborators hooks = MainWindowCollaborators::Get();
    QListWidgetItem* chosen = nullptr;
    QListWidgetItem* chats =
        AddSidebarEntry(SidebarItemType::Chats, ":/images/images/main/sidebar_chat.svg", Q(::tr("Chats", "")), 200);
    // chatsRevealed remembers a ShowChatsSidebarItem call that came before this entry existed.
    if (!rs.disableChatSend || chatsRevealed)
        chosen = chats;
    else
        chats->setHidden(true);
    if (!rs.noLaunchAddressBook) {
        QListWidgetItem* recent = AddSidebarEntry(SidebarItemType::RecentCalls, ":/images/images/main/sidebar_call.svg",
                                                  Q(::tr("Recent Calls", "")), 0);
        AddSidebarEntry(SidebarItemType::Contacts, ":/images/images/main/sidebar_contacts.svg", Q(::tr("Contacts", "")),
                        0);
        contactsPane = MakePage(SidebarItemType::Contacts);
        if (auto* contacts = Page<IContactsPage>(contactsPane)) {
            // The page keeps this callback. The guarded pointer turns null when the window goes,
            // so a late call does nothing.
            QPointer<ZumiMainWindow> self(this);
            contacts->SetContactRequestsChanged([self](bool newRequest) {
                if (self) self->OnContactRequestsChanged(newRequest);
            });
        }
        if (!chosen) chosen = recent;
    }
    const int platforms = ZumiPresentOrLogOnce(static_cast<bool>(hooks.clinicPlatformCount), "Main window: clinic platforms")
                              ? hooks.clinicPlatformCount()
                              : 0;
    // Always made: a platform whose sign-in ends after this shows it (ShowSidebarItem).
    QListWidgetItem* clinic =
        AddSidebarEntry(SidebarItemType::Clinic, ":/images/images/main/sidebar_clinic.svg", Q(::tr("Clinic", "")), 200);
    clinic->setHidden(platforms <= 0);
    QListWidgetItem* settings = AddSidebarEntry(SidebarItemType::Settings, ":/images/images/main/sidebar_settings.svg",
                                                Q(::tr("Settings", "")), 0);
    if (!chosen) chosen = settings;
    QListWidgetItem* more =
        AddSidebarEntry(SidebarItemType::MoreOptions, ":/images/images/main/more_options.svg", QString(), 0);
    // Marks the row's widget, not the list's selection. p_OnSideBarSelectionChanged leaves early
    // for this row, so the mark stays for good.
    static_cast<ZumiMainWindowSidebarItem*>(sideBarList->itemWidget(more))->SetSelected(true);
    // Must stay last: selecting emits itemSelectionChanged at once, and its handler shows the
    // page, which needs the entries and the contacts page in place.
    chosen->setSelected(true);
}

int ZumiMainWindow::VisibleEntryCount() const {
    int visible = 0;
    for (const auto& entry : entries)
        if (!entry.second->isHidden()) ++visible;
    return visible;
}

void ZumiMainWindow::SizeSidebarList() {
    // Before sign-in there is no first row to measure.
    if (entries.empty()) return;
    // All rows are taken to be as high as the first: five visible entries of 40 pixels make the
    // list 200 high.
    sideBarList->setFixedHeight(sideBarList->sizeHintForRow(0) * VisibleEntryCount());
    int widest = 0;
    // Hidden entries count for the width though not for the height, so revealing one does not
    // widen the sidebar. With hints of 200 for Chats and Clinic and 0 for the others, the expanded
    // width is 250.
    for (const auto& entry : entries) widest = std::max(widest, entry.second->sizeHint().width());
    sideBar->SetExpandedWidth(widest + 50);
}

// Null before sign-in, and also for Recent Calls and Contacts when the address book is off.
// Callers have to test the result.
QListWidgetItem* ZumiMainWindow::SidebarEntry(SidebarItemType type) const {
    auto it = entries.find(type);
    return it == entries.end() ? nullptr : it->second;
}

ZumiMainWindowSidebarItem* ZumiMainWindow::SidebarItemWidget(SidebarItemType type) const {
    QListWidgetItem* item = SidebarEntry(type);
    return item ? static_cast<ZumiMainWindowSidebarItem*>(sideBarList->itemWidget(item)) : nullptr;
}

// More Options stands for "no page yet": that row never becomes currentItem, and HidePage and
// ShowPage do nothing for it.
SidebarItemType ZumiMainWindow::CurrentSidebarType() const {
    return currentItem ? static_cast<SidebarItemType>(currentItem->data(kTypeRole).toInt()) : SidebarItemType::MoreOptions;
}

// --- sidebar ----------------------------------------------------------------------------

void ZumiMainWindow::HidePage(SidebarItemType type) {
    // Chats, Contacts and Clinic are only hidden and keep their state for the next time they are
    // chosen.
    switch (type) {
        case SidebarItemType::Chats:
            if (chatsPane) chatsPane->hide();
            break;
        case SidebarItemType::Contacts:
            if (contactsPane) contactsPane->hide();
            break;
        case SidebarItemType::RecentCalls:
        case SidebarItemType::Settings: {
            // These two are rebuilt each time their entry is chosen.
            QPointer<QWidget>& page = type == SidebarItemType::RecentCalls ? meetingHistory : settingsPage;
            if (page) {
                page->hide();
                page->deleteLater();
                // page refers to the member itself. It is cleared at once because deleteLater acts
                // only when control is back in the event loop; until then ShowPage would find the
                // old page and show it shortly before its end.
                page = nullptr;
            }
            break;
        }
        case SidebarItemType::Clinic:
            if (clinicDashboard) clinicDashboard->hide();
            break;
        default:
            break;
    }
}

void ZumiMainWindow::ShowPage(SidebarItemType type) {
    switch (type) {
        case SidebarItemType::Chats:
            if (chatsPane) chatsPane->show();
            break;
        case SidebarItemType::Contacts:
            if (contactsPane) contactsPane->show();
            break;
        case SidebarItemType::RecentCalls:
        case SidebarItemType::Settings: {
            QPointer<QWidget>& page = type == SidebarItemType::RecentCalls ? meetingHistory : settingsPage;
            if (!page) page = MakePage(type);
            page->show();
            break;
        }
        case SidebarItemType::Clinic:
            if (!clinicDashboard) break;
            // Opening the page counts as having seen its alerts. The page is shown in any case,
            // also when it is the placeholder or the dashboard is disabled.
            if (auto* clinic = Page<IClinicPage>(clinicDashboard); clinic && ClinicDashboardEnabled())
                clinic->AcknowledgeAlerts();
            clinicDashboard->show();
            break;
        default:
            break;
    }
}

// Runs for a user's choice and for setSelected alike, and is the one place where the shown page
// changes. An empty selection leaves the present page in place.
void ZumiMainWindow::p_OnSideBarSelectionChanged() {
    const QList<QListWidgetItem*> selected = sideBarList->selectedItems();
    if (selected.isEmpty()) return;
    QListWidgetItem* item = selected.first();
    sideBar->CollapseSidebar();
    const auto type = static_cast<SidebarItemType>(item->data(kTypeRole).toInt());
    // The page stays while the menu row is selected; the menu itself is opened by
    // p_OnSideBarItemPressed. Going from that row back to Settings runs the steps below with the
    // same entry as old and new, so the settings page is built afresh.
    if (type == SidebarItemType::MoreOptions) return;
    if (currentItem)
        if (auto* old = static_cast<ZumiMainWindowSidebarItem*>(sideBarList->itemWidget(currentItem)))
            old->SetSelected(false);
    if (auto* widget = static_cast<ZumiMainWindowSidebarItem*>(sideBarList->itemWidget(item))) widget->SetSelected(true);
    // CurrentSidebarType reads currentItem, so the old page must be hidden before the new item is
    // stored.
    if (currentItem) HidePage(CurrentSidebarType());
    currentItem = item;
    ShowPage(type);
}

void ZumiMainWindow::p_SetSelected(SidebarItemType type) {
    QListWidgetItem* item = SidebarEntry(type);
    // Absent entries are ignored, and so is a call before sign-in; the wish is not remembered.
    if (!item) return;
    if (item->isHidden()) {
        // A hidden Clinic entry stands for an account without clinic platforms: the page is
        // not the user's. The entry shows once a platform signs in (ShowSidebarItem).
        if (type == SidebarItemType::Clinic) return;
        item->setHidden(false);
        SizeSidebarList();
    }
    // The page changes through the selection signal. A row that is selected already sends none, so
    // nothing happens then.
    item->setSelected(true);
}

void ZumiMainWindow::p_SetSideBarNotificationCount(SidebarItemType type, int count) {
    // A count for an entry that does not exist yet is dropped, not kept for later.
    if (ZumiMainWindowSidebarItem* widget = SidebarItemWidget(type)) widget->SetBadgeCount(count);
}

void ZumiMainWindow::ShowChatsSidebarItem() {
    chatsRevealed = true;
    QListWidgetItem* chats = SidebarEntry(SidebarItemType::Chats);
    if (chats && chats->isHidden()) {
        chats->setHidden(false);
        SizeSidebarList();
    }
}

void ZumiMainWindow::ShowSidebarItem(SidebarItemType type) {
    // Chats has its own method because a call before sign-in must be remembered in chatsRevealed.
    // For the other types such an early call has no effect.
    if (type == SidebarItemType::Chats) {
        ShowChatsSidebarItem();
        return;
    }
    QListWidgetItem* entry = SidebarEntry(type);
    if (entry && entry->isHidden()) {
        entry->setHidden(false);
        SizeSidebarList();
    }
}

// Asks the page for the present number instead of counting notices, so a repeated notice cannot
// skew the badge. Without a real contacts page the badge is set to 0.
void ZumiMainWindow::UpdateContactRequestCount() {
    auto* contacts = Page<IContactsPage>(contactsPane);
    emit SetSideBarNotificationCount(SidebarItemType::Contacts, contacts ? contacts->PendingContactRequests() : 0);
}

void ZumiMainWindow::OnContactRequestsChanged(bool newRequest) {
    UpdateContactRequestCount();
    // The taskbar entry asks for attention while the user looks elsewhere.
    if (newRequest && !isActiveWindow()) QApplication::alert(this, 0);
}

// Works on presses, not on the selection, because the menu row may still be selected from last
// time and would then send no selection change.
void ZumiMainWindow::p_OnSideBarItemPressed(QListWidgetItem* item) {
    sideBar->CollapseSidebar();
    if (!item || static_cast<SidebarItemType>(item->data(kTypeRole).toInt()) != SidebarItemType::MoreOptions) return;
    // A press while the menu is open closes it instead of opening another.
    if (moreMenuOpen) {
        if (moreMenu) moreMenu->hide();
        return;
    }
    const auto build = MainWindowCollaborators::Get().moreOptionsMenu;
    if (!ZumiPresentOrLogOnce(static_cast<bool>(build), "Main window: more-options menu")) return;
    moreMenuOpen = true;
    if (!moreMenu) {
        moreMenu = build(this);
        if (!moreMenu) {
            // Otherwise the flag would stay set, and later presses would end at the test above
            // without ever opening a menu.
            moreMenuOpen = false;
            return;
        }
        QMenu* menu = moreMenu;
        connect(menu, &QMenu::aboutToHide, this, [this, menu] {
            // The flag stays set for 10 ms after the menu begins to hide, so a press on the row
            // that arrives together with the closing does not open it again. The menu must also
            // outlive aboutToHide, because a chosen action may be triggered only after that
            // signal.
            QTimer::singleShot(10, this, [this, menu] {
                moreMenuOpen = false;
                menu->deleteLater();
                // Cleared only while it still names this menu, so that a newer one is not lost.
                if (moreMenu == menu) moreMenu = nullptr;
            });
        });
    }
    const int y = sideBarList->y() + VisibleEntryCount() * sideBarList->sizeHintForRow(0);
    // Right to left the menu is placed by its far edge: content 800 wide and a menu of 200 give x
    // = 540, which leaves 60 free on the right.
    const int x = layoutDirection() == Qt::RightToLeft ? windowContent->width() - moreMenu->sizeHint().width() - 60 : 60;
    moreMenu->popup(mapToGlobal(QPoint(x, y)));
}

// --- connection bar ---------------------------------------------------------------------

void ZumiMainWindow::p_OnBtnConnectNow() {
    const auto reconnect = WelcomeCollaborators::Get().xmppReconnect;
    if (ZumiPresentOrLogOnce(static_cast<bool>(reconnect), "Main window: XMPP reconnect")) reconnect();
}

void ZumiMainWindow::p_ShowConnected(bool bConnected) {
    // The bar is hidden exactly when connected, so equal values mean that nothing changes, and
    // repeated reports cause no log line. isHidden gives the bar's own state; isVisible would also
    // be false whenever the main window is hidden, and a needed change could be missed.
    if (disconnectedPanel->isHidden() == bConnected) return;
    disconnectedPanel->setVisible(!bConnected);
    zumiLog(bConnected ? "Main window: connection bar hidden" : "Main window: connection bar shown", 2);
}

void ZumiMainWindow::p_SetConnectingMessage(const std::string& msg) { labConnectCountdown->setText(Q(msg)); }

void ZumiMainWindow::p_SetFirewallMessage(const std::string& msg) {
    // The advice ends in a blank line for text that may follow; the label needs none.
    QString text = Q(msg).trimmed();
    // Remembered so that an empty message sent again does not log a second clearing.
    const bool wasShown = !labFirewallMessage->isHidden();
    labFirewallMessage->setText(text);
    labFirewallMessage->setVisible(!text.isEmpty());
    if (text.isEmpty()) {
        if (wasShown) zumiLog("Main window: firewall advice cleared", 2);
        return;
    }
    // Where the advice stands on the screen, once the layout has made room for it.
    if (QLayout* layout = labFirewallMessage->parentWidget()->layout()) layout->activate();
    const QPoint at = labFirewallMessage->mapToGlobal(QPoint(0, 0));
    zumiLog((ZumiFormat("Main window: firewall advice shown at %1%,%2% %3%x%4%") % at.x() % at.y() %
             labFirewallMessage->width() % labFirewallMessage->height())
                .str(),
            2);
}

// The button lies in the connection bar, so it is seen only while the bar is shown too; its own
// state is kept until then.
void ZumiMainWindow::p_ShowConnectNowButton(bool bShow) { btnTryConnectNow->setVisible(bShow); }

// --- title bar, frame and geometry ------------------------------------------------------

void ZumiMainWindow::setWindowTitle(const QString& text) { QWidget::setWindowTitle(text); }

// Changes the picture in the title bar only; QWidget's own window icon stays as it was.
void ZumiMainWindow::setWindowIcon(const QIcon& ico) { icon->setPixmap(ico.pixmap(16, 16, QIcon::Normal, QIcon::Off)); }

void ZumiMainWindow::on_minimizeButton_clicked() { showMinimized(); }

void ZumiMainWindow::on_maximizeButton_clicked() {
    showMaximized();
    UpdateButtons(true, false);
}

void ZumiMainWindow::on_restoreButton_clicked() {
    showNormal();
    UpdateButtons(true, true);
}

// Leads to closeEvent, which refuses the close and hides or minimises the window instead.
void ZumiMainWindow::on_closeButton_clicked() { close(); }

void ZumiMainWindow::on_windowTitlebar_doubleClicked() {
    if (isMaximized()) {
        showNormal();
        UpdateButtons(true, true);
    } else if (!isMinimized() && !isFullScreen()) {
        showMaximized();
        UpdateButtons(true, false);
    }
}

// notMaximised decides whether the resize strips and the grip are shown, while the choice between
// the restore and maximise buttons is read from the window itself. active is only remembered, for
// the comparison in ScheduleButtonUpdate.
void ZumiMainWindow::UpdateButtons(bool active, bool notMaximised) {
    cachedActive = active;
    cachedNotMaximised = notMaximised;
    for (QWidget* grip : {resizeControls->TopStrip(), resizeControls->LeftStrip(), resizeControls->RightStrip(),
                          resizeControls->BottomStrip(), static_cast<QWidget*>(resizeControls->Grip())})
        grip->setVisible(notMaximised);
    const bool maximised = isMaximized();
    for (QToolButton* button : {restoreButton, maximizeButton}) {
        const bool visible = button == restoreButton ? maximised : !maximised;
        const bool wasVisible = button->isVisible();
        button->setVisible(visible);
        if (wasVisible && !visible) {
            // A button hidden under the pointer would otherwise keep its hover look.
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
        }
    }
    maximizeButton->clearFocus();
}

void ZumiMainWindow::ScheduleButtonUpdate() {
    // The zero timer lets the current event finish first, so the window's state has been updated
    // when it is read. Several calls in a row are harmless: the first check that finds a
    // difference stores the new state, and the later ones find nothing to do. The timer is dropped
    // if the window goes first.
    QTimer::singleShot(0, this, [this] {
        if (isActiveWindow() != cachedActive || !isMaximized() != cachedNotMaximised)
            UpdateButtons(isActiveWindow(), !isMaximized());
    });
}

void ZumiMainWindow::PlaceContent() {
    const int height = windowContent->height();
    sideBar->setFixedHeight(height);
    // The lower bound keeps the width from turning negative while the content is narrower than the
    // strip. If the strip were 60 wide, content of 800 would leave 740 for the pages.
    appContent->resize(std::max(0, windowContent->width() - kSidebarWidth), height);
    if (layoutDirection() == Qt::RightToLeft) {
        appContent->move(0, 0);
        sideBar->move(appContent->width(), 0);
        // Right to left the strip's resting place moves with the window's width, so it is told the
        // new one each time. Left to right it stays at 0.
        sideBar->SetCollapsedPosition(appContent->width(), 0);
    } else {
        appContent->move(kSidebarWidth, 0);
    }
}

void ZumiMainWindow::SaveGeometry() {
    // The rectangle outside the maximised and full-screen states, so closing a maximised window
    // still keeps the size it returns to. An invalid one is not stored.
    const QRect r = normalGeometry();
    if (!r.isValid()) return;
    MainWindowRectStore& store = MainWindowGeometryStore();
    // QRect's right and bottom belong to the rectangle: a window of 800 by 700 at 100,50 is stored
    // as 100,50,899,749. RestoreGeometry builds its QRect from the same two corners, so the size
    // does not drift between runs.
    if (store.save) store.save({r.left(), r.top(), r.right(), r.bottom()});
}

void ZumiMainWindow::RestoreGeometry() {
    MainWindowRectStore& store = MainWindowGeometryStore();
    // A rectangle equal to a default MainWindowRect means that nothing is stored yet.
    const MainWindowRect stored = store.load ? store.load() : MainWindowRect{};
    // The settings file is the user's to edit: corners out of order or beyond any screen would
    // overflow the window's own arithmetic and leave it nowhere to be seen.
    auto usable = [](int v) { return v >= -QWIDGETSIZE_MAX && v <= QWIDGETSIZE_MAX; };
    // Each corner is checked against the limits before the two are compared. Corners such as
    // 900,50,100,749 fail because right lies before left.
    const bool sane = usable(stored.left) && usable(stored.top) && usable(stored.right) && usable(stored.bottom) &&
                      stored.right >= stored.left && stored.bottom >= stored.top;
    // Logged only when something was stored and cannot be used; a first start is centred without a
    // message.
    if (!(stored == MainWindowRect{}) && !sane)
        zumiLog((ZumiFormat("Main window: stored rectangle %1%,%2%,%3%,%4% is not usable; placed in the middle") %
                 stored.left % stored.top % stored.right % stored.bottom)
                    .str(),
                1);
    QRect rect;
    if (stored == MainWindowRect{} || !sane) {
        // Centres the default size on the screen under the pointer, else on the primary one. A
        // free area of 1920 by 1040 at the origin puts the window at 560,170. With no screen at
        // all, an area of just the window's size is assumed.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 700);
        rect = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(800, 700), area);
    } else {
        rect = QRect(QPoint(stored.left, stored.top), QPoint(stored.right, stored.bottom));
    }
    // The next two calls cause move and resize events of their own. The flag keeps those from
    // being saved as if the user had moved the window.
    applyingGeometry = true;
    setGeometry(rect);
    EnsureWidgetOnScreen(this);
    applyingGeometry = false;
}

bool ZumiMainWindow::event(QEvent* e) {
    // Moves before the first show are not saved, as they would overwrite the stored rectangle
    // before RestoreGeometry has read it. resizeEvent keeps to the same rule.
    if (e->type() == QEvent::Move && shownOnce && !applyingGeometry) SaveGeometry();
    return ZumiMainWindowInterface::event(e);
}

// Tells the three watched widgets apart by pointer. The result is the base class's, so the
// branches here do not swallow the event.
bool ZumiMainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == windowContent && e->type() == QEvent::Resize) {
        PlaceContent();
    } else if (watched == windowTitlebar && e->type() == QEvent::MouseButtonDblClick) {
        isMaximized() ? showNormal() : showMaximized();
        ScheduleButtonUpdate();
    } else if (watched == panelClinicAcknowledge && e->type() == QEvent::MouseButtonPress) {
        p_SetSelected(SidebarItemType::Clinic);
        // Needed besides the one in ShowPage: when the Clinic row is already selected, or its
        // entry is hidden, p_SetSelected changes no page and ShowPage does not run.
        if (auto* clinic = Page<IClinicPage>(clinicDashboard); clinic && ClinicDashboardEnabled())
            clinic->AcknowledgeAlerts();
    }
    return ZumiMainWindowInterface::eventFilter(watched, e);
}

void ZumiMainWindow::mousePressEvent(QMouseEvent* e) {
    ZumiMainWindowInterface::mousePressEvent(e);
    pressPosition = e->position().toPoint();
    mousePressed = true;
}

void ZumiMainWindow::mouseMoveEvent(QMouseEvent* e) {
    ZumiMainWindowInterface::mouseMoveEvent(e);
    // One press starts at most one move, because dragStarted stays set until the button is
    // released.
    if (!mousePressed || dragStarted) return;
    // Shorter movements still count as a click. With a drag distance of 10, going 6 right and 3
    // down makes 9 and starts nothing; one pixel more does.
    if ((e->position().toPoint() - pressPosition).manhattanLength() < QApplication::startDragDistance()) return;
    dragStarted = true;
    StartSystemMove(this);
}

void ZumiMainWindow::mouseReleaseEvent(QMouseEvent* e) {
    ZumiMainWindowInterface::mouseReleaseEvent(e);
    mousePressed = false;
    dragStarted = false;
}

void ZumiMainWindow::resizeEvent(QResizeEvent* e) {
    ZumiMainWindowInterface::resizeEvent(e);
    if (shownOnce && !applyingGeometry) SaveGeometry();
    ScheduleButtonUpdate();
    resizeControls->UpdateGeometry();
    if (layoutDirection() == Qt::RightToLeft) PlaceContent();
}

void ZumiMainWindow::changeEvent(QEvent* e) {
    ZumiMainWindowInterface::changeEvent(e);
    // Activation and window-state changes arrive here, including those made by the window manager,
    // so the buttons follow without having been clicked themselves.
    ScheduleButtonUpdate();
}

void ZumiMainWindow::closeEvent(QCloseEvent* e) {
    // Closing never ends the session: the window waits in the tray, or on the taskbar
    // when no tray icon is shown to bring it back from.
    e->ignore();
    const auto tray = SystemTray();
    // hide is right only while the tray icon is there to bring the window back; with no tray
    // object at all, the window is minimised too.
    if (tray && tray->IconShown())
        hide();
    else
        showMinimized();
}

void ZumiMainWindow::showEvent(QShowEvent* e) {
    ZumiMainWindowInterface::showEvent(e);
    if (shownOnce) return;
    // From here on moves and resizes are saved. The restore itself is kept out of that by
    // applyingGeometry.
    shownOnce = true;
    RestoreGeometry();
}

void ZumiMainWindow::p_SetTheme() {
    const QString theme = Q(UIThemeName());
    sideBar->setProperty("theme", theme);
    // Style sheet rules that depend on a property are matched when the widget is polished. Without
    // this pair the new theme value would have no visible effect.
    sideBar->style()->unpolish(sideBar);
    sideBar->style()->polish(sideBar);
    if (theme == "darkBlue") {
        // Added to the present sheet, not put in its place, so the hover and selection rules of
        // kListStyle remain.
        sideBarList->setStyleSheet(sideBarList->styleSheet() + "QListView::item { background: #222233; }");
        sideBarList->style()->unpolish(sideBarList);
        sideBarList->style()->polish(sideBarList);
    }
}

void ZumiMainWindow::setVisible(bool visible) {
    // When the call returns true, the window is not shown here. It is asked only when a hidden
    // window is to appear, so hiding goes straight through. winId makes the native window if
    // needed, so there is an id even before the first show.
    if (visible && !isVisible() && zumiUI::UpdateWindowStateToSnapshot(static_cast<uint64_t>(winId()), true)) return;
    ZumiMainWindowInterface::setVisible(visible);
}

void ZumiMainWindow::ShowAndActivate(bool forceForeground) {
    // Tested up front as well, because the test in setVisible would stop the showing alone;
    // raising, activating and the log line would still go ahead.
    if (zumiUI::UpdateWindowStateToSnapshot(static_cast<uint64_t>(winId()), true)) return;
    // show leaves a minimised window minimised. showNormal ends that state, and a maximised one
    // along with it.
    if (isMinimized())
        showNormal();
    else
        show();
    zumiLog("Main window shown", 2);
    raise();
    activateWindow();
    EnsureWidgetOnScreen(this);
    // activateWindow is a request that the window system may turn down, so callers that must come
    // to the front ask for this further step.
    if (forceForeground) ForceForegroundWindow(this);
    if (auto* chats = Page<IChatsPage>(chatsPane)) chats->ShowGroupChatLimitWarning();
}
