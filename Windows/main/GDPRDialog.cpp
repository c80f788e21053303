/*
 * Builds a frameless window with the terms and two buttons, and turns the way it is closed into
 * one of three outcomes. A repeating timer keeps the window on top and compares the scroll
 * position with the end of the text, which decides whether agreeing is possible and whether the
 * scroll bar blinks. The buttons only set flags and close; closeEvent is the single place that
 * reads those flags and opens the main window or signs out. One global pointer, used on the Qt
 * thread, keeps a second dialog from opening. The closing helpers at the end work on the
 * application's top-level windows in general.
 */
#include "Windows/main/GDPRDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <vector>

#include "ApplicationLayer/Config/zumiRegion.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/WelcomeWindow.h"
#include "Windows/main/MainWindowInterface.h"

namespace gdpr_dialog {
namespace {

using zumiqt::Q;

// The operator's pages and address for privacy matters.
constexpr const char* kTermsPage = "https://zumi.example/terms";
constexpr const char* kPrivacyPage = "https://zumi.example/privacy";
constexpr const char* kPrivacyEmail = "privacy@zumi.example";

// Short enough that the agree button seems to follow the scrolling at once, though the position is
// polled.
constexpr int kWatchMs = 100;
constexpr int kBlinkMs = 800;
// "I Agree" is offered once the text is scrolled to within this of its end.
constexpr int kReadToEnd = 25;

// The rules find their widgets by object name and by the "theme" property, so the names set in the
// constructor must match these selectors. A theme without a rule of its own gets the plain
// colours, such as the green agree button.
constexpr const char* kStyle = R"(
* { font-family: Arial, "Microsoft YaHei"; font-size: 8pt; }
QMenu { font-size: 9pt; background: white; border: 1px solid #CCCCCC; }
QMenu::item { padding: 6px 30px; }
QMenu::item:selected { background: #EAEAEA; color: black; }
QMenu::item:disabled { color: #787878; }
QMenu::separator { height: 1px; background: #D3D3D3; }
QScrollBar:vertical { width: 10px; background: transparent; }
QScrollBar:horizontal { height: 10px; background: transparent; }
QScrollBar::handle { background: #C1C1C1; }
QScrollBar::handle:hover { background: #A8A8A8; border: 1px solid #A4A4A4; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; width: 0px; }
#centralwidget { background: #FFF; border: 1px solid #B2B2B2; }
#panelTabBackground { background: #C0C0C0; }
#panelTabBackground[theme="darkBlue"] { background: #222233; border: 1px solid #555555; }
#txtPrivacyTerms { border: 1px solid #B2B2B2; }
#btnAgree { min-width: 100px; border: none; color: white; padding: 6px; background: #4E9600; }
#btnAgree:hover { background: #58A500; }
#btnAgree:pressed { background: #498900; }
#btnAgree:disabled { background: #AAAAAA; }
#btnAgree[theme="lightBlue"] { background: #155197; }
#btnAgree[theme="lightBlue"]:hover { background: #2477BD; }
#btnAgree[theme="darkBlue"] { background: #2477BD; }
#btnAgree[theme="darkBlue"]:hover { background: #155197; }
#btnAgree[theme="lightBlue"]:disabled, #btnAgree[theme="darkBlue"]:disabled { background: #AAAAAA; }
#btnCancel { min-width: 100px; border: none; color: white; padding: 6px 15px; background: #AAA; }
#btnCancel:hover { background: #555; }
#btnCancel:pressed { background: #444; }
#btnCancel:disabled { background: #AAAAAA; }
)";

// The whole page, links included, goes to ::tr as one source string, so changing any word here
// changes the string that is looked up.
std::string PrivacyText() {
    const std::string terms = std::string("<a href=\"") + kTermsPage + "\">Terms of Service</a>";
    const std::string privacy = std::string("<a href=\"") + kPrivacyPage + "\">Privacy Policy</a>";
    const std::string mail = std::string("<a href=\"mailto:") + kPrivacyEmail + "\">" + kPrivacyEmail + "</a>";
    return "<body>"
           "<p align=\"center\" style=\"font-size:15pt; font-weight:bold;\">Privacy and Terms</p>"
           "<p>By clicking the button below, you agree to the Zumi " + terms + " and " + privacy +
           ". Please read them: they say what you may expect of the service, what it expects of you, and what "
           "happens to the information you give it.</p>"
           "<p>These are the important points of the " + privacy + ":</p>"
           "<p><b>Data we store when you use Zumi products.</b></p><ul>"
           "<li>The account information you give us when you or your organisation sign up: your name, your e-mail "
           "address, your phone number, your organisation and the picture you choose for your profile.</li>"
           "<li>Your instant messages and the files you send, so that they reach you on each of your devices and "
           "stay in your history; the history of your calls and meetings (who took part, when and for how long); "
           "and, when the program stops unexpectedly, the crash analysis data that helps us find the cause.</li>"
           "<li>If you use Zumi as a clinic user: the scheduling information of your visits, and the medical "
           "history, photos and notes that you enter or that you allow your provider to see.</li>"
           "<li>If you use Zumi as a clinic provider: the scheduling information of your clinic, and what you and "
           "your users enter during visits, such as notes and uploaded documents.</li></ul>"
           "<p><b>Why Zumi stores this data.</b></p><ul>"
           "<li>So that the products work: messages are delivered, calls connect and visits take place.</li>"
           "<li>To improve the software and to find and fix problems in it; crash analysis data is used for "
           "nothing else.</li>"
           "<li>To communicate with you about the service, about changes to these terms and about "
           "telemedicine.</li>"
           "<li>To let the providers you visit assist you, and the clinics you belong to assist their users.</li>"
           "<li>To meet the auditing and archiving duties of HIPAA and of the other laws that apply to health "
           "information.</li></ul>"
           "<p><b>How to control your data.</b></p><ul>"
           "<li>You can ask us to delete all or part of your personal information by writing to " + mail +
           ". We answer every request, and tell you what we must keep by law and for how long.</li>"
           "<li>You can ask us for a copy of the personal information we hold about you at the same address.</li>"
           "<li>Questions about this policy, and about how your organisation uses Zumi, go to " + mail + ".</li></ul>"
           "<p>If you do not agree, click Cancel: you are signed out, and the messages and settings this computer "
           "keeps for your account are removed from it.</p>"
           "</body>";
}

// Cleared by the dialog's OnClose signal, and by QPointer itself should the dialog be destroyed
// without one.
QPointer<GDPRDialog> gDialog;
// Which handle colour the blink showed last.
bool gBlinkToggle = false;

// Qt does not re-evaluate style sheet selectors when a dynamic property changes; removing and
// reapplying the style makes the "theme" rules take effect.
void Polish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->ensurePolished();
}

}  // namespace
}  // namespace gdpr_dialog

namespace gd = gdpr_dialog;

// Builds the widgets first, then fills in text and theme, and starts the watch last, because
// p_Watch uses the text's scroll bar, the agree button and the blink timer.
GDPRDialog::GDPRDialog() {
    setObjectName("GDPRDialog");
    resize(833, 587);
    setStyleSheet(gd::kStyle);

    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(centralwidget);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    panelTabBackground = new QWidget(centralwidget);
    panelTabBackground->setObjectName("panelTabBackground");
    panelTabBackground->setAttribute(Qt::WA_StyledBackground);
    // With no window frame, this strip stands where a title bar would be.
    panelTabBackground->setFixedHeight(29);
    auto* titleRow = new QHBoxLayout(panelTabBackground);
    titleRow->setContentsMargins(10, 0, 1, 0);
    titleRow->addStretch();
    column->addWidget(panelTabBackground);

    auto* body = new QWidget(centralwidget);
    body->setObjectName("widget");
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    auto* textRow = new QWidget(body);
    textRow->setObjectName("widget_3");
    auto* textLayout = new QHBoxLayout(textRow);
    textLayout->setObjectName("horizontalLayout_2");
    txtPrivacyTerms = new QTextBrowser(textRow);
    txtPrivacyTerms->setObjectName("txtPrivacyTerms");
    txtPrivacyTerms->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtPrivacyTerms->setReadOnly(true);
    // The text can be selected and its links followed by mouse or keyboard, but not edited.
    txtPrivacyTerms->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                             Qt::LinksAccessibleByKeyboard);
    // Links open outside the dialog; followed inside the browser widget, they would replace the
    // terms the user is asked to accept.
    txtPrivacyTerms->setOpenExternalLinks(true);
    textLayout->addWidget(txtPrivacyTerms);
    bodyColumn->addWidget(textRow);

    auto* buttonRow = new QWidget(body);
    buttonRow->setObjectName("widget_2");
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->addStretch();
    btnAgree = new QPushButton(buttonRow);
    btnAgree->setObjectName("btnAgree");
    btnAgree->setMinimumWidth(100);
    buttons->addWidget(btnAgree);
    buttons->addSpacing(5);
    btnCancel = new QPushButton(buttonRow);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setMinimumWidth(100);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    bodyColumn->addWidget(buttonRow);
    column->addWidget(body);
    setCentralWidget(centralwidget);

    // Must precede setHtml: a document's default style sheet applies only to HTML inserted after
    // it is set.
    txtPrivacyTerms->document()->setDefaultStyleSheet("body {font-size:10pt;} a {color:#6B8944;}");
    setWindowTitle(gd::Q(::tr("Privacy & Terms", "privacy and terms title")));
    btnAgree->setText(gd::Q(::tr("I Agree", "")));
    btnCancel->setText(gd::Q(::tr("Cancel", "")));
    txtPrivacyTerms->setHtml(gd::Q(::tr(gd::PrivacyText(), "privacy and terms")));

    // The properties are set after the style sheet was applied, so both widgets need the Polish
    // calls that follow.
    const QString theme = gd::Q(UIThemeName());
    panelTabBackground->setProperty("theme", theme);
    btnAgree->setProperty("theme", theme);
    gd::Polish(panelTabBackground);
    gd::Polish(btnAgree);

    // Showing the window takes no focus by itself, which matters because p_Watch may show it
    // again; showGDPRDialog activates it explicitly.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);

    connect(btnAgree, &QPushButton::clicked, this, &GDPRDialog::p_OnBtnAgree);
    connect(btnCancel, &QPushButton::clicked, this, &GDPRDialog::p_OnBtnCancel);

    // Both timers are children of the dialog and go with it. Only the watch starts here; p_Watch
    // starts and stops the blinking.
    watchTimer = new QTimer(this);
    watchTimer->setInterval(gd::kWatchMs);
    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(gd::kBlinkMs);
    connect(watchTimer, &QTimer::timeout, this, &GDPRDialog::p_Watch);
    connect(blinkTimer, &QTimer::timeout, this, &GDPRDialog::p_Blink);
    watchTimer->start();
}

// True while p_Watch has found text left to read.
bool GDPRDialog::Blinking() const { return blinkTimer->isActive(); }

// Runs on each tick of the watch timer. The scan for other windows ends for good once this window
// has the stay-on-top flag itself.
void GDPRDialog::p_Watch() {
    // A window of ours kept above the others (a video window on top) must not hide the terms.
    if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != this && top->isVisible() && (top->windowFlags() & Qt::WindowStaysOnTopHint)) {
                setWindowFlag(Qt::WindowStaysOnTopHint, true);
                // Changing a window flag hides a visible window, so it has to be shown again.
                show();
                break;
            }
    // Repeated on every tick, since another stay-on-top window may have come forward since the
    // last one.
    raise();
    watchTimer->start();
    // Read afresh each time, because resizing or a new layout can change the range or make the bar
    // disappear.
    QScrollBar* bar = txtPrivacyTerms->verticalScrollBar();
    if (!bar->isVisible()) return;  // the text fits: nothing to read to the end
    // With a maximum of 1000, a value of 976 leaves 24 and counts as read, while 975 leaves 25 and
    // does not.
    const bool read = bar->maximum() - bar->value() < gd::kReadToEnd;
    // Follows the current position, not the furthest one reached: scrolling back up disables the
    // button again and restarts the blinking.
    btnAgree->setEnabled(read);
    if (read)
        blinkTimer->stop();
    else if (!blinkTimer->isActive())
        blinkTimer->start();
}

// A style sheet set on the scroll bar itself wins over the dialog's, so the handle alternates
// between two greys. When the timer stops, the last colour stays.
void GDPRDialog::p_Blink() {
    txtPrivacyTerms->verticalScrollBar()->setStyleSheet(gd::gBlinkToggle ? "  QScrollBar::handle {background: #C1C1C1;}"
                                                                     : "  QScrollBar::handle {background: #969696;}");
    gd::gBlinkToggle = !gd::gBlinkToggle;
}

// The flag must be set before close(), which runs closeEvent at once. The acceptance is recorded
// first too, so it is in place when the main window is opened.
void GDPRDialog::p_OnBtnAgree() {
    agreed = true;
    SetGDPRAccepted();
    close();
}

// Sets both flags before closing, so that closeEvent can tell this button from any other way of
// closing.
void GDPRDialog::p_OnBtnCancel() {
    agreed = false;
    cancelled = true;
    close();
}

void GDPRDialog::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // Clears the global pointer while this object still exists, so a later showGDPRDialog builds a
    // new dialog instead of raising one that is about to be deleted.
    emit OnClose();
    // Deletion waits for the event loop: this is still the dialog's own event handler, and the
    // flags are read below.
    deleteLater();
    if (agreed) {
        zumiLog("Privacy and terms accepted", 2);
        // Now that the terms are accepted, the main window shows with the address book, once
        // the sign-in has finished; before that, the sign-in's own end shows the window.
        if (const auto open = MainWindowCollaborators::Get().openAddressBook)
            open();
        else
            ShowMainWindow(false);
        return;
    }
    // Only the Cancel button asks for the account's data to go: a window closed some other
    // way (its system menu, a key of the desktop) signs out and keeps the messages.
    zumiLog(cancelled ? "Privacy and terms declined: signing out, the account's local data removed"
                      : "Privacy and terms closed unanswered: signing out, the account's local data kept",
            2);
    // Reached by every close without agreement. The second argument is true only after the Cancel
    // button, and decides whether the account's local data goes.
    zumiDoLogout(true, cancelled);
}

void GDPRDialog::mousePressEvent(QMouseEvent* event) {
    // Frameless: the window manager moves it when asked to.
    if (QWindow* native = windowHandle(); native && native->startSystemMove()) {
        // The system has taken over the drag, so the press must not be handled again. Without a
        // native window, or where system moves are unsupported, it goes to the base class.
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

GDPRDialog* OpenGDPRDialog() { return gd::gDialog.data(); }

// Returns true without waiting, so the result says that opening was queued, not that the dialog is
// visible.
bool showGDPRDialog() {
    QtGUIThread::PostEvent([] {
        // Tested on the Qt thread, where posted calls run one after another, so two quick calls
        // give one dialog and the second only raises it.
        if (!gd::gDialog) {
            auto* dialog = new GDPRDialog();
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                // Shrinks the dialog on small screens before centring it: in an available area of
                // 800 by 560, the 833 by 587 window becomes 800 by 560. A dimension that fits is
                // left alone.
                if (area.height() < dialog->height()) dialog->setFixedHeight(area.height());
                if (area.width() < dialog->width()) dialog->setFixedWidth(area.width());
                dialog->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, dialog->size(), area));
            }
            QObject::connect(dialog, &GDPRDialog::OnClose, [] { gd::gDialog = nullptr; });
            // Set before show(), since changing the modality of a visible window has no effect
            // until it is hidden and shown again.
            dialog->setWindowModality(Qt::ApplicationModal);
            gd::gDialog = dialog;
            dialog->show();
        }
        // Runs for a new dialog as well, which does not take the focus when shown.
        gd::gDialog->activateWindow();
        gd::gDialog->raise();
    });
    return true;
}

// Works in two passes, collecting and then closing. With a null keep, only the welcome window is
// spared.
void CloseTopLevelWindowsExcept(const QWidget* keep) {
    // Gathered first: a window's close may open, hide or delete others.
    std::vector<QPointer<QWidget>> open;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The welcome window belongs to the sign-in passes, which show and hide it themselves;
        // its close would end the client rather than the session.
        if (top == keep || !top->isVisible() || qobject_cast<WelcomeWindow*>(top)) continue;
        open.emplace_back(top);
    }
    // A close handler may have deleted or hidden a later window in the list; the guarded pointer
    // is then null or the window invisible, and it is skipped.
    for (const QPointer<QWidget>& window : open)
        if (window && window->isVisible()) window->close();
}

void CloseAllPopups() {
    // The main window is looked up inside the event, so the pointer is fetched and used on the Qt
    // thread.
    QtGUIThread::SendEvent([] {
        ZumiMainWindowInterface* main = MainWindow();
        CloseTopLevelWindowsExcept(main);
    });
}
