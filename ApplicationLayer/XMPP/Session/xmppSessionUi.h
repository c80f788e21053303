#pragma once
// The message boxes of the session (the connection text and the reconnect button go through
// zumiUI's status calls).
#include <string>

namespace XMPP::ui {

// A system-modal box with one OK button, shown without blocking the caller.
void ShowErrorBox(const std::string& text);
// The same box with another caption.
void ShowMessage(const std::string& text, const std::string& caption);

}  // namespace XMPP::ui
