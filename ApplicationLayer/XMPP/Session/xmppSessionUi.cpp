#include "ApplicationLayer/XMPP/Session/xmppSessionUi.h"

#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"

namespace XMPP::ui {
namespace {
// System-modal, brought to the foreground, one OK button.
constexpr unsigned kBoxFlags = 0x6000000;
}  // namespace

void SetConnectingMessage(const std::string& text) { zumiLog("XMPP status: " + text, 2); }

void ShowReconnectButton(bool show) { zumiLog(std::string("XMPP reconnect button: ") + (show ? "shown" : "hidden"), 3); }

void ShowErrorBox(const std::string& text) {
    // The receiver must not wait for the user: the box goes up from a worker.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::ui::ShowErrorBox").submit([text] {
        ShowMessageBox(text, "Error", kBoxFlags);
    });
}

}  // namespace XMPP::ui
