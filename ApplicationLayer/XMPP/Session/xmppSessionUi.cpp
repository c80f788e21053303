#include "ApplicationLayer/XMPP/Session/xmppSessionUi.h"

#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"

namespace XMPP::ui {
namespace {
// System-modal, brought to the foreground, one OK button.
constexpr unsigned kBoxFlags = 0x6000000;
}  // namespace

void ShowErrorBox(const std::string& text) { ShowMessage(text, "Error"); }

void ShowMessage(const std::string& text, const std::string& caption) {
    // The receiver must not wait for the user: the box goes up from a worker.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::ui::ShowErrorBox").submit([text, caption] {
        ShowMessageBox(text, caption, kBoxFlags);
    });
}

}  // namespace XMPP::ui
