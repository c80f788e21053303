#pragma once
// The notice of a newer version the server's parameters carry: required or only available,
// the release notes, and Install Now (downloads in the background, shows "Installing" with
// moving dots, then installs as the client ends), Remind Me Later and Exit. And the small box
// telling the user a peer needs a newer version of this client.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <future>
#include <string>

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

class UpdateWarningWindow : public QDialog {
    Q_OBJECT
public:
    UpdateWarningWindow(bool mandatory, bool noInstall, const std::string& releaseNotes,
                        const std::string& additionalInstructions, const std::string& latestVersion, int versionNumber,
                        QWidget* parent = nullptr);

    // What Install Now and Exit end with; replaced by tests.
    std::function<bool(uint32_t version)> download;
    std::function<int64_t()> now;
    std::function<void()> exitApplication;
    std::function<void()> quit;

signals:
    void OnClose();

private slots:
    void p_OnBtnExit();
    void p_OnBtnInstallNow();
    void p_OnBtnRemindMeLater();
    void p_OnTimerTick();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ReportClosed();

    bool mandatory_ = false;
    bool closeReported_ = false;
    int versionNumber_ = 0;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QTextEdit* notes_ = nullptr;
    QPushButton* installNow_ = nullptr;
    QPushButton* remindLater_ = nullptr;
    QPushButton* exit_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer* timer_ = nullptr;
    std::shared_future<bool> download_;
    int64_t installStart_ = 0;
};

// Opens the window on the Qt thread unless one is open (then the notice is dropped).
void showUpdateWarningWindow(bool mandatory, bool noInstall, const std::string& releaseNotes,
                             const std::string& additionalInstructions, const std::string& latestVersion,
                             const int& latestVersionNumber);

// A peer told by chat message that this client needs a newer version: a box on the Qt thread
// (callable from any) showing `message` as plain text, with Dismiss and, while updates are
// allowed, Check for Updates, which opens the service's update page. Several may be open.
void ShowNeedToUpdateMessage(const std::string& message, const std::string& title);
// The box itself, not shown yet (deletes itself once closed); on the Qt thread.
class QtMessageBox;
QtMessageBox* BuildNeedToUpdateBox(const std::string& message, const std::string& title, bool updatesAllowed);
