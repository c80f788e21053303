#pragma once
// What the session shows the user: the connection text, the reconnect button and message
// boxes. The connection bar is the main window's; until it is in this build each call is a
// log line.
#include <string>

namespace XMPP::ui {

void SetConnectingMessage(const std::string& text);
void ShowReconnectButton(bool show);
// A system-modal box with one OK button, shown without blocking the caller.
void ShowErrorBox(const std::string& text);

}  // namespace XMPP::ui
