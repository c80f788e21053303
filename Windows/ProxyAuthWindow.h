#pragma once
// The prompt for a web proxy's user name and password. Any thread may ask; the window opens
// on the Qt thread, and one window answers every request for its realm while it is open: the
// answer (none when the user cancels or closes it) reaches them all through one shared future.
#include <QMainWindow>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Tools/URL/zumiProxy.h"

class QLabel;
class QLineEdit;
class QPushButton;

using ProxyAnswer = std::optional<ProxyCredentials>;

class ProxyAuthWindow : public QMainWindow {
    Q_OBJECT
public:
    ProxyAuthWindow(std::shared_ptr<std::promise<ProxyAnswer>> promise, QWidget* parent);
    ~ProxyAuthWindow() override;

    QLabel* Message() const { return labMessage; }
    QLabel* Error() const { return labError; }
    QLineEdit* Username() const { return editUsername; }
    QLineEdit* Password() const { return editPassword; }
    QPushButton* LoginButton() const { return btnLogin; }
    QPushButton* CancelButton() const { return btnCancel; }

signals:
    void OnClose();

public slots:
    void p_OnBtnLogin();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<std::promise<ProxyAnswer>> promise_;
    ProxyAnswer answer_;
    QLabel* labTitle = nullptr;
    QLabel* labMessage = nullptr;
    QLabel* labError = nullptr;
    QLineEdit* editUsername = nullptr;
    QLineEdit* editPassword = nullptr;
    QPushButton* btnLogin = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnClose = nullptr;
};

// Any thread: the answer for `realm`, from the window open for it or from a new one; never
// waits for the window.
std::shared_future<ProxyAnswer> createProxyAuthWindow(const std::string& realm, const std::string& detail);
// Binds the prompt to every HTTP transfer of the client that a proxy asks for credentials.
void RegisterProxyAuthWindow();
