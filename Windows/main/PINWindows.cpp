/*
 * Locks the running client behind a PIN and shows the window that asks for it, or the one that
 * sets a new one. zumiLockApp holds notifications, sets gAppLocked, hides the windows and posts
 * the lock window to the Qt thread; a right or a newly stored PIN leads to zumiUnlockApp, which
 * brings windows and notifications back. Checking, storing and resetting the PIN, the kept count
 * of tries and the sign-out go through a PinLockEnvironment, copied under gEnvLock at each use.
 * zumiPinSessionStart decides at sign-in whether the session begins locked, and RegisterPinLock
 * hands the entry points to the hooks of other modules.
 */
#include "Windows/main/PINWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <mutex>

#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUILockGate.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "UIAbstraction/zumiUIWindowSnapshot.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/main/NotificationUIService.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/settings/pin_widget.h"

namespace {
// Enforced by the input field itself, which takes no thirteenth character.
constexpr int kMaxPinLength = 12;
// Enforced through the Save button, which stays disabled for shorter input; the number is also put
// into the description of the set window.
constexpr int kMinPinLength = 4;
// Wrong PINs allowed in a row. A right PIN, a newly stored one or a sign-in with the password
// brings the count back to this.
constexpr int kAttempts = 5;

// The # selectors match the object names given in BuildFrame and LogoutLink, so renaming a widget
// there drops its style without an error. The theme selector reads the dynamic property set beside
// the style sheet.
const char kPinWindowStyle[] =
    "#centralwidget { border: 1px solid #B2B2B2; background: white; }\n"
    "#centralwidget[theme=\"darkBlue\"] { background: #202020; }\n"
    "#titleBar { background: #C0C0C0; }\n"
    "#btnClose { border: none; background: transparent; image: url(:/images/images/buttons/close-normal.svg); }\n"
    "#btnClose:hover { background: #D8D8D8; }\n"
    "#btnLogout { border: none; background: transparent; color: #10547F; text-decoration: underline; }\n"
    "#btnLogout:hover { color: #136599; }";
// The rules without a theme selector are the green default; the two blue themes override the
// background only, so padding and text colour stay shared.
const char kGreenButtonStyle[] =
    "QPushButton { background: #4E9600; color: white; border: none; padding: 6px 35px 6px 35px; }\n"
    "QPushButton:hover { background: #58A500; }\nQPushButton:pressed { background: #498900; }\n"
    "QPushButton:disabled { background: #AAAAAA; }\n"
    "QPushButton[theme=\"lightBlue\"] { background: #155197; }\nQPushButton[theme=\"lightBlue\"]:hover { background: #2477BD; }\n"
    "QPushButton[theme=\"darkBlue\"] { background: #2477BD; }\nQPushButton[theme=\"darkBlue\"]:hover { background: #155197; }\n"
    "QPushButton[theme=\"lightBlue\"]:pressed, QPushButton[theme=\"darkBlue\"]:pressed { background: #50AFF7; }";
const char kRed[] = "QLabel { background: transparent; color: red; }";

QString PinText(const std::string& text) { return QString::fromStdString(text); }

// Puts the running application's name in place of the first "Zumi" in a translated text: with the
// name "Foo", "Zumi Messenger application is locked." becomes "Foo Messenger application is
// locked.". Later occurrences stay, and an empty name leaves the text as it was.
std::string AppName(std::string text) {
    const std::string name = QCoreApplication::applicationName().toStdString();
    const size_t at = text.find("Zumi");
    if (at != std::string::npos && !name.empty()) text.replace(at, 4, name);
    return text;
}

std::string PinPlaceholder() {
    return ::tr("<PIN>", "placeholder text for Personal Identification Number used to unlock app");
}

// The frame both windows share: a title bar with the icon, the title and a close button,
// and the body below it, which the window fills.
struct Frame {
    QWidget* central;
    QWidget* titleBar;
    QLabel* title;
    QPushButton* close;
    QVBoxLayout* body;
};

// Also hands the window its title bar, title and close button.
Frame BuildFrame(QMainWindow* window, QWidget*& titleBar, QLabel*& title, QPushButton*& close) {
    // Without the system's frame there is no native title bar or close button, which is why the
    // title bar below is built by hand.
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint);
    // show() alone must not pull the focus from another program; OpenLockWindow calls
    // ActivateAndRaise only when it is asked to.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // While the window is open, the application's other windows take no input. Qt reads the
    // modality when a window is shown, so it is set here, before show().
    window->setWindowModality(Qt::ApplicationModal);
    Frame f;
    f.central = new QWidget(window);
    f.central->setObjectName("centralwidget");
    f.central->setStyleSheet(kPinWindowStyle);
    // The style sheet picks its theme rules by this property. It is set before the first show; a
    // later change would not restyle the widget until the style is applied again.
    f.central->setProperty("theme", PinText(UIThemeName()));
    auto* column = new QVBoxLayout(f.central);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    f.titleBar = new QWidget(f.central);
    f.titleBar->setObjectName("titleBar");
    // Lets the style sheet's background be painted on a plain widget.
    f.titleBar->setAttribute(Qt::WA_StyledBackground);
    auto* bar = new QHBoxLayout(f.titleBar);
    bar->setContentsMargins(6, 4, 4, 4);
    auto* icon = new QLabel(f.titleBar);
    icon->setObjectName("frame");
    icon->setPixmap(QIcon(":/images/images/zumi.ico").pixmap(16, 16));
    bar->addWidget(icon);
    f.title = new QLabel(f.titleBar);
    f.title->setObjectName("labelTitle");
    bar->addWidget(f.title, 1);
    f.close = new QPushButton(f.titleBar);
    f.close->setObjectName("btnClose");
    f.close->setFixedSize(20, 20);
    bar->addWidget(f.close);
    column->addWidget(f.titleBar);
    auto* inner = new QWidget(f.central);
    f.body = new QVBoxLayout(inner);
    f.body->setContentsMargins(20, 12, 20, 12);
    f.body->setSpacing(8);
    column->addWidget(inner, 1);
    window->setCentralWidget(f.central);
    // These are references to the window's own members, so the caller's constructor can use them
    // as soon as this returns. The widgets belong to the window through their Qt parents.
    titleBar = f.titleBar;
    title = f.title;
    close = f.close;
    return f;
}

