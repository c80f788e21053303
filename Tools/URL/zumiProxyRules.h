#pragma once
// The choice of a proxy for an address from proxy settings, kept free of any system call so
// every rule can be checked from a table.
#include <string>

// Proxy settings as the system or the client states them.
struct ProxySettingsInput {
    // Automatic detection and configuration script; the caller runs the script (DecideProxy
    // reads only the fixed list).
    bool autoDetect = false;
    std::string scriptUrl;
    // Entries separated by ";" or blanks: "host[:port]" for every scheme, or
    // "<scheme>=host[:port]" for one scheme; "http://" before the host is allowed.
    std::string proxyList;
    // Host patterns separated by ";", "," or blanks: "*" wildcards, "<local>" (names
    // without a dot), "name" (the name and its subdomains), an optional ":port".
    std::string bypassList;
};

struct ProxyDecision {
    // False: no usable proxy for the address (connect directly).
    bool found = false;
    std::string host;  // empty: direct
    int port = 0;      // 0: the scheme's default
    std::string bypass;  // comma-separated, handed to libcurl for later redirects
};

ProxyDecision DecideProxy(const ProxySettingsInput& settings, const std::string& url);

// Scheme (lower case), host (lower case, IPv6 without brackets) and port (the scheme's
// default when the address names none; 0 when unknown) of an address.
struct UrlTarget {
    std::string scheme;
    std::string host;
    int port = 0;
};
UrlTarget ParseUrlTarget(const std::string& url);

// Whether host:port is in the bypass list.
bool BypassMatches(const std::string& bypassList, const std::string& host, int port);
