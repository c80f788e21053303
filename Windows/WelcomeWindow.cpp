/*
 * Builds the frameless welcome window and swaps its three panels: splash, login and connecting.
 * Requests arrive as signals of the window, each connected to a slot of its own that writes to a
 * panel's widgets. User actions leave the other way, as welcome events for the close button and
 * for the closing of the window. The language menu, the button's flag and the translated texts
 * share one table of language names and the languageCode member, which a language switch updates
 * together.
 */
#include "Windows/WelcomeWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QWidgetAction>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <map>

#include "Windows/QtGUI/QtText.h"
#include "Tools/Debug/zumiLog.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/WelcomePanelConnecting.h"
#include "Windows/WelcomePanelLogin.h"
#include "Windows/WelcomePanelSplash.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeSettings.h"
#include "Windows/main/ZumiShortcuts.h"

namespace {
const char* const kWindowStyle =
    "* { font-family: Arial, \"Microsoft YaHei\"; }\n"
    "QMenu { font-size: 9pt; background-color: #FFF; border: 1px solid #CCCCCC; }\n"
    "QMenu::item { padding: 6px 30px 6px 5px; border-left: 15px solid transparent; }\n"
    "QMenu::item:disabled { color: #787878; }\n"
    "QMenu::item:disabled:selected { color: #787878; }\n"
    "QMenu::item:selected { color: #000; background-color: #EAEAEA; }\n"
    "QMenu::separator { height: 1px; background: #D3D3D3; }\n"
    "QMenu::icon { padding: 6px 2px; }\n"
    "QMenu::indicator { width: 13px; height: 13px; padding: 6px 2px; }\n";
// The attribute rule depends on the dynamic property "theme", which the constructor sets on the
// central widget.
const char* const kCentralStyle =
    "QWidget { background: none; }\n\n#centralwidget{\n\tborder-image: "
    "url(\":/welcome/images/welcome/welcome_bg.png\");\n}\n\n#centralwidget[theme=\"darkBlue\"] {\n\tbackground: "
    "#191919;\n}";
const char* const kWelcomeCloseStyle =
    "QPushButton { border: none; background-color: transparent; image: url(:/welcome/images/welcome/close.svg); }\n"
    "QPushButton:hover { background-color: #bfbfbf; image: url(:/welcome/images/welcome/close_hover.svg); }\n"
    "QPushButton:pressed { background-color: #A8A8A8; image: url(:/welcome/images/welcome/close_hover.svg); }";
const char* const kLanguageStyle =
    "QToolButton\n{\n\tmargin:0px;\n \tpadding:0px;\n    background-repeat: no-repeat;\n\tbackground-position: center; "
    "\n\tbackground-color:  #FBFBFB;\n\tborder: 0px solid;\n\tborder-top-left-radius:11px;\n\tborder-bottom-left-radius:"
    "11px;\n\tborder-top-right-radius:11px;\n\tborder-bottom-right-radius:11px;\n}\n\nQToolButton:hover\n{\n\tbackground-"
    "color:#E0E0E0;\n}\n\nQPushButton:pressed\n{\n}\n\nQToolButton:disabled\n{\n\tcolor:#AAAAAA;\n\tborder: 1px solid "
    "#AAAAAA;\n}\n\n";
const char* const kHelpStyle =
    "QPushButton { border: none; background: transparent; font-family: Arial; }\n"
    "QPushButton:hover { text-decoration: underline; }";

// Makes a new item on each call, because a layout takes ownership of the item it is given.
QSpacerItem* Expanding() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }
using zumiqt::Q;
}  // namespace

