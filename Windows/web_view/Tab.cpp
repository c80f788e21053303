#include "Windows/web_view/Tab.h"

#include <algorithm>

#include <QMetaObject>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include "Windows/web_view/BrowserWindow.h"

namespace zumi::webview {

const char* const Tab::kLoadingPage =
    "<!DOCTYPE html><html><head><style>.loader{position:absolute;top:30%;left:50%;border:16px solid #f3f3f3;"
    "border-radius:50%;border-top:16px solid #3498db;width:88px;height:88px;animation:spin 2s linear infinite;}"
    "@keyframes spin{0%{transform:translate(-44px) rotate(0deg);}100%{transform:translate(-44px) rotate(360deg);}}"
    "</style></head><body><div class=\"loader\"></div></body></html>";

namespace {

// A header value Chromium takes: visible ASCII only. A line break in a value set on a request
// stops the browser's network service, and with it the whole program.
bool IsHeaderValue(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

bool IsDocument(QWebEngineUrlRequestInfo::ResourceType type) {
    return type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
           type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
}

}  // namespace

bool IsHeaderSafeLanguage(const std::string& language) { return IsHeaderValue(language); }

TabRequestInterceptor::TabRequestInterceptor(Tab* tab, std::string catchPrefix, std::string language)
    : tab_(tab), catchPrefix_(std::move(catchPrefix)), language_(std::move(language)) {}

void TabRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!IsDocument(info.resourceType())) return;
    if (!language_.empty()) info.setHttpHeader("Accept-Language", QByteArray::fromStdString(language_));
    const QString uri = info.requestUrl().toString(QUrl::FullyEncoded);
    // The caught answer (a sign-in's redirect) carries a code meant for this program only:
    // whatever listens at that address must never see it.
    if (!catchPrefix_.empty() && uri.toStdString().rfind(catchPrefix_, 0) == 0) info.block(true);
    QMetaObject::invokeMethod(tab_, "OnDocumentRequested", Qt::QueuedConnection, Q_ARG(QString, uri));
}

TabChannelObject::TabChannelObject(Tab* tab) : QObject(tab), tab_(tab) {}

void TabChannelObject::postMessage(const QString& json) { tab_->OnContentMessage(json); }

// A page whose answer is caught must never reach the network either through a navigation the
// interceptor did not see (a redirect inside the browser).
class TabPage : public QWebEnginePage {
public:
    TabPage(QWebEngineProfile* profile, QObject* parent, std::string catchPrefix)
        : QWebEnginePage(profile, parent), catchPrefix_(std::move(catchPrefix)) {}

    std::function<void(const QString&)> onCaught;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        const QString uri = url.toString(QUrl::FullyEncoded);
        if (!catchPrefix_.empty() && uri.toStdString().rfind(catchPrefix_, 0) == 0) {
            if (onCaught) onCaught(uri);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    const std::string catchPrefix_;
};

Tab::Tab(BrowserWindow* window, QWebEngineProfile* profile, size_t tabId, const QString& uri,
         const std::string& catchPrefix, QWidget* parent)
    : QObject(nullptr), window_(window), tabId_(tabId), initialUri_(uri) {
    view_ = new QWebEngineView(parent);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new TabPage(profile, view_, catchPrefix);
    page->onCaught = [this](const QString& caught) {
        QMetaObject::invokeMethod(this, "OnDocumentRequested", Qt::QueuedConnection, Q_ARG(QString, caught));
    };
    page_ = page;
    std::string language = window_->Services().uiLanguage ? window_->Services().uiLanguage() : std::string();
    if (!IsHeaderSafeLanguage(language)) {
        window_->Log("WebView2: the UI language is no header value; the browser's own Accept-Language is sent", 0);
        language.clear();
    }
    interceptor_ = std::make_unique<TabRequestInterceptor>(this, catchPrefix, language);
    page_->setUrlRequestInterceptor(interceptor_.get());
    channel_ = new QWebChannel(this);
    channelObject_ = new TabChannelObject(this);
    channel_->registerObject("zumiBrowser", channelObject_);
    view_->setPage(page_);
}

Tab::~Tab() {
    // The page goes first: it must not call the interceptor or the channel once they are gone.
    if (page_) page_->setUrlRequestInterceptor(nullptr);
    delete view_;
}

void Tab::Init(bool active) {
    if (window_->Services().clearCookiesOnStart && window_->Services().clearCookiesOnStart())
        page_->profile()->cookieStore()->deleteAllCookies();
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    connect(page_, &QWebEnginePage::urlChanged, this, [this] { OnUrlChanged(); });
    connect(page_, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        const QUrl url = request.requestedUrl();
        const QString scheme = url.scheme().toLower();
        // Only web addresses leave for the user's browser; no other window is ever opened.
        if ((scheme == "http" || scheme == "https") && window_->Services().openLink &&
            window_->Services().openLink(url.toString(QUrl::FullyEncoded).toStdString()))
            return;
        window_->Log("WebView2: new window refused: " + url.scheme().toStdString(), 1);
    });
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { OnLoadStarted(); });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) { OnLoadFinished(ok); });
    connect(page_, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
        // Never accepted: a sign-in page whose certificate does not check is not the provider.
        certificateError_ = true;
        error.rejectCertificate();
        window_->Log("WebView2: certificate error refused for " + error.url().host().toStdString() + ": " +
                         error.description().toStdString(),
                     0);
    });
    if (!initialUri_.isEmpty()) page_->setHtml(QString::fromUtf8(kLoadingPage), QUrl("about:blank"));
    window_->HandleTabReady(tabId_, active);
}

void Tab::Load(const QUrl& url) {
    initialNavigationDone_ = true;
    page_->load(url);
}

QString Tab::Source() const { return page_->url().toString(QUrl::FullyEncoded); }

QString Tab::SecurityState() const {
    return page_->url().scheme() == "https" && !certificateError_ ? QStringLiteral("secure")
                                                                  : QStringLiteral("insecure");
}

bool Tab::PostToPage(const QString& json) {
    if (!channelOffered_) return false;
    emit channelObject_->message(json);
    return true;
}

void Tab::OnDocumentRequested(const QString& uri) { window_->HandleTabWebResourceRequested(tabId_, uri); }

void Tab::OnContentMessage(const QString& json) {
    // The channel is offered only to the installed pages; the window checks the address again.
    if (channelOffered_) window_->HandleTabContentMessage(tabId_, json);
}

void Tab::OnUrlChanged() {
    // The web channel exists only for the three installed pages, never for a page from the web.
    const bool installed = window_->IsInstalledPage(Source());
    if (installed != channelOffered_) {
        page_->setWebChannel(installed ? channel_ : nullptr);
        channelOffered_ = installed;
    }
    window_->HandleTabSourceChanged(tabId_);
    window_->HandleTabHistoryChanged(tabId_);
}

void Tab::OnLoadStarted() {
    certificateError_ = false;
    window_->HandleTabNavigationStarting(tabId_);
}

void Tab::OnLoadFinished(bool ok) {
    if (!initialNavigationDone_ && !initialUri_.isEmpty()) {
        // The loading page's own completion is the only one not passed on.
        initialNavigationDone_ = true;
        page_->load(QUrl(initialUri_));
        return;
    }
    window_->HandleTabNavCompleted(tabId_, ok);
    window_->HandleTabSecurityStateChanged(tabId_, SecurityState());
}

}  // namespace zumi::webview