QLineEdit* PinField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(kMaxPinLength);
    field->setEchoMode(QLineEdit::Password);
    field->setAlignment(Qt::AlignCenter);
    field->setPlaceholderText(PinText(PinPlaceholder()));
    return field;
}

QPushButton* GreenButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setStyleSheet(kGreenButtonStyle);
    button->setProperty("theme", PinText(UIThemeName()));
    return button;
}

QPushButton* LogoutLink(QWidget* parent) {
    auto* button = new QPushButton(PinText(::tr("Logout", "menu item - logout")), parent);
    button->setObjectName("btnLogout");
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

// --- the lock's state ---
std::mutex gEnvLock;
// The caller must hold gEnvLock, since this returns the shared object itself. It is filled with
// the defaults on first use, so a lock works without SetPinLockEnvironment having been called.
PinLockEnvironment& Env() {
    static PinLockEnvironment env = PinLockEnvironment::Defaults();
    return env;
}
// Returns a copy so that the callbacks run with gEnvLock released. They may take long or come back
// here, and the mutex is not recursive: calling them under it could block the thread on itself.
PinLockEnvironment CurrentEnv() {
    std::lock_guard<std::mutex> g(gEnvLock);
    return Env();
}

// The session's working count, atomic because locking and the windows may run on different
// threads. KeepAttempts writes it together with the account's kept count; LockSignOut and
// ClosePinWindows each change only one of the two.
std::atomic<int> gPinAttemptsLeft{kAttempts};
std::atomic<bool> gSavedAutoAccept{false};
// Qt thread only.
QPointer<PINLockWindow> gLockWindow;
// At most one window of each kind is open. A QPointer turns null by itself when its window is
// deleted, so a stale pointer is never followed.
QPointer<PINSetWindow> gSetWindow;

bool PinStored() { return ZumiRuntimeSettings::Instance().pinIsSet; }
bool PinRequired() { return ZumiRuntimeSettings::Instance().requiredPinTimeoutGiven; }
bool PinLockEnabled() { return ZumiRuntimeSettings::Instance().pinLockEnabled; }

// Needs the window's final size, so it runs after the constructor's resize. For an available area
// of 1920 by 1040 at the origin the centre is (959, 519), and a 350 by 268 window goes to (784,
// 385). Without a primary screen the position is left alone.
void Centre(QWidget* window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

void ActivateAndRaise(QWidget* window) {
    window->raise();
    window->activateWindow();
}

// The settings page's PIN block, when the page exists.
void UpdatePinSection(bool ticked) {
    // findChildren looks only below a widget, so a PinWidget that is itself a top-level window is
    // added by the cast. When none exists the loops do nothing.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QList<PinWidget*> blocks = top->findChildren<PinWidget*>();
        if (auto* own = qobject_cast<PinWidget*>(top)) blocks.append(own);
        for (PinWidget* block : blocks) {
            block->chkEnablePIN->setChecked(ticked);
            block->btnModifyPIN->setVisible(PinStored());
        }
    }
}

void OpenLockWindow(bool activate);
void OpenSetWindow(bool mandatory);

// The count of wrong PINs still allowed, here and in the account's kept settings.
void KeepAttempts(const PinLockEnvironment& env, int left) {
    // The count in memory changes even when the environment has no callback to store it.
    gPinAttemptsLeft = left;
    if (env.storeAttempts) env.storeAttempts(left);
}

// The lock's own sign-out (its Logout, the last wrong PIN): the PIN goes with it, so that the
// password, at the next sign-in, is all the user needs. The attempts shown stay as they are
// until the session ends.
void LockSignOut(const PinLockEnvironment& env) {
    zumiLog("PIN lock: signing out, the PIN is reset", 1);
    if (env.resetPin) env.resetPin();
    // Only the kept count goes back to five. gPinAttemptsLeft is left at 0 after the last wrong
    // PIN, and that is how retry() knows to show the sign-out text instead of offering another
    // try.
    if (env.storeAttempts) env.storeAttempts(kAttempts);
    if (env.logout) env.logout();
}

void OpenLockWindow(bool activate) {
    // A second request while the window is open creates nothing; it can only bring the open one to
    // the front.
    if (!gLockWindow) {
        auto* window = new PINLockWindow;
        gLockWindow = window;
        Centre(window);
        // The handler runs inside closeEvent, before deleteLater, so the captured window is still
        // alive. The pointer is cleared before reopening; otherwise OpenLockWindow would find the
        // closing window and merely raise it, leaving the locked client without one.
        QObject::connect(window, &PINLockWindow::OnClose, qApp, [window] {
            if (gLockWindow == window) gLockWindow = nullptr;
            // Without the PIN the lock comes straight back.
            if (!window->Unlocked() && gAppLocked.load()) OpenLockWindow(true);
        });
        window->show();
    }
    // Without this the window is visible but another program keeps the focus.
    if (activate) ActivateAndRaise(gLockWindow);
}

void OpenSetWindow(bool mandatory) {
    // The mandatory flag counts only when the window is created; a window already open keeps the
    // mode it was made with.
    if (!gSetWindow) {
        auto* window = new PINSetWindow(mandatory);
        gSetWindow = window;
        Centre(window);
        // A mandatory window that closes without a stored PIN comes straight back, so it can't be
        // dismissed. With one stored the client is unlocked; after a normal save that has already
        // happened, and the second zumiUnlockApp returns at once. An optional window just closes.
        QObject::connect(window, &PINSetWindow::OnClose, qApp, [window] {
            if (gSetWindow == window) gSetWindow = nullptr;
            if (!window->Mandatory()) return;
            if (PinStored())
                zumiUnlockApp();
            else
                OpenSetWindow(true);
        });
        window->show();
    }
    ActivateAndRaise(gSetWindow);
}
}  // namespace

