#pragma once
// The tabbed browser window: tabs of web views on the module's one profile, and the
// controls endpoint, which takes and gives the browser messages as JSON texts (no page is
// loaded there, so the endpoint is the window's own interface).
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

#include "Windows/web_view/WebViewModule.h"

class QStackedLayout;
class QWebEngineProfile;

namespace zumi::webview {

class Tab;

// Browser message codes.
enum BrowserMessage : int {
    kNavigate = 1,
    kAddressState = 2,
    kGoForward = 3,
    kGoBack = 4,
    kNavigationStarting = 5,
    kNavigationCompleted = 6,
    kReload = 7,
    kStopLoading = 8,
    kCreateTab = 10,
    kTitle = 11,
    kSwitchTab = 12,
    kCloseTab = 13,
    kCloseWindow = 14,
    kOptionsOpen = 15,
    kOptionsClose = 16,
    kFocusPage = 18,
    kSecurityState = 19,
    kFavicon = 20,
    kSettingsRequest = 21,
    kFavoritesRequest = 22,
    kFavoritesNoAnswer = 23,
    kClearCache = 24,
    kClearCookies = 25,
    kHistoryRequest = 26,
    kHistoryNoAnswer = 27,
    kHistoryNoAnswer2 = 28,
};

class BrowserWindow : public QObject, public IBrowserWindow {
    Q_OBJECT
public:
    BrowserWindow(QWebEngineProfile* profile, const HostServices& services, QWidget* parent);
    ~BrowserWindow() override;

    QWidget* Widget() override;
    int CreateTab(bool active, const std::wstring& uri, const std::string& catchPrefix) override;
    bool SwitchToTab(size_t tabId) override;
    void NavigateTab(size_t tabId, const std::wstring& uri) override;
    void CloseTab(size_t tabId) override;
    void SetNavigationCallback(std::weak_ptr<WebView2NavigationCompletedCallback> callback) override;
    void SetResourceCallback(std::weak_ptr<WebView2WebResourceRequestedCallback> callback) override;
    void PostControlsRequest(const std::string& json) override;
    void SetControlsListener(std::function<void(const std::string& json)> listener) override;

    // Reports and requests of the tabs (Tab calls them).
    void HandleTabReady(size_t tabId, bool active);
    void HandleTabSourceChanged(size_t tabId);
    void HandleTabHistoryChanged(size_t tabId);
    void HandleTabNavigationStarting(size_t tabId);
    void HandleTabNavCompleted(size_t tabId, bool success);
    void HandleTabSecurityStateChanged(size_t tabId, const QString& state);
    void HandleTabContentMessage(size_t tabId, const QString& json);
    void HandleTabWebResourceRequested(size_t tabId, const QString& uri);

    // The installed page's path below the asset folder ("wvbrowser_ui/content_ui/x.html").
    QString GetInstalledAssetPath(const QString& relativePath) const;
    // The file URL of an installed page.
    QString InstalledPageUri(const char* name) const;
    // True when the address is one of the three installed pages.
    bool IsInstalledPage(const QString& uri) const;
    void ReportWebViewFailure(const std::string& text) const;
    void Log(const std::string& text, int level) const;
    const HostServices& Services() const { return services_; }

private:
    void PostToControls(int code, const QJsonObject& args);
    void HandleControlsMessage(const QJsonObject& message);
    Tab* Find(size_t tabId) const;
    Tab* ActiveTab() const;

    QWebEngineProfile* profile_;
    HostServices services_;
    QPointer<QWidget> widget_;
    QStackedLayout* stack_ = nullptr;
    std::map<size_t, std::unique_ptr<Tab>> tabs_;
    size_t activeTabId_ = 0;
    size_t nextTabId_ = 1;
    std::weak_ptr<WebView2NavigationCompletedCallback> navigationCallback_;
    std::weak_ptr<WebView2WebResourceRequestedCallback> resourceCallback_;
    std::function<void(const std::string&)> controlsListener_;
};

}  // namespace zumi::webview
