#pragma once
// The desktop's proxy settings, the Linux counterpart of a user's Internet settings: the
// GNOME proxy schema in GSettings ("org.gnome.system.proxy"), which GNOME's settings panel
// writes and other desktops' tools follow. Read fresh on every call, so a change the user
// makes applies to the next connection.
#include <optional>
#include <string>
#include <vector>

namespace zplat {

struct DesktopProxySettings {
    enum class Mode { None, Manual, Auto };
    Mode mode = Mode::None;
    // Auto: the configuration script's address; empty means automatic detection.
    std::string autoconfigUrl;
    // Manual: the proxies for http and https addresses (empty host: none; port 0: none given).
    std::string httpHost;
    int httpPort = 0;
    std::string httpsHost;
    int httpsPort = 0;
    // Hosts that are always reached directly ("localhost", "*.example.com", "10.0.0.0/8").
    std::vector<std::string> ignoreHosts;
};

// None when the schema is not installed (no gsettings-desktop-schemas) or holds no "mode":
// there are then no desktop settings to follow. Never aborts the process, whatever the
// installed schema holds. The schema id is a parameter only so a caller can name a
// relocated copy; the desktop's is the default.
std::optional<DesktopProxySettings> ReadDesktopProxySettings(const char* schemaId = "org.gnome.system.proxy");

}  // namespace zplat
