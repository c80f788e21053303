#pragma once
// Install values of the client key, and the two entries the client writes itself:
// the browser-emulation value and the start-with-the-session entry.
#include <string>

#include "Platform/Registry.h"

// The key the installer fills.
constexpr const char* kClientRegistryKey = "Software\\Zumi\\Client";
// The key start-up hands to WriteRegistryValue.
constexpr const char* kBrowserEmulationKey =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION\\";

// Reads an install value, machine-wide hive first, the user's second. Zero-fills out (size
// bytes) first; true when a hive held the value, out then holding its UTF-8 text (empty when
// an expand-string could not be expanded). A text that does not fit out with its terminator
// throws std::overflow_error; a null out or name, or a size below 1, std::invalid_argument.
bool ReadClientRegistryString(const char* name, char* out, int size);

// An install value read without any log line, for settings that may be secret or that are
// read while the program loads: the machine-wide hive first, then the user's. True when a
// hive held a text value (expand-strings expanded); out untouched otherwise.
bool ReadClientRegistryStringSilently(const char* name, std::string& out);

// One hive's part of ReadClientRegistryString.
bool ReadClientRegistryValue(zplat::Hive hive, const std::string& name, char* out, int size);

// Browser controls need no emulation mode here: logs once and reports true.
bool WriteRegistryValue(const std::string& key);

// Starts the client with the desktop session ("-quiet_start"). The entry runs this very
// executable; folder (the program folder) is only logged.
void SetAutoLaunchOn(const std::string& folder);
void SetAutoLaunchOff();
