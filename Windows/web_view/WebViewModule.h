#pragma once
// What the program and the embedded-browser module say to each other. The module (Qt
// WebEngine) is loaded only when a page first needs it; this header names no WebEngine type,
// so nothing but the module links WebEngine. The module links no library of ours either: the
// few program services it needs (log, language, settings, opening links) come in HostServices,
// so no singleton of ours exists twice.
#include <QtPlugin>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace zumi::webview {

// Program services the module uses; every member is set by the host.
struct HostServices {
    std::function<void(const std::string& text, int level)> log;
    // The UI language code ("en-US"); empty: the browser's own default.
    std::function<std::string()> uiLanguage;
    // The server's "clearCookiesOnStart".
    std::function<bool()> clearCookiesOnStart;
    // Opens an http(s) address in the user's browser; false when it could not.
    std::function<bool(const std::string& url)> openLink;
    // The profile's folder (cookies, cache, local storage), created 0700 by the host.
    std::string dataFolder;
    // The folder that holds "wvbrowser_ui/content_ui/*.html".
    std::string assetFolder;
};

class WebView2NavigationCompletedCallback {
public:
    virtual ~WebView2NavigationCompletedCallback() = default;
    virtual void OnTabNavigationCompleted(int tabId, const std::wstring& uri) = 0;
};

class WebView2WebResourceRequestedCallback {
public:
    virtual ~WebView2WebResourceRequestedCallback() = default;
    virtual void OnTabWebResourceRequested(int tabId, const std::wstring& uri) = 0;
};

// One browser window: tabs of web views on one profile, and the controls endpoint that takes
// and gives the browser messages (JSON texts). Qt GUI thread only.
class IBrowserWindow {
public:
    virtual ~IBrowserWindow() = default;
    // The widget that shows the active tab; the window is owned by whoever created it and
    // deleting the widget's parent deletes the widget, not this object.
    virtual QWidget* Widget() = 0;
    // The new tab's id (1, 2, ...), or -1. A document request whose address begins with
    // catchPrefix (when not empty) is blocked in the browser and only reported: such an
    // address is an answer meant for this program, never for the network.
    virtual int CreateTab(bool active, const std::wstring& uri, const std::string& catchPrefix) = 0;
    virtual bool SwitchToTab(size_t tabId) = 0;
    virtual void NavigateTab(size_t tabId, const std::wstring& uri) = 0;
    virtual void CloseTab(size_t tabId) = 0;
    virtual void SetNavigationCallback(std::weak_ptr<WebView2NavigationCompletedCallback> callback) = 0;
    virtual void SetResourceCallback(std::weak_ptr<WebView2WebResourceRequestedCallback> callback) = 0;
    // The controls endpoint: a request in, and where the window's reports go.
    virtual void PostControlsRequest(const std::string& json) = 0;
    virtual void SetControlsListener(std::function<void(const std::string& json)> listener) = 0;
};

class IWebViewModule {
public:
    virtual ~IWebViewModule() = default;
    // Once, before the first window.
    virtual void Initialise(const HostServices& services) = 0;
    virtual std::unique_ptr<IBrowserWindow> CreateBrowserWindow(QWidget* parent) = 0;
};

}  // namespace zumi::webview

#define ZumiWebViewModule_iid "com.zumi.WebViewModule/1.0"
Q_DECLARE_INTERFACE(zumi::webview::IWebViewModule, ZumiWebViewModule_iid)
