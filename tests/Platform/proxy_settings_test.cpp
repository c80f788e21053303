#include "Platform/ProxySettings.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ProxyMode = zplat::DesktopProxySettings::Mode;

bool SchemaInstalled(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (schema) g_settings_schema_unref(schema);
    return schema != nullptr;
}

// Every test program keeps desktop settings in memory (the test main sets the backend): what a
// case writes here never reaches the user's settings.
TEST(DesktopProxySettingsTest, ReadsTheDesktopsModesHostsAndIgnoredHosts) {
    ASSERT_STREQ("memory", std::getenv("GSETTINGS_BACKEND"));
    if (!SchemaInstalled("org.gnome.system.proxy")) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    GSettings* https = g_settings_new("org.gnome.system.proxy.https");
    GSettingsBackend* backend = nullptr;
    g_object_get(proxy, "backend", &backend, nullptr);
    ASSERT_NE(nullptr, backend);
    EXPECT_STREQ("GMemorySettingsBackend", G_OBJECT_TYPE_NAME(backend));
    g_object_unref(backend);

    // The schema's defaults: no proxy.
    std::optional<zplat::DesktopProxySettings> s = zplat::ReadDesktopProxySettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(ProxyMode::None, s->mode);

    g_settings_set_string(proxy, "mode", "manual");
    g_settings_set_string(http, "host", "plain.example");
    g_settings_set_int(http, "port", 8080);
    g_settings_set_string(https, "host", "secure.example");
    g_settings_set_int(https, "port", 8443);
    const char* ignore[] = {"localhost", "*.corp.example", "", "10.0.0.0/8", nullptr};
    g_settings_set_strv(proxy, "ignore-hosts", ignore);
    s = zplat::ReadDesktopProxySettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(ProxyMode::Manual, s->mode);
    EXPECT_EQ("plain.example", s->httpHost);
    EXPECT_EQ(8080, s->httpPort);
    EXPECT_EQ("secure.example", s->httpsHost);
    EXPECT_EQ(8443, s->httpsPort);
    EXPECT_EQ((std::vector<std::string>{"localhost", "*.corp.example", "10.0.0.0/8"}), s->ignoreHosts);

    // A port the schema allows but no proxy can have.
    g_settings_set_int(https, "port", 0);
    s = zplat::ReadDesktopProxySettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(0, s->httpsPort);

    g_settings_set_string(proxy, "mode", "auto");
    g_settings_set_string(proxy, "autoconfig-url", "https://wpad.corp.example/proxy.pac");
    s = zplat::ReadDesktopProxySettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(ProxyMode::Auto, s->mode);
    EXPECT_EQ("https://wpad.corp.example/proxy.pac", s->autoconfigUrl);

    g_settings_set_string(proxy, "mode", "none");
    s = zplat::ReadDesktopProxySettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(ProxyMode::None, s->mode);

    for (GSettings* g : {proxy, http, https}) g_object_unref(g);
}

// Without the desktop's schemas there are no desktop settings, and the process goes on.
TEST(DesktopProxySettingsTest, AMissingSchemaIsNoSettings) {
    EXPECT_FALSE(zplat::ReadDesktopProxySettings("org.example.zumi.not-installed"));
    EXPECT_FALSE(zplat::ReadDesktopProxySettings(""));
    EXPECT_FALSE(zplat::ReadDesktopProxySettings(nullptr));
    // A schema that exists but is not the proxy schema has no "mode".
    if (SchemaInstalled("org.gnome.system.locale")) {
        EXPECT_FALSE(zplat::ReadDesktopProxySettings("org.gnome.system.locale"));
    }
}

}  // namespace
