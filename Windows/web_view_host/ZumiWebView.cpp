/*
 * Finds the embedded-browser plugin on disk, loads it once per process and puts one of its browser
 * windows behind each host object. The constructor checks that the plugin and its helper process
 * exist, fetches the shared module, makes the window and hands it two dispatchers. The window
 * reports by tab id; a dispatcher looks that id up in the host's maps and calls the client
 * registered there. If a step fails the host simply has no window: Widget() gives null and
 * OpenTab() gives -1.
 */
#include "Windows/web_view_host/ZumiWebView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QWidget>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Folders.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Windows/ZumiOpenLink.h"

namespace {

constexpr const char* kModuleName = "libzumi_webview.so";

// stat follows symbolic links, so a link to a regular file passes, while a folder or a dangling
// link does not.
bool IsFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Beside the executable, in the installed library folder, and in the build tree.
std::vector<std::string> ModuleFolders() {
    // The order is the search order, as the first hit wins. For /opt/app/bin/zumi it is
    // /opt/app/bin, then /opt/app/lib/zumi.
    std::vector<std::string> folders;
    const std::string exe = zplat::ExecutablePath();
    if (!exe.empty()) {
        const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
        folders.push_back(dir.string());
        folders.push_back((dir.parent_path() / "lib" / "zumi").string());
    }
#ifdef ZUMI_WEBVIEW_BUILD_DIR
    folders.push_back(ZUMI_WEBVIEW_BUILD_DIR);
#endif
    return folders;
}

// A path set in the environment wins outright: if it names no file there is no fallback to Qt's
// own folder, and the runtime counts as unavailable.
std::string HelperProcessPath() {
    const QByteArray fromEnv = qgetenv("QTWEBENGINE_PROCESS_PATH");
    if (!fromEnv.isEmpty()) return fromEnv.toStdString();
    const std::string inQt =
        QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath).toStdString() + "/QtWebEngineProcess";
    return inQt;
}

std::string ModuleFolderOf(const std::string& module) {
    return std::filesystem::path(module).parent_path().string();
}

// Empty without a data home. Both levels get mode 0700 after creation because create_directories
// leaves the mode to the umask, and cookies are kept here.
std::string DataFolder() {
    const std::string home = zplat::Folders::DataHome();
    if (home.empty()) return {};
    const std::string folder = home + "/Zumi/WebView";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod((home + "/Zumi").c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// Loads the module once per process; null when it cannot be had (logged once).
zumi::webview::IWebViewModule* Module() {
    static std::once_flag once;
    static zumi::webview::IWebViewModule* module = nullptr;
    // Failure is final too: a lambda that returns early has still used up the once_flag, so later
    // calls get null without a retry. The constructor asks IsWebViewRuntimeAvailable first, so a
    // module that is absent then does not cost the only attempt.
    std::call_once(once, [] {
        const std::string path = WebViewModulePath();
        if (path.empty()) {
            zumiLog("ZumiWebView: the embedded browser module is not installed", 0);
            return;
        }
        // Chromium's sandbox refuses to run as root; then, and only then, the program turns it
        // off for itself.
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
            // Has to be in the environment before the browser starts, since its helper processes
            // inherit it. A value that is already set is kept.
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            zumiLog("ZumiWebView: running as root, the embedded browser's sandbox is turned off", 1);
        }
        // The loader may go out of scope: its destructor does not unload the library, so the
        // static module pointer stays valid.
        QPluginLoader loader(QString::fromStdString(path));
        QObject* instance = loader.instance();
        module = instance ? qobject_cast<zumi::webview::IWebViewModule*>(instance) : nullptr;
        if (!module) {
            zumiLog("ZumiWebView: the embedded browser module could not be loaded: " + loader.errorString().toStdString(),
                    0);
            return;
        }
        zumi::webview::HostServices services;
        services.log = [](const std::string& text, int level) { zumiLog(text, level); };
        services.uiLanguage = [] { return GetPreferredLanguage(); };
        services.clearCookiesOnStart = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().clearCookiesOnStart); };
        services.openLink = [](const std::string& url) { return OpenLink(url); };
        services.dataFolder = DataFolder();
        services.assetFolder = ModuleFolderOf(path);
        // Must come before any CreateBrowserWindow, which returns null until Initialise has made
        // the profile.
        module->Initialise(services);
        zumiLog("ZumiWebView: embedded browser module loaded", 2);
    });
    return module;
}

}  // namespace

std::string WebViewModulePath() {
    for (const std::string& folder : ModuleFolders()) {
        const std::string path = folder + "/" + kModuleName;
        if (IsFile(path)) return path;
    }
    return {};
}

// Looks at files only; loading the module can still fail afterwards.
bool IsWebViewRuntimeAvailable() { return !WebViewModulePath().empty() && IsFile(HelperProcessPath()); }

class ZumiWebView::NavigationDispatcher : public zumi::webview::WebView2NavigationCompletedCallback {
public:
    explicit NavigationDispatcher(ZumiWebView* host) : host_(host) {}
    void OnTabNavigationCompleted(int tabId, const std::wstring& uri) override {
        const auto it = host_->navigationClients_.find(tabId);
        if (it == host_->navigationClients_.end()) return;
        // The lock keeps the client alive during the call; one that is already gone is skipped, as
        // is a tab made directly on browserWindow(), which has no map entry.
        if (auto client = it->second.lock()) client->OnNavigationCompleted(uri);
    }

private:
    ZumiWebView* host_;
};

class ZumiWebView::ResourceDispatcher : public zumi::webview::WebView2WebResourceRequestedCallback {
public:
    explicit ResourceDispatcher(ZumiWebView* host) : host_(host) {}
    void OnTabWebResourceRequested(int tabId, const std::wstring& uri) override {
        const auto it = host_->resourceClients_.find(tabId);
        if (it == host_->resourceClients_.end()) return;
        if (auto client = it->second.lock()) client->OnWebResourceRequested(uri);
    }

private:
    ZumiWebView* host_;
};

ZumiWebView::ZumiWebView(QWidget* parent)
    : navigationDispatcher_(std::make_shared<NavigationDispatcher>(this)),
      resourceDispatcher_(std::make_shared<ResourceDispatcher>(this)) {
    zumi::webview::IWebViewModule* module = IsWebViewRuntimeAvailable() ? Module() : nullptr;
    if (!module) return;
    window_ = module->CreateBrowserWindow(parent);
    if (!window_) return;
    window_->SetNavigationCallback(navigationDispatcher_);
    window_->SetResourceCallback(resourceDispatcher_);
}

// The window goes first, while the dispatchers and the maps they read through host_ still exist.
// Left to member order, the window, declared first, would be destroyed last.
ZumiWebView::~ZumiWebView() {
    window_.reset();
    navigationDispatcher_.reset();
    resourceDispatcher_.reset();
}

QWidget* ZumiWebView::Widget() const { return window_ ? window_->Widget() : nullptr; }

int ZumiWebView::OpenTab(const std::wstring& uri, std::weak_ptr<OnNavigationCompletedCallback> navigationClient,
                         std::weak_ptr<OnWebResourceRequestedCallback> resourceClient, const std::string& catchPrefix) {
    if (!window_) return -1;
    const int tabId = window_->CreateTab(true, uri, catchPrefix);
    if (tabId >= 0) {
        // Clients can only be filed once CreateTab has given the id; -1 is passed on and never
        // stored.
        navigationClients_[tabId] = std::move(navigationClient);
        resourceClients_[tabId] = std::move(resourceClient);
    }
    return tabId;
}
