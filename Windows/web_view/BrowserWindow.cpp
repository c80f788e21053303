/*
 * Owns the tabs and the stacked widget that shows them, and turns what happens in a tab into
 * numbered JSON messages for one controls listener. Tabs live in a map by id, and work on a tab
 * starts with a lookup there, so a late report about a closed tab finds nothing. Commands come in
 * through the public methods or the controls requests; a Tab reports back through the HandleTab
 * methods, which post to the listener or call one of the two weakly held callbacks. A tab must be
 * in the map before it is initialised, because its first report looks it up.
 */
#include "Windows/web_view/BrowserWindow.h"

#include <QDir>
#include <QJsonDocument>
#include <QStackedLayout>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>

#include "Windows/web_view/Tab.h"

namespace zumi::webview {

// The widget belongs to the parent, if there is one, and is also deleted by this window; the
// QPointer keeps the two from clashing.
BrowserWindow::BrowserWindow(QWebEngineProfile* profile, const HostServices& services, QWidget* parent)
    : profile_(profile), services_(services) {
    widget_ = new QWidget(parent);
    widget_->setObjectName("ZUMI_WEBVIEW_TITLE");
    stack_ = new QStackedLayout(widget_);
    stack_->setContentsMargins(0, 0, 0, 0);
}

// The callbacks are dropped first, so nothing is reported to them during teardown. Tabs go before
// the widget because their views are its children: each Tab has to detach its interceptor from its
// page before that page dies with the view.
BrowserWindow::~BrowserWindow() {
    navigationCallback_.reset();
    resourceCallback_.reset();
    tabs_.clear();
    // Null when the parent has already destroyed the widget, and deleting null does nothing.
    delete widget_.data();
}

QWidget* BrowserWindow::Widget() { return widget_.data(); }

void BrowserWindow::Log(const std::string& text, int level) const {
    if (services_.log) services_.log(text, level);
}

void BrowserWindow::ReportWebViewFailure(const std::string& text) const {
    Log("WebView2: " + (text.empty() ? std::string("Something went wrong.") : text), 0);
}

// Held weakly: the window does not keep the callback alive, and once its owner lets go, reports to
// it simply stop.
void BrowserWindow::SetNavigationCallback(std::weak_ptr<WebView2NavigationCompletedCallback> callback) {
    navigationCallback_ = std::move(callback);
}

void BrowserWindow::SetResourceCallback(std::weak_ptr<WebView2WebResourceRequestedCallback> callback) {
    resourceCallback_ = std::move(callback);
}

void BrowserWindow::SetControlsListener(std::function<void(const std::string& json)> listener) {
    controlsListener_ = std::move(listener);
}

// Each message has the same shape, such as {"args":{"tabId":1},"message":5}. The listener runs
// synchronously, and without one the message is lost, not queued.
void BrowserWindow::PostToControls(int code, const QJsonObject& args) {
    QJsonObject message;
    message["message"] = code;
    message["args"] = args;
    if (controlsListener_) controlsListener_(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString());
}

Tab* BrowserWindow::Find(size_t tabId) const {
    const auto it = tabs_.find(tabId);
    return it == tabs_.end() ? nullptr : it->second.get();
}

// Null before the first switch, as activeTabId_ starts at 0 and ids at 1, and also after the
// active tab was closed.
Tab* BrowserWindow::ActiveTab() const { return Find(activeTabId_); }

QString BrowserWindow::GetInstalledAssetPath(const QString& relativePath) const {
    return QDir(QString::fromStdString(services_.assetFolder)).filePath(relativePath);
}

// Encoded in the same way as Tab::Source, because the two are compared as plain strings. A folder
// named "My App" appears as "My%20App" in both.
QString BrowserWindow::InstalledPageUri(const char* name) const {
    return QUrl::fromLocalFile(GetInstalledAssetPath(QString("wvbrowser_ui/content_ui/%1.html").arg(name)))
        .toString(QUrl::FullyEncoded);
}

// The match is exact: a settings address with "#x" added does not count as installed, and its tab
// is offered no web channel.
bool BrowserWindow::IsInstalledPage(const QString& uri) const {
    return uri == InstalledPageUri("favorites") || uri == InstalledPageUri("settings") ||
           uri == InstalledPageUri("history");
}

// The first tab gets id 1. The controls hear of it with code 10, and for an active tab code 12
// follows from within Init.
int BrowserWindow::CreateTab(bool active, const std::wstring& uri, const std::string& catchPrefix) {
    const size_t tabId = nextTabId_++;
    auto tab = std::make_unique<Tab>(this, profile_, tabId, QString::fromStdWString(uri), catchPrefix, widget_);
    Tab* raw = tab.get();
    stack_->addWidget(raw->View());
    // Stored before Init, which ends in HandleTabReady and, for an active tab, in SwitchToTab;
    // that would not find the tab otherwise. The raw pointer stays good because only ownership
    // moves.
    tabs_[tabId] = std::move(tab);
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    args["active"] = active;
    PostToControls(kCreateTab, args);
    raw->Init(active);
    return static_cast<int>(tabId);
}

void BrowserWindow::HandleTabReady(size_t tabId, bool active) {
    if (active && !SwitchToTab(tabId)) ReportWebViewFailure({});
}

// An unknown id changes nothing and posts nothing, so the tab shown before stays active.
bool BrowserWindow::SwitchToTab(size_t tabId) {
    Tab* tab = Find(tabId);
    if (!tab) return false;
    stack_->setCurrentWidget(tab->View());
    tab->View()->show();
    tab->View()->setFocus(Qt::OtherFocusReason);
    activeTabId_ = tabId;
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    PostToControls(kSwitchTab, args);
    return true;
}

void BrowserWindow::NavigateTab(size_t tabId, const std::wstring& uri) {
    Tab* tab = Find(tabId);
    if (!tab) return;
    // Load also marks the tab's first navigation as done, so its initial address cannot replace
    // this one later.
    tab->Load(QUrl(QString::fromStdWString(uri)));
    QJsonObject args;
    args["uri"] = QString::fromStdWString(uri);
    args["tabId"] = static_cast<qint64>(tabId);
    PostToControls(kNavigate, args);
}

// Code 13 is posted even for an unknown id. No other tab is made active here; that takes a
// SwitchToTab.
void BrowserWindow::CloseTab(size_t tabId) {
    const auto it = tabs_.find(tabId);
    if (it != tabs_.end()) {
        // Taken out of the stack while the view still exists, since erasing the entry destroys the
        // Tab and its view.
        stack_->removeWidget(it->second->View());
        tabs_.erase(it);
    }
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    PostToControls(kCloseTab, args);
}

void BrowserWindow::HandleTabSourceChanged(size_t tabId) {
    Tab* tab = Find(tabId);
    if (!tab) return;
    const QString uri = tab->Source();
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    args["uri"] = uri;
    // For an installed page uriToShow carries the short browser address in place of the file path.
    // For other pages the field is absent.
    if (uri == InstalledPageUri("favorites"))
        args["uriToShow"] = "browser://favorites";
    else if (uri == InstalledPageUri("settings"))
        args["uriToShow"] = "browser://settings";
    else if (uri == InstalledPageUri("history"))
        args["uriToShow"] = "browser://history";
    PostToControls(kAddressState, args);
}

// Shares code 2 with HandleTabSourceChanged, which Tab calls just before. The listener gets two
// messages for one address change, the first with uriToShow where it applies, the second with the
// history flags.
void BrowserWindow::HandleTabHistoryChanged(size_t tabId) {
    Tab* tab = Find(tabId);
    if (!tab) return;
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    args["uri"] = tab->Source();
    args["canGoForward"] = tab->View()->history()->canGoForward();
    args["canGoBack"] = tab->View()->history()->canGoBack();
    PostToControls(kAddressState, args);
}

void BrowserWindow::HandleTabNavigationStarting(size_t tabId) {
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    PostToControls(kNavigationStarting, args);
}

namespace {

// The inner HTML of the first title element; else the last part of the path; else the host.
const char* const kTitleScript =
    "(() => {    const titleTag = document.getElementsByTagName('title')[0];    if (titleTag) {        return "
    "titleTag.innerHTML;    }    pathname = window.location.pathname;    var filename = pathname.split('/').pop();    "
    "if (filename) {        return filename;    }    const hostname =  window.location.hostname;    if (hostname) {  "
    "      return hostname;    }    return '';})();";

// The absolute address of the last icon link ('shortcut icon' or 'icon') with an href. A relative
// href is resolved against the document, as the browser itself resolves it.
const char* const kFaviconScript =
    "(() => {    let favicon = '';    const links = document.getElementsByTagName('link');    for (let i = 0; i < "
    "links.length; i++) {        const link = links[i];        const rel = link.getAttribute('rel');        const href "
    "= link.getAttribute('href');        if ((rel === 'shortcut icon' || rel === 'icon') && href) {            try {   "
    "             favicon = new URL(href, document.baseURI).href;            } catch (e) {                try {                    "
    "favicon = new URL(window.location.origin + '/' + href).href;                } catch (e2) {                }      "
    "      }        }    }    return favicon;})();";

}  // namespace

void BrowserWindow::HandleTabNavCompleted(size_t tabId, bool success) {
    Tab* tab = Find(tabId);
    if (!tab) return;
    // The window may be gone when a script answers. The lambdas hold the tab's id, not its
    // pointer, so they do not depend on the Tab either.
    QPointer<BrowserWindow> self(this);
    // The script results come later, so codes 11 and 20 follow code 6.
    tab->Page()->runJavaScript(QString::fromUtf8(kTitleScript), [self, tabId](const QVariant& result) {
        if (!self) return;
        QJsonObject args;
        args["title"] = QJsonValue::fromVariant(result);
        args["tabId"] = static_cast<qint64>(tabId);
        self->PostToControls(kTitle, args);
    });
    tab->Page()->runJavaScript(QString::fromUtf8(kFaviconScript), [self, tabId](const QVariant& result) {
        if (!self) return;
        QJsonObject args;
        args["uri"] = QJsonValue::fromVariant(result);
        args["tabId"] = static_cast<qint64>(tabId);
        self->PostToControls(kFavicon, args);
    });
    // Runs before code 6 is posted. The lock keeps the callback alive during the call, and
    // afterwards only the id and the result are used.
    if (auto callback = navigationCallback_.lock())
        callback->OnTabNavigationCompleted(static_cast<int>(tabId), tab->Source().toStdWString());
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    args["isError"] = !success;
    PostToControls(kNavigationCompleted, args);
}

// Sent by Tab right after HandleTabNavCompleted, so code 19 follows code 6. The state is "secure"
// or "insecure".
void BrowserWindow::HandleTabSecurityStateChanged(size_t tabId, const QString& state) {
    QJsonObject args;
    args["tabId"] = static_cast<qint64>(tabId);
    args["state"] = state;
    PostToControls(kSecurityState, args);
}

// Tab queues this call, so the tab may have been closed in between. Addresses matching the catch
// prefix arrive here too, although their load was blocked; this is how the callback learns a
// caught answer.
void BrowserWindow::HandleTabWebResourceRequested(size_t tabId, const QString& uri) {
    if (!Find(tabId)) return;
    if (auto callback = resourceCallback_.lock())
        callback->OnTabWebResourceRequested(static_cast<int>(tabId), uri.toStdWString());
}

}  // namespace zumi::webview
