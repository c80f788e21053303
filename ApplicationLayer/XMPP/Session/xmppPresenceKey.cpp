#include "ApplicationLayer/XMPP/Session/xmppPresenceKey.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

namespace XMPP {

namespace {

void ReplaceAll(std::string& text, char from, const char* to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    text.swap(out);
}

}  // namespace

std::string EncodePresenceKey(const std::string& text) {
    // One escaping handle for the process, made by the first caller; the lock also keeps two
    // callers from using it at once.
    static std::mutex lock;
    static CURL* handle = nullptr;
    std::string encoded;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!handle) handle = curl_easy_init();
        if (!handle || text.size() > static_cast<size_t>(INT_MAX)) return {};
        char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
        if (!escaped) return {};
        encoded = escaped;
        curl_free(escaped);
    }
    ReplaceAll(encoded, '.', "%2e");
    ReplaceAll(encoded, '/', "%2f");
    ReplaceAll(encoded, '$', "%24");
    std::transform(encoded.begin(), encoded.end(), encoded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return encoded;
}

}  // namespace XMPP
