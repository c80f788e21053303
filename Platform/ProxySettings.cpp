/*
 * Reads a desktop proxy schema through GSettings into plain values. GSettings aborts the process
 * on a missing schema or key, so OpenSchema and ValueOf look each one up before using it, and the
 * other helpers go through them. Both hand their caller a reference to release, or null. The mode
 * decides whether there is a result at all; the http and https proxies come from child schemas.
 */
#include "Platform/ProxySettings.h"

#include <gio/gio.h>

namespace zplat {
namespace {

// A schema looked up without GSettings' own abort on a missing one.
GSettings* OpenSchema(const std::string& id) {
    // The default source is borrowed, so it is not released; it is null when no schemas are
    // installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id.c_str(), TRUE);
    if (!schema) return nullptr;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // The settings object keeps its own reference to the schema.
    g_settings_schema_unref(schema);
    return settings;
}

// The key's value when the schema has it with the expected type; another schema version
// that lacks it or types it otherwise gives none, never an abort.
GVariant* ValueOf(GSettings* settings, const char* key, const char* type) {
    GSettingsSchema* schema = nullptr;
    // g_object_get returns a new reference, released at the end of the function.
    g_object_get(settings, "settings-schema", &schema, nullptr);
    if (!schema) return nullptr;
    GVariant* value = nullptr;
    if (g_settings_schema_has_key(schema, key)) {
        value = g_settings_get_value(settings, key);
        if (value && !g_variant_is_of_type(value, G_VARIANT_TYPE(type))) {
            g_variant_unref(value);
            value = nullptr;
        }
    }
    g_settings_schema_unref(schema);
    return value;
}

std::optional<std::string> StringOf(GSettings* settings, const char* key) {
    GVariant* v = ValueOf(settings, key, "s");
    if (!v) return std::nullopt;
    // The text belongs to the variant and must be copied before the variant is released.
    std::string text = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return text;
}

int PortOf(GSettings* settings) {
    GVariant* v = ValueOf(settings, "port", "i");
    if (!v) return 0;
    const int port = g_variant_get_int32(v);
    g_variant_unref(v);
    // Values outside 1 to 65535 count as no port: 0, -1 and 70000 all give 0.
    return port > 0 && port <= 65535 ? port : 0;
}

void ReadHostAndPort(const std::string& id, std::string& host, int& port) {
    GSettings* child = OpenSchema(id);
    // Without the child schema, host and port keep the caller's defaults, empty and 0.
    if (!child) return;
    host = StringOf(child, "host").value_or("");
    port = PortOf(child);
    g_object_unref(child);
}

}  // namespace

std::optional<DesktopProxySettings> ReadDesktopProxySettings(const char* schemaId) {
    const std::string id = schemaId ? schemaId : "";
    if (id.empty()) return std::nullopt;
    GSettings* settings = OpenSchema(id);
    if (!settings) return std::nullopt;
    std::optional<DesktopProxySettings> out;
    if (std::optional<std::string> mode = StringOf(settings, "mode")) {
        DesktopProxySettings s;
        // An unknown mode (a later schema's) is taken as none: nothing the client understands.
        if (*mode == "manual")
            s.mode = DesktopProxySettings::Mode::Manual;
        else if (*mode == "auto")
            s.mode = DesktopProxySettings::Mode::Auto;
        // The address, hosts and ports are read whatever the mode, so they can be filled in while
        // the mode is None; callers have to look at the mode first.
        s.autoconfigUrl = StringOf(settings, "autoconfig-url").value_or("");
        if (GVariant* v = ValueOf(settings, "ignore-hosts", "as")) {
            gsize n = 0;
            const gchar** hosts = g_variant_get_strv(v, &n);
            for (gsize i = 0; i < n; ++i)
                if (hosts[i] && hosts[i][0]) s.ignoreHosts.emplace_back(hosts[i]);
            // Frees the array alone: its strings belong to the variant, which is released only
            // after they have been copied.
            g_free(hosts);
            g_variant_unref(v);
        }
        ReadHostAndPort(id + ".http", s.httpHost, s.httpPort);
        ReadHostAndPort(id + ".https", s.httpsHost, s.httpsPort);
        out = std::move(s);
    }
    g_object_unref(settings);
    return out;
}

}  // namespace zplat
