#pragma once
// One tab of the browser window: a web view on the window's profile with the program's
// settings, its document requests seen (and the caught answer blocked) by an interceptor, new
// windows sent to the user's browser, a loading page before its first address and the pages'
// security state.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <memory>
#include <mutex>
#include <string>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace zumi::webview {

class BrowserWindow;
class Tab;

// True when the UI language can go out as the "Accept-Language" header (empty included).
bool IsHeaderSafeLanguage(const std::string& language);

// Sees every request of one tab's page. Runs on the Qt GUI thread in Qt 6, yet the tab's
// reports are queued so that a report never runs inside WebEngine's own call.
class TabRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    TabRequestInterceptor(Tab* tab, std::string catchPrefix, std::string language);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    Tab* tab_;
    const std::string catchPrefix_;
    const std::string language_;
};

// What an installed page reaches through its web channel (object "zumiBrowser").
class TabChannelObject : public QObject {
    Q_OBJECT
public:
    explicit TabChannelObject(Tab* tab);
public slots:
    void postMessage(const QString& json);
signals:
    void message(const QString& json);

private:
    Tab* tab_;
};

class Tab : public QObject {
    Q_OBJECT
public:
    Tab(BrowserWindow* window, QWebEngineProfile* profile, size_t tabId, const QString& uri,
        const std::string& catchPrefix, QWidget* parent);
    ~Tab() override;

    size_t Id() const { return tabId_; }
    QWebEngineView* View() const { return view_; }
    QWebEnginePage* Page() const { return page_; }
    QString Source() const;
    // "secure" for an https page loaded without a certificate error, else "insecure".
    QString SecurityState() const;
    // Posts a message to the installed page shown in this tab; false when none is.
    bool PostToPage(const QString& json);
    // Starts the set-up: settings, subscriptions, the loading page. The window is told when it
    // is done.
    void Init(bool active);
    // Loads an address asked for after creation. Asked while the loading page still shows, it
    // takes the place of the address the tab was opened with, which is then never loaded.
    void Load(const QUrl& url);

    // Interceptor reports (queued to the Qt GUI thread).
    Q_INVOKABLE void OnDocumentRequested(const QString& uri);
    void OnContentMessage(const QString& json);

    static const char* const kLoadingPage;

private:
    void OnUrlChanged();
    void OnLoadStarted();
    void OnLoadFinished(bool ok);

    BrowserWindow* window_;
    size_t tabId_;
    QWebEngineView* view_ = nullptr;
    QWebEnginePage* page_ = nullptr;
    std::unique_ptr<TabRequestInterceptor> interceptor_;
    QWebChannel* channel_ = nullptr;
    TabChannelObject* channelObject_ = nullptr;
    bool channelOffered_ = false;
    QString initialUri_;
    bool initialNavigationDone_ = false;
    bool certificateError_ = false;
};

}  // namespace zumi::webview
