/*
 * Turns a proxy setting and an address into a decision: which proxy host and port to use, or a
 * direct connection. DecideProxy takes the address apart with ParseUrlTarget, picks one entry of
 * the list, then asks BypassMatches whether the target is exempt. BypassMatches tries the patterns
 * one by one through PatternMatches, which hands networks to InNetwork and wildcards to Glob.
 * Comparisons are case-sensitive, so they rely on ParseUrlTarget having lowered the host and
 * PatternMatches the pattern. Nothing is kept between calls.
 */
#include "Tools/URL/zumiProxyRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {

// Runs of separators give no empty items: "a;; b" split at "; " yields "a" and "b".
std::vector<std::string> Split(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (std::strchr(separators, c)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

int DefaultPort(const std::string& scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

// "*" matches any run of characters, also an empty one.
bool Glob(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    // The star either stands for nothing, or swallows one character and is tried again on the
    // rest.
    if (*pattern == '*') return Glob(pattern + 1, text) || (*text != '\0' && Glob(pattern, text + 1));
    return *text != '\0' && *pattern == *text && Glob(pattern + 1, text + 1);
}

// "network/bits" (the desktop's "127.0.0.0/8", "fd00::/8") against an address written as
// numbers; a name never matches one.
bool InNetwork(const std::string& pattern, const std::string& host) {
    // The caller has already found a "/" in the pattern, so slash is a valid position.
    const size_t slash = pattern.find('/');
    const std::string bitsText = pattern.substr(slash + 1);
    // Three digits at most keep std::stoi within range; the real limit, 32 or 128, is checked once
    // the family is known.
    if (!AllDigits(bitsText) || bitsText.size() > 3) return false;
    const int bits = std::stoi(bitsText);
    std::string network = pattern.substr(0, slash);
    if (network.size() > 2 && network.front() == '[' && network.back() == ']') network = network.substr(1, network.size() - 2);
    unsigned char net[16], addr[16];
    int family = AF_INET, size = 4;
    if (network.find(':') != std::string::npos) {
        family = AF_INET6;
        size = 16;
    }
    // Pattern and host are parsed as the same family, so an IPv4 host fails against an IPv6
    // network and the other way round.
    if (bits > size * 8 || inet_pton(family, network.c_str(), net) != 1 || inet_pton(family, host.c_str(), addr) != 1)
        return false;
    for (int i = 0; i < size; ++i) {
        const int left = bits - i * 8;
        if (left <= 0) break;
        const unsigned char mask = left >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - left));
        if ((net[i] & mask) != (addr[i] & mask)) return false;
    }
    return true;
}

bool PatternMatches(std::string pattern, const std::string& host, int port) {
    pattern = AsciiLower(pattern);
    if (pattern.find('/') != std::string::npos) return InNetwork(pattern, host);
    // The colon test keeps IPv6 addresses out, which have no dot either: "localhost" is local,
    // "::1" is not.
    if (pattern == "<local>") return !host.empty() && host.find('.') == std::string::npos &&
                                      host.find(':') == std::string::npos;
    // A port after the host pattern; an IPv6 address is written in brackets to carry one.
    if (!pattern.empty() && pattern.front() == '[') {
        size_t close = pattern.find(']');
        if (close == std::string::npos) return false;
        std::string rest = pattern.substr(close + 1);
        pattern = pattern.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest[0] != ':' || !AllDigits(rest.substr(1)) || std::stoi(rest.substr(1)) != port) return false;
        }
    } else if (std::count(pattern.begin(), pattern.end(), ':') == 1) {
        size_t colon = pattern.find(':');
        std::string digits = pattern.substr(colon + 1);
        if (!AllDigits(digits) || digits.size() > 5 || std::stoi(digits) != port) return false;
        pattern.erase(colon);
    }
    if (pattern.empty()) return false;
    // A wildcard pattern must cover the whole host: "*.example.com" matches "a.example.com" but
    // not "example.com", while ".example.com" matches both.
    if (pattern.find('*') != std::string::npos) return Glob(pattern.c_str(), host.c_str());
    // No wildcard: the name itself and, as no_proxy has it, its subdomains.
    if (pattern.front() == '.') pattern.erase(0, 1);
    if (host == pattern) return true;
    return host.size() > pattern.size() && host.compare(host.size() - pattern.size(), pattern.size(), pattern) == 0 &&
           host[host.size() - pattern.size() - 1] == '.';
}

}  // namespace

UrlTarget ParseUrlTarget(const std::string& url) {
    UrlTarget t;
    size_t sep = url.find("://");
    if (sep == std::string::npos) return t;
    t.scheme = AsciiLower(url.substr(0, sep));
    std::string authority = url.substr(sep + 3);
    // std::min turns npos into the length, since erase throws for a position past the end.
    authority.erase(std::min(authority.find_first_of("/?#"), authority.size()));
    // User information goes before the port is looked for, because "user:password@" holds a colon
    // of its own.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return UrlTarget{t.scheme, "", 0};
        if (close + 1 < authority.size() && authority[close + 1] == ':') portText = authority.substr(close + 2);
        t.host = authority.substr(1, close - 1);
    } else {
        size_t colon = authority.find(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    t.host = AsciiLower(t.host);
    t.port = AllDigits(portText) && portText.size() <= 5 ? std::stoi(portText) : DefaultPort(t.scheme);
    return t;
}

bool BypassMatches(const std::string& bypassList, const std::string& host, int port) {
    for (const std::string& pattern : Split(bypassList, ";, \t\r\n"))
        if (PatternMatches(pattern, host, port)) return true;
    return false;
}

// Two results mean a direct connection: found false when no entry is usable, and found true with
// an empty host when the bypass list exempts the address.
ProxyDecision DecideProxy(const ProxySettingsInput& settings, const std::string& url) {
    ProxyDecision none;
    const UrlTarget target = ParseUrlTarget(url);
    // The entry named for the address's scheme wins over one for every scheme.
    std::string chosen;
    bool schemeEntry = false;
    for (const std::string& entry : Split(settings.proxyList, "; \t\r\n")) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            // The first entry without a scheme is only provisional. With "p:1;https=q:2" an https
            // address ends up with q:2 and an http address with p:1.
            if (chosen.empty()) chosen = entry;
        } else if (!schemeEntry && !target.scheme.empty() && AsciiLower(entry.substr(0, eq)) == target.scheme) {
            chosen = entry.substr(eq + 1);
            schemeEntry = true;
        }
    }
    // Only HTTP proxies are spoken to; another kind named here is not used in its place.
    if (AsciiLower(chosen.substr(0, 7)) == "http://") chosen.erase(0, 7);
    if (chosen.find("://") != std::string::npos) {
        zumiLog("GetProxyForUrl: only HTTP proxies are supported; connecting directly", 1);
        return none;
    }
    if (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
    if (chosen.empty() || chosen == ":" || chosen == "::" || chosen.size() > kProxyTextMax) return none;

    std::string bypass;
    for (const std::string& pattern : Split(settings.bypassList, ";, \t\r\n")) {
        if (!bypass.empty()) bypass += ',';
        bypass += pattern;
    }
    // An overlong bypass list rejects the proxy altogether rather than being cut, which would drop
    // exemptions.
    if (bypass.size() > kProxyTextMax) return none;

    ProxyDecision d;
    SplitHostPort(chosen, d.host, d.port);
    if (d.host.empty()) return none;
    d.found = true;
    // The list is returned even when this address is exempt, since a redirect may lead to a host
    // that is not.
    d.bypass = bypass;
    if (BypassMatches(bypass, target.host, target.port)) {
        d.host.clear();
        d.port = 0;
    }
    return d;
}
