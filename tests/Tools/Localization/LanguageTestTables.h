#pragma once
// Small language tables for the string service's tests, looked up like the embedded ones.
#include <span>
#include <string>
#include <string_view>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Localization/LanguageResources.h"

namespace langtest {

inline EmbeddedLanguageResource Table(const char* name, std::string_view json) {
    return {name, reinterpret_cast<const unsigned char*>(json.data()), json.size()};
}

// Each table translates "Yes" differently, so a look-up shows which one is loaded.
inline std::span<const EmbeddedLanguageResource> Tables() {
    static const EmbeddedLanguageResource tables[] = {
        Table("IDR_RCDATA_LANG_DE", R"([["Yes", "button", "Ja"]])"),
        Table("IDR_RCDATA_LANG_FR", R"([["Yes", "button", "Oui"]])"),
        Table("IDR_RCDATA_LANG_PT", R"([["Yes", "button", "Sim"]])"),
        Table("IDR_RCDATA_LANG_PT-BR", R"([["Yes", "button", "Sim-BR"]])"),
        Table("IDR_RCDATA_LANG_ZH", R"([["Yes", "button", "\u662f"]])"),
        Table("IDR_RCDATA_LANG_NL", R"([["Yes", "button", "Ja-NL"])"),  // unterminated
        Table("IDR_RCDATA_LANG_SV", ""),
    };
    return tables;
}

// The test tables and a fixed user locale instead of the environment.
inline LanguageSources Sources(std::string localeName, std::string iso639Name) {
    LanguageSources s;
    s.findResource = [](const std::string& name) { return FindLanguageResource(Tables(), name); };
    s.userLocaleName = [localeName] { return localeName; };
    s.userIso639Name = [iso639Name] { return iso639Name; };
    return s;
}

}  // namespace langtest