// --- PINLockWindow ---

PINLockWindow::PINLockWindow() {
    setObjectName("PINLockWindow");
    resize(350, 268);
    setWindowTitle("PIN Lock");
    const Frame f = BuildFrame(this, titleBar, labelTitle, btnClose);
    // The widget that carries the body layout; it becomes the parent of the labels, field and
    // buttons below.
    QWidget* body = f.body->parentWidget();
    labelTitle->setText(PinText(::tr("Enter PIN code to unlock", "PIN lock window title - label message on pin lock window")));
    labelPINLockDesc = new QLabel(PinText(AppName(::tr("Zumi Messenger application is locked.",
                                               "application locked label message on pin lock window"))),
                                  body);
    labelPINLockDesc->setObjectName("labelPINLockDesc");
    labelPINLockDesc->setWordWrap(true);
    labelEnterPIN =
        new QLabel(PinText(::tr("Enter PIN to unlock:", "enter pin to unlock label message on pin lock window")), body);
    labelEnterPIN->setObjectName("labelEnterPIN");
    labelEnterPIN->setWordWrap(true);
    lineEditPIN = PinField(body, "lineEditPIN");
    btnOk = GreenButton(body, "btnOk");
    btnOk->setText("OK");
    labelStatus = new QLabel(body);
    labelStatus->setObjectName("labelStatus");
    labelStatus->setTextFormat(Qt::RichText);
    labelStatus->setWordWrap(true);
    labelAttemptsLeft = new QLabel(body);
    labelAttemptsLeft->setObjectName("labelAttemptsLeft");
    labelAttemptsLeft->setTextFormat(Qt::RichText);
    labelAttemptsLeft->setWordWrap(true);
    btnLogout = LogoutLink(body);
    for (QWidget* w : std::initializer_list<QWidget*>{labelPINLockDesc, labelEnterPIN, lineEditPIN})
        f.body->addWidget(w);
    f.body->addWidget(btnOk, 0, Qt::AlignHCenter);
    f.body->addWidget(labelStatus);
    f.body->addWidget(labelAttemptsLeft);
    f.body->addStretch(1);
    f.body->addWidget(btnLogout, 0, Qt::AlignHCenter);

    // The texts are fetched once here, so a change of language while the window is open doesn't
    // reach them.
    incorrect_ = ::tr("Incorrect PIN. Try again.", "incorrect pin label message on pin lock window");
    attemptsFormat_ = ::tr("You have %1% attempt%2% left before application logouts.", "attempts left message on pin lock window");
    validating_ = ::tr("Validating PIN...", "validating pin label message on pin lock window");
    loggingOut_ = ::tr("Logging out...", "loging out label message on pin lock window");

    connect(btnOk, &QPushButton::clicked, this, &PINLockWindow::p_BtnValidatePIN);
    connect(lineEditPIN, &QLineEdit::returnPressed, this, &PINLockWindow::p_BtnValidatePIN);
    connect(btnLogout, &QPushButton::clicked, this, &PINLockWindow::p_BtnLogout);
    // Closing is allowed but opens nothing up: while gAppLocked is set, the OnClose handler puts a
    // new lock window in its place.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &PINLockWindow::retry);
    labelStatus->hide();
    labelAttemptsLeft->hide();
    lineEditPIN->setFocus();
}