// Stacks, from top to bottom, the logo strip, the three panels and the help and version line. Each
// widget gets its parent here, so the form needs to free none of them.
void WelcomeWindowForm::setupUi(QMainWindow* window) {
    window->setObjectName("WelcomeWindow");
    window->resize(305, 520);
    window->setWindowTitle(Q(::tr("Zumi", "")));
    window->setStyleSheet(kWindowStyle);

    centralwidget = new QWidget(window);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setStyleSheet(kCentralStyle);
    verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    panelLogo = new QWidget(centralwidget);
    panelLogo->setObjectName("panelLogo");
    panelLogo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    panelLogo->setMinimumHeight(120);
    panelLogo->setFocusPolicy(Qt::TabFocus);
    verticalLayout_4 = new QVBoxLayout(panelLogo);
    verticalLayout_4->setObjectName("verticalLayout_4");
    // A margin of -1 leaves that side to the style's default, while 0 makes it flush.
    verticalLayout_4->setContentsMargins(0, 0, 0, -1);

    widget_4 = new QWidget(panelLogo);
    widget_4->setObjectName("widget_4");
    horizontalLayout = new QHBoxLayout(widget_4);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 5, 0, 0);
    horizontalLayout->addItem(Expanding());
    btnClose = new QPushButton(widget_4);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(24, 24);
    btnClose->setStyleSheet(kWelcomeCloseStyle);
    horizontalLayout->addWidget(btnClose);
    horizontalLayout->addItem(new QSpacerItem(5, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_4->addWidget(widget_4);

    widgetLanguage = new QWidget(panelLogo);
    widgetLanguage->setObjectName("widgetLanguage");
    horizontalLayout_4 = new QHBoxLayout(widgetLanguage);
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_4->addItem(new QSpacerItem(15, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    btnLanguage = new QToolButton(widgetLanguage);
    btnLanguage->setObjectName("btnLanguage");
    btnLanguage->setFixedSize(60, 24);
    btnLanguage->setStyleSheet(kLanguageStyle);
    horizontalLayout_4->addWidget(btnLanguage);
    horizontalLayout_4->addItem(Expanding());
    verticalLayout_4->addWidget(widgetLanguage);
    verticalLayout_4->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    widgetLogo = new QWidget(panelLogo);
    widgetLogo->setObjectName("widgetLogo");
    widgetLogo->setMinimumHeight(78);
    horizontalLayout_3 = new QHBoxLayout(widgetLogo);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->addItem(Expanding());
    labLogo = new QLabel(widgetLogo);
    labLogo->setObjectName("labLogo");
    labLogo->setMinimumSize(120, 60);
    labLogo->setMaximumSize(183, 60);
    labLogo->setPixmap(QPixmap(":/images/images/logo.svg"));
    // The pixmap is scaled to the label, which is 60 high and between 120 and 183 wide.
    labLogo->setScaledContents(true);
    horizontalLayout_3->addWidget(labLogo);
    horizontalLayout_3->addItem(Expanding());
    verticalLayout_4->addWidget(widgetLogo);
    verticalLayout->addWidget(panelLogo);

    // All three panels share the one vertical layout. They appear to replace each other only
    // because p_SwitchPanel hides them before it shows one.
    panelSplash = new WelcomePanelSplash(centralwidget);
    panelSplash->setObjectName("panelSplash");
    panelSplash->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout->addWidget(panelSplash);
    panelLogin = new WelcomePanelLogin(centralwidget);
    panelLogin->setObjectName("panelLogin");
    panelLogin->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout->addWidget(panelLogin);
    panelConnecting = new WelcomePanelConnecting(centralwidget);
    panelConnecting->setObjectName("panelConnecting");
    verticalLayout->addWidget(panelConnecting);

    widget_3 = new QWidget(centralwidget);
    widget_3->setObjectName("widget_3");
    widget_3->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    horizontalLayout_2 = new QHBoxLayout(widget_3);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setContentsMargins(-1, -1, -1, 5);
    btnHelp = new QPushButton(widget_3);
    btnHelp->setObjectName("btnHelp");
    btnHelp->setFlat(true);
    btnHelp->setCursor(Qt::PointingHandCursor);
    btnHelp->setStyleSheet(kHelpStyle);
    btnHelp->setText("Help");
    horizontalLayout_2->addWidget(btnHelp);
    horizontalLayout_2->addItem(Expanding());
    labVersion = new QLabel(widget_3);
    labVersion->setObjectName("labVersion");
    QFont arial = labVersion->font();
    arial.setFamily("Arial");
    labVersion->setFont(arial);
    // Shown until SetVersionNr delivers the real text; the help text above is already replaced by
    // UpdateTexts in the constructor.
    labVersion->setText("version");
    horizontalLayout_2->addWidget(labVersion);
    verticalLayout->addWidget(widget_3);

    window->setCentralWidget(centralwidget);
}

WelcomeWindow::WelcomeWindow() : QMainWindow(nullptr), ui(new WelcomeWindowForm) {
    ui->setupUi(this);
    // Needs the widgets from setupUi. It also fills the language table, which the menu and
    // LanguageName read.
    UpdateTexts();

    // A style sheet does not re-evaluate attribute selectors when a property changes, so the
    // widget is unpolished and polished again to make the theme rule apply.
    ui->centralwidget->setProperty("theme", Q(UIThemeName()));
    ui->centralwidget->style()->unpolish(ui->centralwidget);
    ui->centralwidget->style()->polish(ui->centralwidget);

    // Without a frame there is no title bar, so the window brings its own close button and starts
    // its own dragging in mousePressEvent.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    // A signal emitted on another thread is queued, and its arguments are then copied through the
    // meta-type system. Registering the names lets these two types travel that way.
    qRegisterMetaType<IWelcomeWindow::EPanel>("IWelcomeWindow::EPanel");
    qRegisterMetaType<std::string>("std::string");
    // The default connection type runs the slot at once when the signal is emitted on the window's
    // thread and queues it otherwise. Callers on other threads should therefore emit these signals
    // and not call the p_ slots, which touch widgets directly.
    connect(this, &WelcomeWindow::Close, this, &WelcomeWindow::p_Close);
    connect(this, &WelcomeWindow::Show, this, &WelcomeWindow::p_Show);
    connect(this, &WelcomeWindow::ForceBringToForeground, this, &WelcomeWindow::p_ForceSetToForeground);
    connect(this, &WelcomeWindow::Hide, this, &WelcomeWindow::p_Hide);
    connect(this, &WelcomeWindow::SwitchPanel, this, &WelcomeWindow::p_SwitchPanel);
    connect(this, &WelcomeWindow::SetStaySignedinChecked, this, &WelcomeWindow::p_SetStaySignedinChecked);
    connect(this, &WelcomeWindow::SetUsername, this, &WelcomeWindow::p_SetUsername);
    connect(this, &WelcomeWindow::SetPassword, this, &WelcomeWindow::p_SetPassword);
    connect(this, &WelcomeWindow::SetVersionNr, this, &WelcomeWindow::p_SetVersionNr);
    connect(this, &WelcomeWindow::SetConnectingInfo, this, &WelcomeWindow::p_SetConnectingInfo);
    connect(this, &WelcomeWindow::SetWelcomeInfo, this, &WelcomeWindow::p_SetWelcomeInfo);
    connect(this, &WelcomeWindow::SetMessage, this, &WelcomeWindow::p_SetMessage);
    connect(this, &WelcomeWindow::ShowReconnectNowButton, this, &WelcomeWindow::p_ShowReconnectNowButton);
    connect(this, &WelcomeWindow::ShowUpdatePasswordButton, this, &WelcomeWindow::p_ShowUpdatePasswordButton);
    connect(this, &WelcomeWindow::StopLogin, this, &WelcomeWindow::p_StopLogin);

    // Ctrl+Shift+A opens the audio and video set-up before sign-in as well.
    InstallAVSetupShortcut(this);
    InstallSaveLogShortcut(this);
    connect(ui->btnHelp, &QPushButton::clicked, this, &WelcomeWindow::p_OnClickHelp);
    connect(ui->btnClose, &QPushButton::clicked, this, &WelcomeWindow::p_OnClickClose);
    connect(ui->btnLanguage, &QToolButton::clicked, this, &WelcomeWindow::p_OnClickLanguage);

    // Empty while the string service has not settled on a language: texts are English then.
    languageCode = GetPreferredLanguage();
    if (languageCode.empty()) languageCode = "en-US";
    // The language table and the flag files are keyed with hyphens: "pt_BR" becomes "pt-BR". With
    // the underscore, the current language would not be found in the menu.
    for (char& c : languageCode)
        if (c == '_') c = '-';
}

// The widgets in the form are children of the window and are destroyed by Qt afterwards; just the
// struct is freed here.
WelcomeWindow::~WelcomeWindow() { delete ui; }

// Runs from the constructor and again at the end of SelectLanguage. It covers the window's own
// texts and the language names; the login panel has its own UpdateTexts.
void WelcomeWindow::UpdateTexts() {
    ui->btnHelp->setText(Q(::tr("Help", "")));
    QString closeName = Q(::tr("Close Zumi", "[Screen reader] Close Zumi button"));
    // The translation carries the literal word "Zumi", which is swapped for the application's
    // name. A translation without that exact spelling stays as it is.
    closeName.replace("Zumi", QCoreApplication::applicationName(), Qt::CaseSensitive);
    ui->btnClose->setAccessibleName(closeName);
    p_UpdateLanguageOptions();
}

namespace {

// The offered languages, code to display name in the current language.
std::map<std::string, std::string>& LanguageTable() {
    // Built at the first call and kept until the program ends, so all users of the table see the
    // same entries. Keys are unique: refilling it overwrites the names and adds no duplicates.
    static std::map<std::string, std::string> table;
    return table;
}

// The code goes into the path unchanged, so "pt-BR" gives
// ":/images/images/LanguageIcons/pt-BR.svg".
QString FlagFile(const std::string& code) { return ":/images/images/LanguageIcons/" + Q(code) + ".svg"; }

}  // namespace

// Draws flag and arrow side by side into one pixmap, since a tool button has a single icon. The
// code is a parameter because SelectLanguage calls this before it updates languageCode.
void WelcomeWindow::UpdateLanguageButton(const std::string& code) {
    const double ratio = devicePixelRatioF();
    const QPixmap flag = LoadSvgPixmap(FlagFile(code).toStdString(), QSize(26, 19), ratio);
    const QPixmap arrow = LoadSvgPixmap(":images/images/LanguageIcons/down_arrow.svg", QSize(20, 20), ratio);
    // Layout is done in device-independent units. An image that failed to load keeps its nominal
    // size, so the other one stays in its place.
    const QSize flagSize = flag.isNull() ? QSize(26, 19) : flag.deviceIndependentSize().toSize();
    const QSize arrowSize = arrow.isNull() ? QSize(20, 20) : arrow.deviceIndependentSize().toSize();
    // A 26x19 flag and a 20x20 arrow with a gap of 6 give 52x20.
    const QSize size(flagSize.width() + arrowSize.width() + 6, std::max(flagSize.height(), arrowSize.height()));
    // The pixmap is allocated in device pixels: 52x20 at a ratio of 1.5 makes 78x30. Setting the
    // ratio afterwards lets the painter go on working in the 52x20 units.
    QPixmap face(size * ratio);
    face.setDevicePixelRatio(ratio);
    face.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the icon; a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&face);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!flag.isNull()) painter.drawPixmap(QRect(QPoint(0, 0), flagSize), flag);
        if (!arrow.isNull()) painter.drawPixmap(QRect(QPoint(flagSize.width() + 6, 0), arrowSize), arrow);
    }
    ui->btnLanguage->setIcon(QIcon(face));
    // Shown at 60 percent: 52x20 becomes 31x12, which fits the button's fixed 60x24.
    ui->btnLanguage->setIconSize(QSize(static_cast<int>(std::lround(size.width() * 0.6)),
                                       static_cast<int>(std::lround(size.height() * 0.6))));
    ui->btnLanguage->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

// close() passes through closeEvent, so a close requested by signal can also end in a Cancel
// event.
void WelcomeWindow::p_Close() { close(); }

void WelcomeWindow::p_Show() {
    // Brings a minimized window back first; raise() and activateWindow() alone would not restore
    // it.
    showNormal();
    raise();
    activateWindow();
}

void WelcomeWindow::p_ForceSetToForeground() { ForceForegroundWindow(window()); }

void WelcomeWindow::p_SetToForeground() { raise(); }

void WelcomeWindow::p_Hide() { hide(); }

// Hides all three panels, then shows the requested one, so two never take up room together. A
// value that matches none leaves them all hidden. Hiding and showing also stops and starts the
// splash animation.
void WelcomeWindow::p_SwitchPanel(IWelcomeWindow::EPanel newPanel) {
    ui->panelLogin->hide();
    ui->panelConnecting->hide();
    ui->panelSplash->hide();
    const int panel = static_cast<int>(newPanel);
    if (panel == IWelcomeWindow::PanelLogin) ui->panelLogin->setVisible(true);
    if (panel == IWelcomeWindow::PanelConnecting) ui->panelConnecting->setVisible(true);
    if (panel == IWelcomeWindow::PanelSplash) ui->panelSplash->setVisible(true);
    // The language can be changed on the login panel only, so the button and the strip around it
    // go with that panel.
    ui->btnLanguage->setVisible(panel == IWelcomeWindow::PanelLogin);
    ui->widgetLanguage->setVisible(panel == IWelcomeWindow::PanelLogin);
    // Redrawn on each switch to the login panel, which also picks up the pixel ratio the window
    // has by then.
    if (panel == IWelcomeWindow::PanelLogin) UpdateLanguageButton(languageCode);
    // Grow (never shrink) to what the shown panel needs, so the logo strip is not squeezed.
    ui->centralwidget->layout()->activate();
    // The layout was activated first because hiding and showing only marks it for a later update,
    // and the size hint could still describe the previous panel.
    const int needed = ui->centralwidget->sizeHint().height();
    // A hint of 560 makes a 520 high window 560 high at the same width; a hint of 480 changes
    // nothing.
    if (needed > height()) resize(width(), needed);
    // Keys typed before this line would find no field of the panel to go to.
    static const char* const kPanelNames[] = {"splash", "login", "connecting"};
    // The names are indexed by the panel's number, so their order must follow the values of
    // EPanel. The range check keeps other values from reading past the array.
    if (panel >= 0 && panel < 3) zumiLog(std::string("Welcome window: ") + kPanelNames[panel] + " panel shown", 2);
}

void WelcomeWindow::p_SetStaySignedinChecked(bool checked) {
    ui->panelLogin->ui->chkStaySignedIn->setChecked(checked);
}

void WelcomeWindow::p_SetUsername(const std::string& username) {
    // setText emits textChanged just as typing does, so whatever listens to that signal reacts to
    // a preset name too. The same holds for the password below.
    ui->panelLogin->ui->editUsername->setText(Q(username));
}

void WelcomeWindow::p_SetPassword(const std::string& password) {
    ui->panelLogin->ui->editPassword->setText(Q(password));
}

void WelcomeWindow::p_SetVersionNr(const std::string& version) { ui->labVersion->setText(Q(version)); }

// Writes to both panels, so the status is already right whichever of them is shown next.
void WelcomeWindow::p_SetConnectingInfo(const std::string& text) {
    ui->panelSplash->ui->labConnectingMsg->setText(Q(text));
    ui->panelConnecting->ui->labConnectingMsg->setText(Q(text));
}

void WelcomeWindow::p_SetWelcomeInfo(const std::string& text) { ui->panelSplash->ui->labWelcome->setText(Q(text)); }

// An empty message clears the error line. The event number is accepted for the signal's signature
// and not used.
void WelcomeWindow::p_SetMessage(const std::string& msg, int /*lastEvent*/) {
    ui->panelLogin->ui->labError->setText(Q(msg));
}

// Works while the panel is hidden too: Qt remembers the button's state and applies it once the
// panel is shown.
void WelcomeWindow::p_ShowReconnectNowButton(bool show) { ui->panelConnecting->ui->btnTryNow->setVisible(show); }

void WelcomeWindow::p_ShowUpdatePasswordButton(bool show) {
    ui->panelLogin->ui->btnUpdatePassword->setVisible(show);
}

// Takes the same path as the panel's reset button, so there is one way back from a running
// sign-in.
void WelcomeWindow::p_StopLogin() { ui->panelLogin->p_OnResetBtnPressed(); }

void WelcomeWindow::p_OnClickHelp() {
    const std::string url = WelcomeHelpUrl();
    // Without an address the click does nothing.
    if (!url.empty()) OpenLink(url);
}

void WelcomeWindow::p_OnClickLanguage() {
    // popup() returns at once, so the menu must outlive this call. Its deletion is left to the
    // event loop, which lets a choice made while the menu hides still reach its action.
    auto* menu = new QMenu(this);
    menu->setObjectName("menuLanguage");
    menu->setStyleSheet(qApp->styleSheet());
    // A new menu for every click.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // The table is ordered by code, the menu by displayed name: codes da, de, nl give Danish,
    // German, Dutch, while the menu lists Danish, Dutch, German. A multimap keeps both entries
    // should two languages have the same name.
    std::multimap<std::string, std::string> byName;
    for (const auto& [code, name] : LanguageTable()) byName.emplace(name, code);
    for (const auto& [name, code] : byName) {
        auto* action = new QWidgetAction(menu);
        action->setIcon(QIcon(QPixmap(FlagFile(code))));
        action->setText(Q(name));
        action->setData(Q(code));
        if (code == languageCode) {
            // The current language: shown in bold, chosen it changes nothing.
            QFont font = action->font();
            font.setBold(true);
            action->setFont(font);
        } else {
            // The lambda needs its own copy, because byName is gone by the time the user picks an
            // entry.
            const std::string chosen = code;
            connect(action, &QAction::triggered, this, [this, chosen] { SelectLanguage(chosen); });
        }
        menu->addAction(action);
    }
    const int left = ui->btnLanguage->x();
    const int x = layoutDirection() == Qt::RightToLeft ? width() - left : left;
    // The logo strip lies at the top of a layout without margins, so the y of widgetLanguage
    // within it also serves as a window coordinate. Adding the button's height puts the menu below
    // the button.
    const int y = ui->widgetLanguage->y() + ui->btnLanguage->height();
    menu->popup(mapToGlobal(QPoint(x, y)));
    zumiLog("WelcomeWindow: language menu shown", 2);
}

// Fills the table with names in the language now in use, so it has to run again after each switch.
// The codes are the spelling that SelectLanguage, the flag files and languageCode share; a new
// language needs a flag file of the same name.
void WelcomeWindow::p_UpdateLanguageOptions() {
    static const char* const kLanguages[][2] = {
        {"da", "Danish"},  {"nl", "Dutch"},  {"en-US", "English (US)"}, {"fi", "Finnish"},
        {"fr", "French"},  {"de", "German"}, {"it", "Italian"},         {"no", "Norwegian"},
        {"pl", "Polish"},  {"pt-BR", "Portuguese (Brazil)"},            {"pt", "Portuguese (Portugal)"},
        {"es", "Spanish"}, {"sv", "Swedish"}};
    for (const auto& language : kLanguages) LanguageTable()[language[0]] = ::tr(language[1], "language option");
}

std::string WelcomeWindow::LanguageName(const std::string& code) {
    // Uses find() and not operator[], which would insert an empty name for an unknown code and so
    // add a blank entry to the menu. Unknown codes return an empty string.
    const auto it = LanguageTable().find(code);
    return it == LanguageTable().end() ? std::string() : it->second;
}

// The order matters: the preference is stored first, then the string service is restarted, and
// only then are texts fetched again. Updating the texts earlier would fetch them in the old
// language.
void WelcomeWindow::SelectLanguage(const std::string& code) {
    SetPreferredLanguage(code);
    ZumiConfig& config = ZumiConfig::Instance();
    {
        std::lock_guard<std::recursive_mutex> guard(config.lock);
        // Takes the value back from the preference instead of using the argument, so the
        // configuration holds what was really stored. The lock covers this assignment and is
        // released before Save().
        config.language = GetPreferredLanguage();
    }
    config.Save();
    // The new service loads the tables of the current language.
    if (auto strings = CLocalizedStringManager::Instance()) strings->StopService();
    CLocalizedStringManager::StartService();
    ui->panelLogin->UpdateTexts();
    // The message came in as finished text, so it cannot be translated again and is removed.
    ui->panelLogin->ui->labError->clear();
    UpdateLanguageButton(code);
    // From here on the menu marks this entry as the current one and gives it no action.
    languageCode = code;
    UpdateTexts();
    zumiLog("WelcomeWindow: language switched to " + code, 2);
}

// Only reports the click and does not close the window itself; whoever handles the event decides
// what follows.
void WelcomeWindow::p_OnClickClose() { DispatchWelcomeEvent(WelcomeEvent::CloseButton); }

void WelcomeWindow::mousePressEvent(QMouseEvent* event) {
    // Frameless: the window system drags it from wherever the user grips it.
    StartSystemMove(this);
    // The base class still gets the press, after the move has been started.
    QMainWindow::mousePressEvent(event);
}

void WelcomeWindow::keyPressEvent(QKeyEvent* event) {
    // Keys reach the login panel even when none of its fields has the focus. While another panel
    // is shown they are dropped.
    if (ui->panelLogin->isVisible()) ui->panelLogin->HandleWindowKeyPress(event);
}

void WelcomeWindow::closeEvent(QCloseEvent* event) {
    // Accepted without conditions, so a close cannot be refused here.
    event->accept();
    // After the close has finished; a machine that recorded a sign-in closes us itself.
    QTimer::singleShot(0, [] {
        // The sign-in state is read when the timer fires and not when the close began, so a
        // sign-in recorded in between also suppresses the Cancel.
        if (!WelcomeMachineSignedIn()) DispatchWelcomeEvent(WelcomeEvent::Cancel);
    });
}
