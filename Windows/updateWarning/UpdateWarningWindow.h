#pragma once
// The notice of a newer version the server's parameters carry: required or only available,
// the release notes, and Install Now (downloads in the background, shows "Installing" with
// moving dots, then installs as the client ends), Remind Me Later and Exit.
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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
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
