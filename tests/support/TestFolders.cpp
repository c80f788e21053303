/*
 * Implements file and environment fixtures whose destructors undo what they did. RegistrySandbox
 * combines the other two, pointing the registry hives and XDG_CONFIG_HOME into a TempFolder. On
 * destruction it resets the hive paths first, then its members restore the environment and delete
 * the folder.
 */
#include "support/TestFolders.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "Platform/Registry.h"

namespace zumi_test {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ReadWholeLines(const std::filesystem::path& path) {
    std::string text = ReadFile(path);
    // Without a newline, npos + 1 wraps to 0 and the whole text goes; "a\nbc" keeps "a\n".
    text.erase(text.find_last_of('\n') + 1);
    return text;
}

TempFolder::TempFolder(const std::string& prefix) : path_("/tmp/" + prefix + ".XXXXXX") {
    // mkdtemp fills in the Xs in place, so path_ then holds the real name.
    if (::mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

EnvScope::~EnvScope() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
}

void EnvScope::Set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first Set of a name saves the old value, so repeated calls still restore what stood
    // before the scope.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
}

RegistrySandbox::RegistrySandbox(const std::string& prefix)
    : folder_(prefix), root(folder_.path()), machine(root / "etc/registry.json"), user(root / "config/zumi/registry.json") {
    zplat::Registry::SetHivePathsForTesting(machine, user);
    env_.Set("XDG_CONFIG_HOME", (root / "config").string());
}

RegistrySandbox::~RegistrySandbox() { zplat::Registry::SetHivePathsForTesting("", ""); }

}  // namespace zumi_test
