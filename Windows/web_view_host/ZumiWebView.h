#pragma once
// The web view host: what widgets create when they need web pages (the sign-in page, the
// clinic pages). It loads the embedded-browser module on first use, owns one browser window,
// opens tabs with per-tab client callbacks and passes the window's per-tab notifications on
// to them. Qt GUI thread only.
#include <map>
#include <memory>
#include <string>

#include "Windows/web_view/WebViewModule.h"

class QWidget;

class OnNavigationCompletedCallback {
public:
    virtual ~OnNavigationCompletedCallback() = default;
    virtual void OnNavigationCompleted(std::wstring uri) = 0;
};

class OnWebResourceRequestedCallback {
public:
    virtual ~OnWebResourceRequestedCallback() = default;
    virtual void OnWebResourceRequested(std::wstring uri) = 0;
};

class ZumiWebView {
public:
    // The window's widget is made a child of parent; without the module there is no window.
    explicit ZumiWebView(QWidget* parent);
    ~ZumiWebView();
    ZumiWebView(const ZumiWebView&) = delete;
    ZumiWebView& operator=(const ZumiWebView&) = delete;

    // Null when the module could not be loaded.
    zumi::webview::IBrowserWindow* browserWindow() const { return window_.get(); }
    QWidget* Widget() const;
    // An active tab for uri; its document requests beginning with catchPrefix are blocked and
    // only reported. The id, or -1 without a window.
    int OpenTab(const std::wstring& uri, std::weak_ptr<OnNavigationCompletedCallback> navigationClient,
                std::weak_ptr<OnWebResourceRequestedCallback> resourceClient, const std::string& catchPrefix = {});

private:
    class NavigationDispatcher;
    class ResourceDispatcher;

    std::unique_ptr<zumi::webview::IBrowserWindow> window_;
    std::map<int, std::weak_ptr<OnNavigationCompletedCallback>> navigationClients_;
    std::map<int, std::weak_ptr<OnWebResourceRequestedCallback>> resourceClients_;
    std::shared_ptr<NavigationDispatcher> navigationDispatcher_;
    std::shared_ptr<ResourceDispatcher> resourceDispatcher_;
};

// The embedded browser can run: its module and Chromium's helper process QtWebEngineProcess
// are both found.
bool IsWebViewRuntimeAvailable();
// The module's file, or empty when it is not found.
std::string WebViewModulePath();
