#pragma once
// The small frameless window in which the user signs in at an external identity provider. It
// holds one browser tab, opens the provider's page there and watches every document request:
// the first whose address begins with the flow's redirect address is the provider's answer.
// That request is blocked inside the browser (it never reaches the network), its query goes to
// the creator's callback, and the window closes. It knows nothing of OAuth.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;
class ZumiWebView;
class LoginWebBrowserOnNavigationComplete;
class LoginWebBrowserOnWebResourceRequested;

// The redirect's query, percent-decoded; a missing parameter reads as empty.
using RedirectParameters = std::map<std::string, std::string>;

class LoginWebBrowserWidget : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(RedirectParameters parameters)>;

    // An empty redirect address never matches: such a window only shows its page.
    LoginWebBrowserWidget(const std::string& url, const std::string& redirectUri, Callback callback,
                          QWidget* parent = nullptr);
    ~LoginWebBrowserWidget() override;

    void Navigate(const std::string& url);
    void OnWebResourceRequested(const std::wstring& uri);
    // The caught answer's parameters (the query of a redirect address).
    static RedirectParameters ParseRedirect(const std::string& uri);

public slots:
    void p_onBtnClose();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int tabId = 0;
    std::shared_ptr<ZumiWebView> webView;
    std::shared_ptr<LoginWebBrowserOnNavigationComplete> navigationCompleteHandler;
    std::shared_ptr<LoginWebBrowserOnWebResourceRequested> resourceRequestedHandler;
    Callback callback;
    bool retryPending = false;
    bool answered = false;
    QWidget* container = nullptr;
    std::string url;
    std::string redirectUri;
    QLabel* labTitle = nullptr;
    QPushButton* btnClose = nullptr;
};
