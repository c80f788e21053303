#include "Tools/Windows/ZumiOpenLink.h"

#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "Platform/MessageBox.h"
#include "Platform/Spawn.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {
std::mutex gLock;
std::function<bool(const std::string&)> gHandler;

bool IsWebAddress(const std::string& url) {
    const std::string head = AsciiLower(url.substr(0, 8));
    if (head.rfind("https://", 0) != 0 && head.rfind("http://", 0) != 0) return false;
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Told off the caller's thread: the box waits for the user, the caller never does.
void TellUnableToOpen() {
    std::thread([] {
        zplat::MessageBox(zplat::kBoxSystemModal, "Unable to open link", "Zumi: Unable to open link");
    }).detach();
}

bool StartBrowser(const std::string& url) {
    pid_t pid = 0;
    if (!zplat::Spawn("/usr/bin/xdg-open", {url}, &pid)) return false;
    // xdg-open hands the page to the browser and ends; reap it so no zombie stays behind.
    // It ends with an error when no browser could take the page.
    std::thread([pid] {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            zumiLog("OpenLink: no browser took the page", 0);
            TellUnableToOpen();
        }
    }).detach();
    return true;
}
}  // namespace

bool OpenLink(const std::string& url) {
    if (url.empty()) return false;
    if (!IsWebAddress(url)) {
        zumiLog("OpenLink: refused, not a web address", 0);
        return false;
    }
    std::function<bool(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> g(gLock);
        handler = gHandler;
    }
    const bool opened = handler ? handler(url) : StartBrowser(url);
    if (!opened) {
        zumiLog("OpenLink: the browser could not be started", 0);
        TellUnableToOpen();
    }
    return opened;
}

bool OpenLocalPage(const std::string& path) {
    if (path.empty() || path[0] != '/' ||
        std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        zumiLog("OpenLocalPage: refused, not an absolute path", 0);
        return false;
    }
    std::function<bool(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> g(gLock);
        handler = gHandler;
    }
    const std::string url = "file://" + path;
    const bool opened = handler ? handler(url) : StartBrowser(url);
    if (!opened) zumiLog("OpenLocalPage: the browser could not be started", 0);
    return opened;
}

void SetOpenLinkHandlerForTesting(std::function<bool(const std::string&)> handler) {
    std::lock_guard<std::mutex> g(gLock);
    gHandler = std::move(handler);
}
