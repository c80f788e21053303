// The module's entry: the plugin object the program loads, and the one profile every window's
// tabs share.
#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QOpenGLContext>
#include <QWebEngineProfile>

#include "Windows/web_view/BrowserWindow.h"
#include "Windows/web_view/Tab.h"
#include "Windows/web_view/WebViewModule.h"

// Exported by QtGui; what Qt WebEngine's own initialisation calls. The program is not linked
// with WebEngine, so nothing made the shared context before the application object; the module
// makes it when it is first loaded instead of the program for every run.
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace zumi::webview {

class WebViewPlugin : public QObject, public IWebViewModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZumiWebViewModule_iid)
    Q_INTERFACES(zumi::webview::IWebViewModule)
public:
    void Initialise(const HostServices& services) override {
        services_ = services;
        if (profile_) return;
        if (!QOpenGLContext::globalShareContext()) {
            auto* shared = new QOpenGLContext(QCoreApplication::instance());
            // Without a usable GL the browser draws in software; the context only has to exist.
            if (!shared->create() && services.log)
                services.log("ZumiWebView: no OpenGL context, the embedded browser draws in software", 1);
            qt_gl_set_global_share_context(shared);
        }
        // Parented to the application: the profile outlives every page made on it.
        profile_ = new QWebEngineProfile(QStringLiteral("Zumi"), QCoreApplication::instance());
        profile_->setPersistentStoragePath(QString::fromStdString(services.dataFolder));
        profile_->setCachePath(QDir(QString::fromStdString(services.dataFolder)).filePath("cache"));
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        const std::string language = services.uiLanguage ? services.uiLanguage() : std::string();
        if (!language.empty() && IsHeaderSafeLanguage(language))
            profile_->setHttpAcceptLanguage(QString::fromStdString(language));
    }

    std::unique_ptr<IBrowserWindow> CreateBrowserWindow(QWidget* parent) override {
        if (!profile_) return nullptr;
        return std::make_unique<BrowserWindow>(profile_, services_, parent);
    }

private:
    HostServices services_;
    QWebEngineProfile* profile_ = nullptr;
};

}  // namespace zumi::webview

#include "WebViewPlugin.moc"