// Checks the typed PIN at once but shows a failure only after a pause. The OK button doubles as
// the state: hidden means a try is under way, which also stops the Return key, since that signal
// arrives here too.
void PINLockWindow::p_BtnValidatePIN() {
    // A try under way (its answer shows after the pause) takes no second one.
    if (!btnOk->isVisible()) return;
    labelAttemptsLeft->hide();
    labelStatus->setStyleSheet("QLabel { color : black; }");
    labelStatus->setText(PinText(validating_));
    labelStatus->show();
    const PinLockEnvironment env = CurrentEnv();
    const std::string typed = lineEditPIN->text().toStdString();
    // A missing check callback counts as a wrong PIN, so the lock stays closed.
    if (env.checkPin && env.checkPin(typed)) {
        zumiLog("PIN lock: the PIN is right, unlocking", 2);
        KeepAttempts(env, kAttempts);
        zumiUnlockApp();
        // Must be set before close(): the OnClose handler asks Unlocked() to decide whether the
        // lock window comes back.
        unlocked_ = true;
        close();
        return;
    }
    // The count stops at 0 and does not go negative: 5 becomes 4, 1 becomes 0 and leads to the
    // sign-out, 0 stays 0.
    int left = gPinAttemptsLeft.load();
    if (left > 0) --left;
    // Kept before anything else happens: a restart now must not give the try back.
    KeepAttempts(env, left);
    zumiLog((ZumiFormat("PIN lock: a wrong PIN, %1% attempts left") % left).str(), 1);
    if (left == 0) LockSignOut(env);
    btnOk->hide();
    // For half a second the "Validating PIN..." text stands and no other try is taken; then
    // retry() shows the outcome.
    retryTimer_.start(500);
}

// Resets the PIN as well, unlike the Logout of PINSetWindow, which only signs out.
void PINLockWindow::p_BtnLogout() { LockSignOut(CurrentEnv()); }

