#pragma once
// The privacy and terms dialog: it stands between a sign-in and the main window while the
// service says the user has not accepted the terms. "I Agree" (enabled once the text has been
// read to its end) records the acceptance and opens the main window; "Cancel" signs out and
// removes the account's local data; any other close signs out and keeps it.
#include <QMainWindow>

class QPushButton;
class QTextBrowser;
class QTimer;
class QWidget;

class GDPRDialog : public QMainWindow {
    Q_OBJECT
public:
    GDPRDialog();

    QPushButton* AgreeButton() const { return btnAgree; }
    QPushButton* CancelButton() const { return btnCancel; }
    QTextBrowser* Text() const { return txtPrivacyTerms; }
    bool Blinking() const;

signals:
    void OnClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void p_OnBtnAgree();
    void p_OnBtnCancel();

private:
    void p_Watch();
    void p_Blink();

    QWidget* centralwidget = nullptr;
    QWidget* panelTabBackground = nullptr;
    QTextBrowser* txtPrivacyTerms = nullptr;
    QPushButton* btnAgree = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* watchTimer = nullptr;
    QTimer* blinkTimer = nullptr;
    bool agreed = false;
    // Cancel was pressed: only then does the sign-out take the account's local data with it.
    bool cancelled = false;
};

// Any thread: opens the dialog, or brings the open one to the front.
bool showGDPRDialog();
// Qt thread: the open dialog, or null.
GDPRDialog* OpenGDPRDialog();

// Any thread, waits for the Qt thread: at the end of a signed-in session, closes every
// visible top-level window of the client except the main window (the windows of that session
// must not outlive it: the About window, the guide, an image viewer, a lookup).
void CloseAllPopups();
// Qt thread: closes every visible top-level window except `keep` and the welcome window.
void CloseTopLevelWindowsExcept(const QWidget* keep);
