#pragma once
// Opens a web page in the user's default browser.
#include <functional>
#include <string>

// Only http and https addresses are opened; anything else is refused with a log line, so
// text from outside can never start a program or open a local file. True when the browser
// was asked to open the page. An empty text does nothing; a page no browser takes is told in
// the box "Unable to open link", shown off the caller's thread.
bool OpenLink(const std::string& url);

// Opens a page this program wrote itself (an absolute path) in the browser, as a file:// address.
bool OpenLocalPage(const std::string& path);

// Tests: replaces the browser start (null restores it).
void SetOpenLinkHandlerForTesting(std::function<bool(const std::string&)> handler);