// The second half of a failed try, run by the timer. With tries left it shows the error, clears
// the field and brings OK back; with none left OK stays hidden, so this window accepts no further
// PIN while the sign-out goes on.
void PINLockWindow::retry() {
    retryTimer_.stop();
    const int left = gPinAttemptsLeft.load();
    if (left <= 0) {
        labelAttemptsLeft->hide();
        labelStatus->setStyleSheet("QLabel { background: transparent; color: black; }");
        labelStatus->setText(PinText(loggingOut_));
        labelStatus->show();
        return;
    }
    labelStatus->setStyleSheet(kRed);
    labelStatus->setText(PinText(incorrect_));
    labelStatus->show();
    labelAttemptsLeft->setStyleSheet(kRed);
    // The second argument is the plural ending: 3 gives "You have 3 attempts left", 1 gives "You
    // have 1 attempt left".
    labelAttemptsLeft->setText(PinText((ZumiFormat(attemptsFormat_) % left % (left == 1 ? "" : "s")).str()));
    labelAttemptsLeft->show();
    btnOk->show();
    lineEditPIN->clear();
    lineEditPIN->setPlaceholderText(PinText(PinPlaceholder()));
}

// OnClose is emitted while the object is intact, because its handler still reads Unlocked().
// deleteLater frees the window once control is back in the event loop; deleting it here would pull
// it away from under its own event.
void PINLockWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit OnClose();
    deleteLater();
}

// --- PINSetWindow ---

PINSetWindow::PINSetWindow(bool mandatory) : mandatory_(mandatory) {
    setObjectName("PINSetWindow");
    resize(380, 293);
    // The width may vary between 220 and 400 pixels; the wrapped labels take up the difference.
    setMinimumWidth(220);
    setMaximumWidth(400);
    setWindowTitle("Set PIN");
    const Frame f = BuildFrame(this, titleBar, labelTitle, btnClose);
    QWidget* body = f.body->parentWidget();
    labelTitle->setText(PinText(::tr("Enter your PIN code", "enter pin window title - window title label message on pinset window")));
    std::string description = AppName(
        ::tr("Set your PIN code for unlocking Zumi Messenger.\nPIN code should be at least %1% characters.\nYour PIN "
           "settings will be reset on explicit logout.",
           "pin feature description - label message on pinset window"));
    labelPINDescription = new QLabel(PinText((ZumiFormat(description) % kMinPinLength).str()), body);
    labelPINDescription->setObjectName("labelPINDescription");
    labelPINDescription->setTextFormat(Qt::PlainText);
    labelPINDescription->setWordWrap(true);
    auto* form = new QFormLayout;
    form->setObjectName("formLayout_5");
    labelEnterPIN = new QLabel(PinText(::tr("Enter new PIN:", "enter new pin - label message on pinset window")), body);
    labelEnterPIN->setObjectName("labelEnterPIN");
    lineEditEnterPIN = PinField(body, "lineEditEnterPIN");
    labelConfirmPIN = new QLabel(PinText(::tr("Confirm new PIN:", "confirm new pin - label message on pinset window")), body);
    labelConfirmPIN->setObjectName("labelConfirmPIN");
    lineEditConfirmPIN = PinField(body, "lineEditConfirmPIN");
    form->addRow(labelEnterPIN, lineEditEnterPIN);
    form->addRow(labelConfirmPIN, lineEditConfirmPIN);
    btnSavePIN = GreenButton(body, "btnSavePIN");
    btnSavePIN->setText(PinText(::tr("Save", "save pin - button text on pinset window")));
    // Starts disabled because both fields are empty; from then on p_textPINChanged decides.
    btnSavePIN->setEnabled(false);
    labelStatus = new QLabel(body);
    labelStatus->setObjectName("labelStatus");
    labelStatus->setWordWrap(true);
    btnLogout = LogoutLink(body);
    f.body->addWidget(labelPINDescription);
    f.body->addLayout(form);
    f.body->addWidget(btnSavePIN, 0, Qt::AlignHCenter);
    f.body->addWidget(labelStatus);
    f.body->addStretch(1);
    f.body->addWidget(btnLogout, 0, Qt::AlignHCenter);
    couldntSave_ = ::tr("Couldn't save PIN. Try again.", "generic pin error - label status text on pinset window");
    mismatch_ = ::tr("PIN values don't match. Try again.", "entered pin values dont match - label status text on pinset window");

    // A mandatory window offers Logout in place of the close button, so the user either sets a PIN
    // or leaves the session. An optional one has the close button and no Logout.
    btnClose->setVisible(!mandatory_);
    btnLogout->setVisible(mandatory_);
    connect(btnSavePIN, &QPushButton::clicked, this, &PINSetWindow::p_BtnSavePIN);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnLogout, &QPushButton::clicked, this, &PINSetWindow::p_BtnLogout);
    connect(lineEditEnterPIN, &QLineEdit::textChanged, this, &PINSetWindow::p_textPINChanged);
    connect(lineEditConfirmPIN, &QLineEdit::textChanged, this, &PINSetWindow::p_textPINChanged);
    connect(lineEditEnterPIN, &QLineEdit::returnPressed, lineEditConfirmPIN, [this] { lineEditConfirmPIN->setFocus(); });
    // Return in the second field obeys the same condition as the button, so it can't save a PIN
    // that is too short.
    connect(lineEditConfirmPIN, &QLineEdit::returnPressed, this, [this] {
        if (btnSavePIN->isEnabled()) p_BtnSavePIN();
    });
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &PINSetWindow::retry);
    labelStatus->hide();
    lineEditEnterPIN->setFocus();
}

