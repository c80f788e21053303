#pragma once
// The title of a web page whose address came from someone else (a link in a chat). The
// fetch may only reach public hosts: a peer's link must not make the client read pages on
// the user's own machine or network, neither directly nor by a redirect.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Tools/URL/PeerAddress.h"

namespace zmt {

struct PageTitleOptions {
    PeerAddressPolicy policy = PeerAddressPolicy::PublicOnly;
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds headTimeout{5000};
    std::chrono::milliseconds getTimeout{8000};
    // Tests: a CA file to trust in place of the usual bundle.
    std::string caFile;
    // Tests: sees every address a connection is about to be made to, with the policy's
    // verdict, and has the last word (false refuses).
    std::function<bool(const std::string& address, bool allowed)> connectObserver;
};

constexpr uint32_t kPageTitleBodyLimit = 256 * 1024;
constexpr uint32_t kPageTitleMaxRedirects = 3;

// HEAD, then (for an HTML answer) a GET read up to kPageTitleBodyLimit bytes, no cookies,
// no credentials, no proxy. Empty when the link is not http(s), carries user information,
// may not be reached, is not HTML or has no title. Blocks: never on the GUI thread.
std::string FetchPageTitle(const std::string& url, const PageTitleOptions& options = {});

// The text of the first non-empty <title> element, else the content of a
// <meta property="og:title">; character references decoded, white space runs made one
// blank, trimmed. Plain text: the caller shows it as such.
std::string ExtractPageTitle(const std::string& html);

// "&amp;", "&lt;", "&#39;", "&#x263A;" ... as the characters they stand for (UTF-8); an
// unknown or malformed reference stays as written.
std::string DecodeCharacterReferences(const std::string& text);

}  // namespace zmt
