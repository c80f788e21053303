#pragma once
// The key under which the clinic presence channel files a text in its "/presence/" paths.
#include <string>

namespace XMPP {

// Percent-encoded (every byte but letters, digits, "-", ".", "_" and "~", by libcurl), then
// "." as "%2e", "/" as "%2f" and "$" as "%24", and the whole text lower-cased. Any thread.
std::string EncodePresenceKey(const std::string& text);

}  // namespace XMPP
