/*
 * Checks which language the string service settles on and how the user's locale is read from the
 * environment. The table-driven part sets a preference, builds a manager on the small test tables
 * with a fixed locale, then reads back both the settled preference and one translation. The
 * remaining tests convert POSIX locale values, set the locale variables and finally build managers
 * on the default sources.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "LanguageTestTables.h"
#include "Tools/Localization/UserLocale.h"

namespace {

struct ChoiceCase {
    // Also becomes the test's name once other characters are replaced by underscores, so it must
    // stay unique after that replacement.
    const char* why;
    const char* preferred;  // what "-lang" or the settings' "language" put there
    const char* localeName;
    const char* iso639Name;
    const char* settled;  // preferred language afterwards
    const char* yes;      // translation of "Yes" that shows which table loaded
};

// Candidates are tried from the preference to the user's locale and end at en-US. With "nl" and
// "fr-FR", the unterminated Dutch table fails, so French loads and the preference becomes "fr". A
// lower-case "en" ends the search at once, even on a German system. The ISO name counts only when
// the locale name is empty: "es-MX" with ISO "fr" gives English, not French.
const ChoiceCase kChoices[] = {
    {"preferred table", "de", "fr-FR", "fr", "de", "Ja"},
    {"resource names ignore case", "DE", "fr-FR", "fr", "DE", "Ja"},
    {"regional table of its own", "pt-BR", "", "", "pt-BR", "Sim-BR"},
    {"language's own country", "fr-FR", "de-DE", "de", "fr", "Oui"},
    {"underscore form of own country", "de_DE", "fr-FR", "fr", "de", "Ja"},
    {"other country: base language", "fr-CA", "de-DE", "de", "fr", "Oui"},
    {"underscore region: base language", "pt_BR", "", "", "pt", "Sim"},
    {"region without table: base language", "zh-TW", "de-DE", "de", "zh", "\xE6\x98\xAF"},
    {"British English", "en-GB", "de-DE", "de", "en-US", "Yes"},
    {"American English", "en-US", "de-DE", "de", "en-US", "Yes"},
    {"plain English", "en", "de-DE", "de", "en-US", "Yes"},
    {"upper-case EN is no language: user locale", "EN", "de-DE", "de", "de", "Ja"},
    {"no preference: user locale", "", "de-DE", "de", "de", "Ja"},
    {"no preference: user locale's base", "", "fr-BE", "fr", "fr", "Oui"},
    {"no locale name: ISO language", "", "", "fr", "fr", "Oui"},
    {"nothing known", "", "", "", "en-US", "Yes"},
    {"unknown preferred, no locale", "xx", "", "", "en-US", "Yes"},
    {"unknown preferred and locale", "xx-YY", "ja-JP", "ja", "en-US", "Yes"},
    {"unknown locale: ISO not consulted", "", "es-MX", "fr", "en-US", "Yes"},
    {"broken preferred table: next candidate", "nl", "fr-FR", "fr", "fr", "Oui"},
    {"broken preferred table, nothing else", "nl-NL", "", "", "en-US", "Yes"},
    {"empty preferred table", "sv", "", "", "en-US", "Yes"},
    {"English locale", "", "en-AU", "en", "en-US", "Yes"},
};

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {
protected:
    // The preference is process-wide and outlives the manager, so it would otherwise carry over
    // into later tests.
    void TearDown() override { SetPreferredLanguage(""); }
};

TEST_P(ChoiceTest, SettlesOnTheFirstLanguageThatLoads) {
    const ChoiceCase& c = GetParam();
    SetPreferredLanguage(c.preferred);
    // The constructor makes the choice and writes the settled name back, so the preference must be
    // set before this line and read after it.
    CLocalizedStringManager manager(langtest::Sources(c.localeName, c.iso639Name));
    EXPECT_EQ(c.settled, GetPreferredLanguage());
    EXPECT_EQ(c.yes, manager.GetString("Yes", "button"));
}

INSTANTIATE_TEST_SUITE_P(Candidates, ChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) {
                             // Test names may hold only letters, digits and underscores: "en-US:
                             // x" would become "en_US__x". The cast to unsigned char is needed
                             // because isalnum is undefined for negative values.
                             std::string name;
                             for (const char* p = info.param.why; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// ---- The user's locale from the environment

TEST(UserLocale, PosixValuesBecomeLanguageTags) {
    // The encoding after the dot and the modifier after the at sign are dropped, and the
    // underscore becomes a hyphen: "de_AT.UTF-8@euro" gives "de-AT". "C" and "POSIX" name no
    // language and give an empty tag, with or without an encoding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de_DE.UTF-8", "de-DE"}, {"pt_BR", "pt-BR"},     {"fr", "fr"},
        {"sr_RS@latin", "sr-RS"}, {"de_AT.UTF-8@euro", "de-AT"},
        {"C", ""},                {"C.UTF-8", ""},        {"POSIX", ""}, {"", ""},
    };
    for (const auto& [value, tag] : cases) EXPECT_EQ(tag, LocaleNameFromPosix(value)) << value;
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment : public ::testing::Test {
protected:
    // The order is shared: saved[i] belongs to kVariables[i], and Set fills its values in the same
    // sequence.
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    void SetUp() override {
        for (const char* v : kVariables) {
            const char* value = std::getenv(v);
            // The text is copied because later setenv calls may invalidate getenv's pointer. An
            // empty optional marks a variable that was not set, which differs from one set to an
            // empty string.
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i]) setenv(kVariables[i], saved[i]->c_str(), 1);
            else unsetenv(kVariables[i]);
        }
        SetPreferredLanguage("");
    }
    // A null argument removes the variable, while "" sets it to an empty value.
    void Set(const char* all, const char* messages, const char* lang) {
        const char* values[] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) setenv(kVariables[i], values[i], 1);
            else unsetenv(kVariables[i]);
        }
    }
    std::vector<std::optional<std::string>> saved;
};

TEST_F(LocaleEnvironment, FirstNonEmptyVariableDecides) {
    Set(nullptr, nullptr, "de_DE.UTF-8");
    EXPECT_EQ("de-DE", UserLocaleName());
    EXPECT_EQ("de", UserIso639Name());
    // LC_ALL is set but empty, so it is passed over and LC_MESSAGES decides before LANG.
    Set("", "fr_FR.UTF-8", "de_DE.UTF-8");
    EXPECT_EQ("fr-FR", UserLocaleName());
    Set("C", "fr_FR.UTF-8", "de_DE.UTF-8");  // LC_ALL=C overrides all: no language
    EXPECT_EQ("", UserLocaleName());
    EXPECT_EQ("", UserIso639Name());
    Set(nullptr, nullptr, nullptr);
    EXPECT_EQ("", UserLocaleName());
}

TEST_F(LocaleEnvironment, GermanDesktopWithoutPreferenceLoadsTheShippedGermanTable) {
    Set(nullptr, nullptr, "de_DE.UTF-8");
    SetPreferredLanguage("");
    // Without arguments the manager uses the real environment and the embedded tables:
    // "de_DE.UTF-8" becomes "de-DE", whose language part selects the German table.
    CLocalizedStringManager manager;
    EXPECT_EQ("de", GetPreferredLanguage());
    EXPECT_EQ("ASSERT fehlgeschlagen", manager.GetString("ASSERT Failed", ""));
}

TEST_F(LocaleEnvironment, CommandLineLanguageWinsOverTheDesktop) {
    Set(nullptr, nullptr, "de_DE.UTF-8");
    SetPreferredLanguage("en");
    CLocalizedStringManager manager;
    EXPECT_EQ("en-US", GetPreferredLanguage());
    // The source text is the English text, so it comes back unchanged. Had the desktop's locale
    // won, this would be the German caption.
    EXPECT_EQ("ASSERT Failed", manager.GetString("ASSERT Failed", ""));
}

}  // namespace