// Compares lengths only. "1234" and "12345" keep Save disabled, while "1234" and "1235" enable it,
// and the difference is reported by p_BtnSavePIN.
void PINSetWindow::p_textPINChanged() {
    const int a = lineEditEnterPIN->text().size();
    const int b = lineEditConfirmPIN->text().size();
    btnSavePIN->setEnabled(a >= kMinPinLength && b >= kMinPinLength && a == b);
}

// On failure the message is set while the label is hidden, and retry() shows it after 200 ms, so a
// repeated error visibly appears anew. On success the window closes and the timer is never
// started.
void PINSetWindow::p_BtnSavePIN() {
    labelStatus->hide();
    const std::string first = lineEditEnterPIN->text().toStdString();
    const std::string second = lineEditConfirmPIN->text().toStdString();
    if (first != second) {
        labelStatus->setText(PinText(mismatch_));
    } else {
        const PinLockEnvironment env = CurrentEnv();
        // A missing callback is treated like a store that failed.
        if (env.storePin && env.storePin(first)) {
            zumiLog("PIN lock: a new PIN is stored", 2);
            KeepAttempts(env, kAttempts);
            // Has an effect only when the client is locked, as with a mandatory PIN; when the
            // window was opened for an unlocked client it returns at once.
            zumiUnlockApp();
            UpdatePinSection(true);
            close();
            return;
        }
        labelStatus->setText(PinText(couldntSave_));
    }
    btnSavePIN->setEnabled(false);
    retryTimer_.start(200);
}

void PINSetWindow::p_BtnLogout() {
    if (const auto logout = CurrentEnv().logout) logout();
}

void PINSetWindow::retry() {
    retryTimer_.stop();
    labelStatus->setStyleSheet(kRed);
    labelStatus->show();
    // The clear() calls below fire textChanged for a field that holds text, and p_textPINChanged
    // then disables Save again until two new entries of equal, sufficient length are typed.
    btnSavePIN->setEnabled(true);
    lineEditEnterPIN->clear();
    lineEditConfirmPIN->clear();
    lineEditEnterPIN->setPlaceholderText(PinText(PinPlaceholder()));
    lineEditConfirmPIN->setPlaceholderText(PinText(PinPlaceholder()));
}

void PINSetWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // Sets the settings page by what is really stored, so closing without a first PIN takes the
    // tick away again.
    UpdatePinSection(PinStored());
    emit OnClose();
    deleteLater();
}

// --- the lock ---

