#pragma once
// The PIN lock: after the account's idle time, or at the start of a session with a PIN stored,
// the client hides its windows behind a lock window that asks for the PIN; five wrong PINs
// sign the user out. A PIN the organisation makes compulsory is asked for, before anything
// else, by a set-PIN window that cannot be dismissed without one.
#include <QMainWindow>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The lock window: the PIN field, OK, the outcome of each try and a Logout link.
class PINLockWindow : public QMainWindow {
    Q_OBJECT
public:
    PINLockWindow();
    bool Unlocked() const { return unlocked_; }

    QWidget* titleBar = nullptr;
    QLabel* labelTitle = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* labelPINLockDesc = nullptr;
    QLabel* labelEnterPIN = nullptr;
    QLineEdit* lineEditPIN = nullptr;
    QPushButton* btnOk = nullptr;
    QLabel* labelStatus = nullptr;
    QLabel* labelAttemptsLeft = nullptr;
    QPushButton* btnLogout = nullptr;

signals:
    void OnClose();

public slots:
    void p_BtnValidatePIN();
    void p_BtnLogout();
    void retry();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool unlocked_ = false;
    QTimer retryTimer_;
    std::string validating_, incorrect_, loggingOut_, attemptsFormat_;
};

// The set-PIN window: the new PIN twice and Save. Mandatory: no close button, a Logout link.
class PINSetWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PINSetWindow(bool mandatory);
    bool Mandatory() const { return mandatory_; }

    QWidget* titleBar = nullptr;
    QLabel* labelTitle = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* labelPINDescription = nullptr;
    QLabel* labelEnterPIN = nullptr;
    QLineEdit* lineEditEnterPIN = nullptr;
    QLabel* labelConfirmPIN = nullptr;
    QLineEdit* lineEditConfirmPIN = nullptr;
    QPushButton* btnSavePIN = nullptr;
    QLabel* labelStatus = nullptr;
    QPushButton* btnLogout = nullptr;

signals:
    void OnClose();

public slots:
    void p_BtnSavePIN();
    void p_BtnLogout();
    void p_textPINChanged();
    void retry();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool mandatory_;
    QTimer retryTimer_;
    std::string couldntSave_, mismatch_;
};

// What the lock reaches beyond its windows; the defaults are the running program's. Tests
// put their own in.
struct PinLockEnvironment {
    // The stored PIN's check and the store (the account's database).
    std::function<bool(const std::string& typed)> checkPin;
    std::function<bool(const std::string& pin)> storePin;
    // The user's explicit sign-out.
    std::function<void()> logout;
    // Forgets the stored PIN and the idle lock's choice ("Your PIN settings will be reset on
    // explicit logout").
    std::function<void()> resetPin;
    // The wrong PINs still allowed, as kept for the account across restarts.
    std::function<int()> storedAttempts;
    std::function<void(int left)> storeAttempts;
    // This session's sign-in took the account's password from the user.
    std::function<bool()> signedInWithPassword;
    // The automatic call acceptance switch, read and written with the saved settings.
    std::function<bool()> autoAccept;
    std::function<void(bool on)> setAutoAccept;
    // The notification service's hold: while on, no notification shows.
    std::function<void(bool on)> holdNotifications;
    // Hides every window, remembering them; shows them again.
    std::function<void()> saveWindows;
    std::function<void()> restoreWindows;
    // The main window has not yet been shown once, or the application has the focus.
    std::function<bool()> takesFocus;
    static PinLockEnvironment Defaults();
};
void SetPinLockEnvironment(PinLockEnvironment environment);

// Any thread. Locks when the idle lock is on or the PIN is compulsory, a PIN is stored and the
// client is not locked yet.
void zumiLockApp();
// Any thread: unlocks, waiting until the windows are back; nothing when not locked.
void zumiUnlockApp();
// Post the opening of a window to the Qt thread.
void createPINLockWindow(bool activate);
void createPINSetWindow(bool mandatory);
// Session start: a compulsory PIN without one stored asks for one; a stored one locks. True
// when the client is locked.
bool zumiPinSessionStart();
// Qt thread: the open windows (null when none); deleting them at the end of a session.
PINLockWindow* OpenPINLockWindow();
PINSetWindow* OpenPINSetWindow();
void ClosePinWindows();
// Wrong PINs still allowed before the sign-out.
int PinAttemptsLeft();

// Hands the lock to the idle worker, the session start, the settings page and the sign-out.
void RegisterPinLock();
