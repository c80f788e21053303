#include "Tools/Localization/UserLocale.h"

#include <cstdlib>

std::string LocaleNameFromPosix(std::string_view value) {
    const std::size_t end = value.find_first_of(".@");
    std::string name(value.substr(0, end));
    if (name == "C" || name == "POSIX") return {};
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

std::string UserLocaleName() {
    // POSIX precedence: the first variable that is set and non-empty decides, even "C".
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return LocaleNameFromPosix(value);
    }
    return {};
}

std::string UserIso639Name() {
    const std::string name = UserLocaleName();
    return name.substr(0, name.find('-'));
}