PinLockEnvironment PinLockEnvironment::Defaults() {
    // Each callback looks its service up when it is called, not here, so the environment can be
    // built before the services exist.
    PinLockEnvironment e;
    // Without a database service the check answers false, which the lock window treats as a wrong
    // PIN.
    e.checkPin = [](const std::string& typed) {
        const auto db = DatabaseService::Instance();
        return db && db->CheckPIN(typed);
    };
    e.storePin = [](const std::string& pin) {
        const auto db = DatabaseService::Instance();
        return db && db->StorePIN(pin);
    };
    e.logout = [] { zumiDoLogout(true); };
    // Without a database service nothing is changed.
    e.resetPin = [] {
        const auto db = DatabaseService::Instance();
        if (!db) return;
        db->StorePIN("");
        db->StoreEnablePINLock(false);
    };
    e.storedAttempts = [] {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard<std::recursive_mutex> g(user.lock);
        return user.pinAttemptsLeft;
    };
    e.storeAttempts = [](int left) {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard<std::recursive_mutex> g(user.lock);
        // A right PIN stores the full count each time, and mostly it is full already; returning
        // here spares writing the settings for an unchanged value.
        if (user.pinAttemptsLeft == left) return;
        user.pinAttemptsLeft = left;
        user.Save();
    };
    e.signedInWithPassword = [] {
        const auto login = LoginService::Instance();
        return login && login->SignedInWithGivenPassword();
    };
    e.autoAccept = [] {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard<std::recursive_mutex> g(user.lock);
        return user.autoAccept;
    };
    e.setAutoAccept = [](bool on) {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        std::lock_guard<std::recursive_mutex> g(user.lock);
        user.autoAccept = on;
        user.Save();
    };
    e.holdNotifications = [](bool on) {
        auto service = NotificationUIService::Instance();
        if (!service) return;
        // The flag is cleared before the refresh is posted, because RefreshNotifications does
        // nothing while it is set. The refresh is posted since it belongs on the Qt thread and an
        // unlock may come from another one.
        service->hold = on;
        if (!on) QtGUIThread::PostEvent([service] { service->RefreshNotifications(); });
    };
    e.saveWindows = zumiUI::SaveWindowStatesSnapshot;
    e.restoreWindows = zumiUI::LoadWindowStatesSnapshot;
    // Tells whether the lock window may take the focus: yes when there is no main window yet, when
    // it was never shown, or when the application has an active window or focused widget. When the
    // user is working in another program the answer is no. It stays true if the step could not be
    // run on the Qt thread.
    e.takesFocus = [] {
        bool focus = true;
        QtGUIThread::SendEvent([&focus] {
            const ZumiMainWindow* main = ZumiMainWindow::Current();
            focus = !main || !main->ShownOnce() || QApplication::activeWindow() || QApplication::focusWidget();
        });
        return focus;
    };
    return e;
}

// Replaces the whole set at once. Code that already took its copy through CurrentEnv finishes with
// the old callbacks.
void SetPinLockEnvironment(PinLockEnvironment environment) {
    std::lock_guard<std::mutex> g(gEnvLock);
    Env() = std::move(environment);
}

namespace {
// Held through the whole locking sequence, so that two threads, such as an idle lock and a session
// start, can't both lock. It is not recursive, so nothing called under it may call zumiLockApp.
std::mutex gLockingLock;

// Sets the lock and hides the windows in one step of the Qt thread: a window shown there in
// between would be neither hidden nor remembered. False when already locked.
bool LockAndHideWindows(const PinLockEnvironment& env) {
    if (gAppLocked.load()) return false;
    const auto lock = [&env] {
        gAppLocked = true;
        if (env.saveWindows) env.saveWindows();
    };
    // When the Qt thread can't run the step it is done on the calling thread: the client must end
    // up locked either way.
    if (!QtGUIThread::SendEvent(lock)) lock();
    return true;
}
}  // namespace

void zumiLockApp() {
    // A lock needs a stored PIN, and either the user's switch or the organisation's rule. With no
    // PIN stored there would be nothing to open it with, so the call does nothing.
    if (!(PinLockEnabled() || PinRequired()) || !PinStored()) return;
    std::lock_guard<std::mutex> g(gLockingLock);
    // Asked under the mutex, so the second of two simultaneous callers stops here. Going on, it
    // would read the auto-accept setting already switched off and save that as the user's choice.
    if (gAppLocked.load()) return;
    zumiLog("PIN lock: locking the application", 2);
    // The tries left are the session's (kept across restarts): a new lock gives none back.
    const PinLockEnvironment env = CurrentEnv();
    // The user's value is read before it is switched off; in the other order the saved value would
    // always be off.
    if (env.autoAccept) {
        gSavedAutoAccept = env.autoAccept();
        if (env.setAutoAccept) env.setAutoAccept(false);
    }
    if (env.holdNotifications) env.holdNotifications(true);
    // Asked before the windows are hidden, because hiding them takes away the active window this
    // answer depends on.
    const bool activate = env.takesFocus ? env.takesFocus() : true;
    LockAndHideWindows(env);
    createPINLockWindow(activate);
    // Every try was used (the program ended before its sign-out): no more. The sign-out waits
    // for threads that may be the caller's, so it runs on its own.
    if (gPinAttemptsLeft.load() <= 0)
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "PIN lock sign-out").submit([env] { LockSignOut(env); });
}

// The exchange lets one caller through for each lock; further calls find the flag already cleared
// and return. So it can be called twice in a row, as saving a mandatory PIN does.
void zumiUnlockApp() {
    if (!gAppLocked.exchange(false)) return;
    zumiLog("PIN lock: unlocked", 2);
    const PinLockEnvironment env = CurrentEnv();
    if (env.setAutoAccept) env.setAutoAccept(gSavedAutoAccept.load());
    // The web commands held while locked may run now.
    ZumiWebCommandGate().Set();
    // The windows come back first, then the notifications held during the lock.
    if (env.restoreWindows) env.restoreWindows();
    if (env.holdNotifications) env.holdNotifications(false);
}

