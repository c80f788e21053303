#pragma once
// Fixtures shared by the tests that touch files and the environment: a private temporary
// folder, scoped environment values and temporary registry hives.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zumi_test {

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The whole lines of a log that a program is still writing: a last line without its newline is
// left for the next read. A writer may put a long line out in more than one piece, and a line
// read cut short holds only part of what it says (a shorter stanza, fewer rows, half a number).
std::string ReadWholeLines(const std::filesystem::path& path);

// A new folder /tmp/<prefix>.XXXXXX, removed with its content at the end of the scope.
// Throws std::runtime_error when it cannot be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets environment values for one scope and puts the old ones back.
class EnvScope {
public:
    EnvScope() = default;
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    // std::nullopt removes the value.
    void Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Machine and user hives and XDG_CONFIG_HOME inside a temporary folder, so every test
// starts with empty hives and puts the real locations back at the end.
class RegistrySandbox {
    TempFolder folder_;  // made first, removed last
    EnvScope env_;

public:
    explicit RegistrySandbox(const std::string& prefix);
    ~RegistrySandbox();

    const std::filesystem::path root;
    const std::filesystem::path machine;  // root/etc/registry.json
    const std::filesystem::path user;     // root/config/zumi/registry.json
};

}  // namespace zumi_test
