#pragma once
// Proxy auto-configuration scripts: the script that the user's or the administrator's proxy
// settings name is fetched from a web server or read from a file, and its FindProxyForURL
// is run by pacparser's JavaScript engine for each address. The script is configuration,
// yet every step is bounded (size, fetch time, run time) and every failure is an answer of
// its own, so a broken script never holds a connection up for long or stops it.
#include <string>

struct PacAnswer {
    enum class Kind {
        Failed,  // no usable answer: the caller falls back to the fixed proxy list
        Direct,  // the script sends the address past any proxy
        Proxy,   // through `proxy`
    };
    Kind kind = Kind::Failed;
    std::string proxy;   // "host:port" (or "host") as the script wrote it
    std::string reason;  // for the log when Failed
};

// Longest proxy text taken from a script's answer (the Windows engine's 1024-byte buffer).
inline constexpr size_t kPacProxyTextMax = 1023;
// Largest script fetched or read; a proxy script is a few kilobytes.
inline constexpr size_t kPacScriptMaxBytes = 1024 * 1024;

// The answer of FindProxyForURL: its first "PROXY host:port" entry, whatever comes before
// it; only DIRECT entries: Direct; none of either (empty, SOCKS only, garbage): Failed.
PacAnswer ParsePacAnswer(const std::string& answer);

// Runs the script at scriptUrl (http:, https: or file:) for url. The script is fetched
// directly, never through a proxy, kept for a few minutes after a fetch (a failed fetch for
// half a minute, so an unreachable script server does not delay every connection), and sees
// only the scheme, host and port of url: never its path, query or credentials. Its answer for
// an address is kept for a few minutes too.
PacAnswer FindProxyWithScript(const std::string& scriptUrl, const std::string& url);

// The first proxy the script names for url, as host:port, into out; false when it names
// none (DIRECT only) or cannot be run.
bool GetProxyFromPacFile(const std::string& scriptUrl, const std::string& url, std::string& out);