// Can be called from any thread; the window exists only once the Qt thread has handled the event,
// not when this returns.
void createPINLockWindow(bool activate) {
    QtGUIThread::PostEvent([activate] { OpenLockWindow(activate); });
}

void createPINSetWindow(bool mandatory) {
    QtGUIThread::PostEvent([mandatory] { OpenSetWindow(mandatory); });
}

// Runs at the start of a session and returns whether the client is locked afterwards, be it by the
// PIN prompt or by the request to set a PIN.
bool zumiPinSessionStart() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const auto db = DatabaseService::Instance();
    if (db) {
        db->RetrievePIN();
        db->RetrieveEnablePINLock();
    }
    {
        const PinLockEnvironment env = CurrentEnv();
        if (env.signedInWithPassword && env.signedInWithPassword()) {
            // The password opens the account: a PIN the user forgot does not lock it again.
            if (PinStored()) {
                zumiLog("PIN lock: signed in with the password, the PIN is reset", 1);
                if (env.resetPin) env.resetPin();
            }
            KeepAttempts(env, kAttempts);
        } else {
            // A restart gives no tries back: after three wrong PINs the kept count is 2 and the
            // session goes on with 2. A kept 0 makes zumiLockApp sign out.
            gPinAttemptsLeft = env.storedAttempts ? env.storedAttempts() : kAttempts;
        }
    }
    // A required PIN that isn't set yet can't be handled by zumiLockApp, which returns when no PIN
    // is stored. This branch locks the client itself and opens the set window instead of the lock
    // window.
    if (PinRequired() && !PinStored() && rs.requiredPinTimeout > 0) {
        std::lock_guard<std::mutex> g(gLockingLock);
        const PinLockEnvironment env = CurrentEnv();
        if (gAppLocked.load()) return true;
        zumiLog("PIN lock: the organisation requires a PIN, asking for one", 2);
        if (env.holdNotifications) env.holdNotifications(true);
        LockAndHideWindows(env);
        createPINSetWindow(true);
        return true;
    }
    // The guard of the block above has been released by now, which matters because zumiLockApp
    // takes the same mutex.
    zumiLockApp();
    return gAppLocked.load();
}

// Null when no such window is open. To be called on the Qt thread, like the pointers behind it.
PINLockWindow* OpenPINLockWindow() { return gLockWindow.data(); }
PINSetWindow* OpenPINSetWindow() { return gSetWindow.data(); }

void ClosePinWindows() {
    // The session is over: the windows go without their close handling.
    for (QMainWindow* window : std::initializer_list<QMainWindow*>{gLockWindow.data(), gSetWindow.data()})
        if (window) {
            // Cuts the OnClose handlers, which would otherwise be able to reopen a lock or set
            // window for a session that has ended.
            window->disconnect();
            window->hide();
            window->deleteLater();
        }
    gLockWindow = nullptr;
    gSetWindow = nullptr;
    // Cleared directly and not through zumiUnlockApp, so the windows remembered at the lock are
    // not brought back after the session's end.
    gAppLocked = false;
    zumiUI::SetLockUndecided(false);
    // Only the count in memory is reset; the next zumiPinSessionStart sets it anew from the
    // sign-in or the kept settings.
    gPinAttemptsLeft = kAttempts;
    if (const auto hold = CurrentEnv().holdNotifications) hold(false);
}

int PinAttemptsLeft() { return gPinAttemptsLeft.load(); }

void RegisterPinLock() {
    PinLockCalls& calls = PinLockCalls::Get();
    calls.createPINSetWindow = createPINSetWindow;
    calls.unlockApp = zumiUnlockApp;
    // These hooks are taken as a copy, changed in one member and set back whole, so the ones other
    // modules registered stay in place. The same goes for OwnStatusHooks below.
    WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    hooks.closePinWindows = ClosePinWindows;
    WelcomeCollaborators::Set(std::move(hooks));
    ZumiHooks().pinSessionStart = zumiPinSessionStart;
    OwnStatusHooks idle = OwnStatusHooks::Get();
    idle.lockApp = zumiLockApp;
    OwnStatusHooks::Set(std::move(idle));
}
