#include "Tools/URL/PageTitle.h"

#include <array>
#include <exception>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/UtfAppend.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/URL/URL_GETer.h"

namespace zmt {
namespace {

bool PageTitleIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// White space runs become one blank; control characters go.
std::string PageTitleTidy(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (PageTitleIsSpace(c)) {
            blank = !out.empty();
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string PageTitleClean(const std::string& raw) {
    // Decoded first, so that "&#10;" is white space like a real line break.
    return PageTitleTidy(DecodeCharacterReferences(raw));
}

size_t PageTitleFindTag(const std::string& lower, const std::string& name, size_t from) {
    for (size_t at = lower.find("<" + name, from); at != std::string::npos; at = lower.find("<" + name, at + 1)) {
        const size_t next = at + 1 + name.size();
        if (next >= lower.size()) return std::string::npos;
        const char c = lower[next];
        if (c == '>' || c == '/' || PageTitleIsSpace(c)) return at;
    }
    return std::string::npos;
}

// The attributes of one tag's text (between the name and ">"), names lower-cased.
std::vector<std::pair<std::string, std::string>> PageTitleAttributes(const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (PageTitleIsSpace(tag[i]) || tag[i] == '/')) ++i;
        const size_t nameStart = i;
        while (i < tag.size() && !PageTitleIsSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        std::string name = AsciiLower(tag.substr(nameStart, i - nameStart));
        while (i < tag.size() && PageTitleIsSpace(tag[i])) ++i;
        std::string value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && PageTitleIsSpace(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                const size_t end = tag.find(quote, i);
                value = tag.substr(i, end == std::string::npos ? std::string::npos : end - i);
                i = end == std::string::npos ? tag.size() : end + 1;
            } else {
                const size_t start = i;
                while (i < tag.size() && !PageTitleIsSpace(tag[i])) ++i;
                value = tag.substr(start, i - start);
            }
        }
        if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
        if (i == nameStart) ++i;
    }
    return out;
}

}  // namespace

std::string DecodeCharacterReferences(const std::string& text) {
    static const std::array<std::pair<const char*, uint32_t>, 22> kNamed = {{
        {"amp", '&'},      {"lt", '<'},         {"gt", '>'},         {"quot", '"'},      {"apos", '\''},
        {"nbsp", 0xA0},    {"copy", 0xA9},      {"reg", 0xAE},       {"trade", 0x2122},  {"ndash", 0x2013},
        {"mdash", 0x2014}, {"hellip", 0x2026},  {"laquo", 0xAB},     {"raquo", 0xBB},    {"lsquo", 0x2018},
        {"rsquo", 0x2019}, {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"middot", 0xB7},   {"bull", 0x2022},
        {"euro", 0x20AC},  {"times", 0xD7},
    }};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        if (amp == std::string::npos) break;
        out.append(text, i, amp - i);
        const size_t semi = text.find(';', amp + 1);
        bool decoded = false;
        if (semi != std::string::npos && semi - amp <= 10) {
            const std::string name = text.substr(amp + 1, semi - amp - 1);
            if (name.size() > 1 && name[0] == '#') {
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const std::string digits = name.substr(hex ? 2 : 1);
                const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
                if (!digits.empty() && digits.size() <= 7 && digits.find_first_not_of(allowed) == std::string::npos) {
                    const unsigned long cp = std::stoul(digits, nullptr, hex ? 16 : 10);
                    // NUL, surrogates and values past Unicode stand for U+FFFD.
                    const bool valid = cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
                    utf_detail::AppendUtf8(out, valid ? static_cast<char32_t>(cp) : utf_detail::kReplacement);
                    decoded = true;
                }
            } else {
                for (const auto& [entity, cp] : kNamed) {
                    if (name == entity) {
                        utf_detail::AppendUtf8(out, static_cast<char32_t>(cp));
                        decoded = true;
                        break;
                    }
                }
            }
        }
        if (decoded) {
            i = semi + 1;
        } else {
            out += '&';
            i = amp + 1;
        }
    }
    if (i < text.size()) out.append(text, i, std::string::npos);
    return out;
}

std::string ExtractPageTitle(const std::string& html) {
    const std::string lower = AsciiLower(html);
    const size_t open = PageTitleFindTag(lower, "title", 0);
    if (open != std::string::npos) {
        const size_t start = lower.find('>', open);
        if (start != std::string::npos) {
            const size_t end = lower.find("</title", start + 1);
            const std::string title =
                PageTitleClean(html.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
            if (!title.empty()) return title;
        }
    }
    for (size_t at = PageTitleFindTag(lower, "meta", 0); at != std::string::npos;
         at = PageTitleFindTag(lower, "meta", at + 1)) {
        const size_t end = html.find('>', at);
        const auto attributes = PageTitleAttributes(html.substr(at + 5, end == std::string::npos ? std::string::npos
                                                                                                  : end - at - 5));
        bool og = false;
        std::string content;
        for (const auto& [name, value] : attributes) {
            if ((name == "property" || name == "name") && AsciiLower(value) == "og:title") og = true;
            if (name == "content") content = value;
        }
        if (og) {
            const std::string title = PageTitleClean(content);
            if (!title.empty()) return title;
        }
        if (end == std::string::npos) break;
    }
    return {};
}

std::string FetchPageTitle(const std::string& url, const PageTitleOptions& options) {
    CURLU* parsed = curl_url();
    if (!parsed) return {};
    bool fetchable = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* user = nullptr;
        char* password = nullptr;
        const bool hasScheme = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme;
        const std::string lowerScheme = hasScheme ? AsciiLower(scheme) : std::string();
        // A link with user information would send it as credentials.
        const bool hasUser = curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK;
        const bool hasPassword = curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
        fetchable = (lowerScheme == "http" || lowerScheme == "https") && !hasUser && !hasPassword;
        curl_free(scheme);
        curl_free(user);
        curl_free(password);
    }
    curl_url_cleanup(parsed);
    if (!fetchable) return {};

    try {
        URL_GETer getter;
        getter.label = "page title";
        getter.use_proxy = false;
        getter.max_redirects = kPageTitleMaxRedirects;
        CURL* h = getter.handle;
        PeerSocketGuard guard;
        guard.policy = options.policy;
        if (options.connectObserver)
            guard.observer = [&options](curl_sockaddr& address, bool allowed) {
                return options.connectObserver(PeerAddressText(&address.addr), allowed);
            };
        guard.Install(h);
        // Told once per page, whatever number of addresses and redirects were refused.
        struct RefusalNote {
            const PeerSocketGuard& guard;
            ~RefusalNote() {
                if (!guard.Refusal().empty())
                    zumiLog("Page title: refused a connection to a non-public address", 1);
            }
        } note{guard};
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.headTimeout.count()));
        curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        if (!options.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
        // Our own headers only: a stranger's site learns nothing about the client's version.
        getter.headers = curl_slist_append(nullptr, "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.1");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, getter.headers);

        if (!getter.RunHead(url)) return {};
        const std::string type = getter.content_type.empty() ? std::string() : AsciiLower(getter.content_type.front());
        if (!type.empty() && type.find("text/html") == std::string::npos &&
            type.find("application/xhtml") == std::string::npos)
            return {};

        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.getTimeout.count()));
        getter.max_body = kPageTitleBodyLimit;
        getter.Run(url);  // a cut-off or failed answer is still searched
        const std::string body = getter.body.str();
        if (body.empty()) return {};
        return ExtractPageTitle(body);
    } catch (const std::exception& e) {
        zumiLog(std::string("Page title: ") + e.what(), 1);
        return {};
    }
}

}  // namespace zmt
