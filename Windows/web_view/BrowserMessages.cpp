// The browser messages the window accepts: requests of the controls endpoint and of the three
// installed pages (which reach the window only through their web channel).
#include <QJsonDocument>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineCookieStore>
#include <QWebEngineView>

#include "Windows/web_view/BrowserWindow.h"
#include "Windows/web_view/Tab.h"

namespace zumi::webview {

// Parses one request and runs it before returning. Answers come through the controls listener
// inside this same call: a kSwitchTab request for an open tab, for instance, has the listener
// called with code 12 before control comes back to the caller.
void BrowserWindow::PostControlsRequest(const std::string& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // An empty text makes ReportWebViewFailure log its general sentence.
        ReportWebViewFailure({});
        return;
    }
    HandleControlsMessage(document.object());
}

// A request needs both fields. A missing one is logged, while one of the wrong type is dropped
// without a word. Codes that act on the current page use the active tab and do nothing while there
// is none.
void BrowserWindow::HandleControlsMessage(const QJsonObject& message) {
    if (!message.contains("message")) {
        Log("WebView2: MessageBroker. No message code provided", 0);
        return;
    }
    if (!message.contains("args")) {
        Log("WebView2: MessageBroker. The message has no args field", 0);
        return;
    }
    const QJsonValue codeValue = message["message"];
    const QJsonValue argsValue = message["args"];
    if (!codeValue.isDouble() || !argsValue.isObject()) return;
    // A fraction such as 1.5 is no int and reads as 0, which no case takes, so it ends in the
    // default branch.
    const int code = codeValue.toInt();
    QJsonObject args = argsValue.toObject();
    Tab* active = ActiveTab();
    switch (code) {
        case kNavigate: {
            if (!active || !args["uri"].isString()) return;
            const QString uri = args["uri"].toString();
            // An address with a scheme loads as it stands. A bare "cats" parses without a scheme,
            // so the search address the sender put in encodedSearchURI is loaded instead; if that
            // is no string, only a failure is logged.
            if (!uri.startsWith("browser://")) {
                const QUrl url(uri);
                if (url.isValid() && !url.scheme().isEmpty())
                    active->Load(url);
                else if (args["encodedSearchURI"].isString())
                    active->Load(QUrl(args["encodedSearchURI"].toString()));
                else
                    ReportWebViewFailure("Can't navigate to requested page.");
                return;
            }
            const QString page = uri.mid(10);
            if (page == "favorites" || page == "settings" || page == "history")
                active->Load(QUrl::fromLocalFile(GetInstalledAssetPath("wvbrowser_ui/content_ui/" + page + ".html")));
            else
                Log("WebView2: MessageBroker. Requested unknown browser page", 0);
            return;
        }
        case kGoForward:
            if (active) active->Page()->triggerAction(QWebEnginePage::Forward);
            return;
        case kGoBack:
            if (active) active->Page()->triggerAction(QWebEnginePage::Back);
            return;
        case kReload:
            if (active) active->Page()->triggerAction(QWebEnginePage::Reload);
            return;
        case kStopLoading:
            if (active) active->Page()->triggerAction(QWebEnginePage::Stop);
            return;
        case kCreateTab:
            if (!args["active"].isBool()) return;
            // With no address the tab starts without the loading page, and with an empty prefix it
            // catches nothing.
            CreateTab(args["active"].toBool(), std::wstring(), std::string());
            return;
        case kSwitchTab:
            if (!args["tabId"].isDouble()) return;
            // Ids start at 1 and only grow. A fraction reads as 0 and a negative number turns into
            // a huge size_t, so neither finds a tab.
            SwitchToTab(static_cast<size_t>(args["tabId"].toInteger()));
            return;
        case kCloseTab:
            if (!args["tabId"].isDouble()) return;
            CloseTab(static_cast<size_t>(args["tabId"].toInteger()));
            return;
        // activeTabId_ keeps its old value here. Ids are not reused, so ActiveTab finds nothing
        // until a new tab is created and switched to.
        case kCloseWindow:
            // The window's owner decides its end; here every tab goes and the window hides.
            tabs_.clear();
            // widget_ turns null by itself if the widget's parent has destroyed it.
            if (widget_) widget_->hide();
            return;
        // Known codes with nothing to do, listed so that they are not logged as unexpected.
        case kOptionsOpen:
        case kOptionsClose:
            return;
        case kFocusPage:
            if (active) active->View()->setFocus(Qt::OtherFocusReason);
            return;
        case kSettingsRequest:
        case kFavoritesRequest:
        // Relayed to the page in the named tab. Code 21 with args {tabId: 3, a: 1} reaches the
        // page as code 21 with args {a: 1}; HandleTabContentMessage puts the id back on what the
        // page sends.
        case kHistoryRequest: {
            if (!args["tabId"].isDouble()) return;
            const size_t tabId = static_cast<size_t>(args["tabId"].toInteger());
            args.remove("tabId");
            Tab* tab = Find(tabId);
            if (!tab) return;
            QJsonObject relayed;
            relayed["message"] = code;
            relayed["args"] = args;
            // False when the tab shows none of the installed pages, as no web channel is offered
            // then.
            if (!tab->PostToPage(QString::fromUtf8(QJsonDocument(relayed).toJson(QJsonDocument::Compact))))
                ReportWebViewFailure("Requesting history failed.");
            return;
        }
        default:
            Log("WebView2: MessageBroker. Unexpected message", 0);
    }
}

// The way back, from an installed page to the window. The code's range is checked first, then the
// address of the page that sent it; the message is then carried out here or passed to the
// controls.
void BrowserWindow::HandleTabContentMessage(size_t tabId, const QString& json) {
    Tab* tab = Find(tabId);
    if (!tab) return;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject()) {
        ReportWebViewFailure({});
        return;
    }
    const QJsonObject message = document.object();
    const int code = message["message"].toInt(-1);
    QJsonObject args = message["args"].toObject();
    // A missing or non-number code reads as -1 and falls out here, with anything else outside 21
    // to 28.
    if (code < kSettingsRequest || code > kHistoryNoAnswer2) {
        Log("WebView2: Unexpected message", 0);
        return;
    }
    const char* allowed = nullptr;
    switch (code) {
        case kSettingsRequest:
        case kClearCache:
        case kClearCookies:
            allowed = "settings";
            break;
        case kFavoritesRequest:
        case kFavoritesNoAnswer:
            allowed = "favorites";
            break;
        default:
            allowed = "history";
    }
    // Only the page that may send the code is heard; any other page is dropped silently.
    if (tab->Source() != InstalledPageUri(allowed)) return;
    // Clearing is answered to the page alone; the controls do not hear of it.
    if (code == kClearCache || code == kClearCookies) {
        // Both views share the one profile: clearing it clears what either holds.
        if (code == kClearCache)
            tab->Page()->profile()->clearHttpCache();
        else
            tab->Page()->profile()->cookieStore()->deleteAllCookies();
        args["content"] = true;
        args["controls"] = true;
        QJsonObject answer;
        answer["message"] = code;
        answer["args"] = args;
        if (!tab->PostToPage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))))
            ReportWebViewFailure({});
        return;
    }
    // Set last, so it replaces any tabId the page itself put in args.
    args["tabId"] = static_cast<qint64>(tabId);
    PostToControls(code, args);
}

}  // namespace zumi::webview
