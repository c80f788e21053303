#pragma once
// A small typed key/value store in place of the Windows registry. The machine hive is a
// file the administrator or package installs (read-only to the client); the user hive
// lives in the user's configuration folder and is rewritten atomically.
//
// Hive file layout: {"<key path>": {"<value name>": {"type": "string", "data": "..."}}}
// with the types "string", "expand-string" and "dword" (data an unsigned number).
// Key paths and value names compare case-insensitively (ASCII), like the registry's.
#include <cstdint>
#include <string>

namespace zplat {

enum class Hive { LocalMachine, CurrentUser };

// Type numbers as the registry's, since callers log them.
enum class RegType : uint32_t { None = 0, String = 1, ExpandString = 2, Dword = 4 };

struct RegValue {
    RegType type = RegType::None;
    std::string text;    // String and ExpandString (UTF-8)
    uint32_t dword = 0;  // Dword
};

enum class RegStatus {
    Ok,
    NotFound,      // no hive file, no such key or no such value
    HiveCorrupt,   // the hive file exists but cannot be read or parsed
    ReadOnly,      // the machine hive is never written
    WriteFailed,   // folder, temporary file, fsync or rename failed
    NoLocation,    // neither XDG_CONFIG_HOME nor HOME is set
};

class Registry {
public:
    static RegStatus Read(Hive hive, const std::string& key, const std::string& name, RegValue& out);
    // Creates the key when needed. The machine hive answers ReadOnly.
    static RegStatus Write(Hive hive, const std::string& key, const std::string& name, const RegValue& value);
    static RegStatus Delete(Hive hive, const std::string& key, const std::string& name);

    // The file backing a hive (empty when no location is known).
    static std::string HivePath(Hive hive);
    // Test hook: empty texts restore the default locations.
    static void SetHivePathsForTesting(const std::string& machine, const std::string& user);

    // Replaces each %NAME% by the environment variable NAME; an undefined reference stays as it is.
    static std::string ExpandEnvironment(const std::string& text);

    // The hive file's last problem (parse error or errno text), for the caller's log line.
    static std::string LastError();
};

const char* RegStatusText(RegStatus status);

}  // namespace zplat
