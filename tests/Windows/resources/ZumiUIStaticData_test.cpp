/*
 * Pins the static tables and derived identifiers the UI uses: language names, emoji categories,
 * the toast identity, the Google sign-in addresses and client id, and the in-call room. Functions
 * that derive a value are run over small tables of input and expected output, and the constants
 * built at load are then compared with the same rule. The language table is shared by the whole
 * process and changes on its first update, so its state before that can be seen only once.
 */
#include "Windows/ZumiUIStaticData.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Platform/Registry.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "support/TestFolders.h"

namespace {

TEST(ZumiUIStaticData, LanguageOptionsInCodeOrderNamedOnUpdate) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"da", "Danish"},     {"de", "German"},  {"en-US", "English (US)"},
        {"es", "Spanish"},    {"fi", "Finnish"}, {"fr", "French"},
        {"it", "Italian"},    {"nl", "Dutch"},   {"no", "Norwegian"},
        {"pl", "Polish"},     {"pt", "Portuguese (Portugal)"}, {"pt-BR", "Portuguese (Brazil)"},
        {"sv", "Swedish"},
    };
    // Copied before the update below, which fills in the names. The order is by code, and a code
    // comes before a longer one that starts with it: "pt", then "pt-BR".
    std::vector<std::pair<std::string, std::string>> atLoad(LanguageOptions.begin(), LanguageOptions.end());
    ASSERT_EQ(expected.size(), atLoad.size());
    // The names are the process's from its first update on: unnamed only until then (a repeat
    // of this case in the same process finds the first run's names).
    static bool updated = false;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, atLoad[i].first);
        if (!updated) EXPECT_EQ("", atLoad[i].second) << atLoad[i].first;
    }
    updated = true;
    // No string service runs here, so tr gives the English names.
    UpdateLanguageOptionNames();
    // The extra parentheses keep the commas in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(expected, (std::vector<std::pair<std::string, std::string>>(LanguageOptions.begin(), LanguageOptions.end())));
}

TEST(ZumiUIStaticData, EmojiTitlesAreTheCategoryNames) {
    EXPECT_EQ("Travel & Places", EmojiCategoryTitles.value("Travel & Places"));
    ASSERT_EQ(8, EmojiCategoryIcons.size());
    ASSERT_EQ(8, EmojiCategoryTitles.size());
    for (const auto& [key, icon] : EmojiCategoryIcons) {
        EXPECT_EQ(key, EmojiCategoryTitles.value(key));
        // Counts code points, not QChars: an emoji above U+FFFF takes two QChars but is one code
        // point. An icon with a variation selector behind it would count as two and fail.
        EXPECT_EQ(1, icon.toUcs4().size()) << key.toStdString();
    }
}

// The build number is the fourth part of the version, whether dots or commas with spaces separate
// the parts: "4, 21, 0, 77" ends in 77. With fewer than four parts, or an empty version, it is 0.
TEST(ZumiUIStaticData, ToastIdentityEndsWithTheBuildNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"4.21.0.1234", "zumi.messenger.windows.1234"},
        {"4, 21, 0, 77", "zumi.messenger.windows.77"},
        {"4.21", "zumi.messenger.windows.0"},
        {"", "zumi.messenger.windows.0"},
    };
    for (const auto& [version, id] : cases) EXPECT_EQ(id, ToastAppUserModelIdFor(version)) << version;
    EXPECT_EQ("zumi.messenger.windows." + std::to_string(GetAppBuildNumber()), ToastAppUserModelId);
}

// An empty setting selects Google's own issuer. Otherwise the value must be https with a host and
// no path: one trailing slash is dropped, the scheme matches in either case and the spelling is
// kept. Plain http, a missing scheme, a path or a missing host gives an empty issuer.
TEST(ZumiUIStaticData, GoogleIssuerIsAnHttpsOriginOrNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "https://accounts.google.com"},
        {"https://login.example.org/", "https://login.example.org"},
        {"HTTPS://Login.Example.org", "HTTPS://Login.Example.org"},
        {"http://login.example.org", ""},
        {"login.example.org", ""},
        {"https://login.example.org/path", ""},
        {"https://", ""},
    };
    for (const auto& [value, issuer] : cases) EXPECT_EQ(issuer, GoogleIssuerFrom(value)) << value;
    EXPECT_EQ("https://accounts.google.com/.well-known/openid-configuration",
              GoogleIssuerFrom("") + "/.well-known/openid-configuration");
    // A refused issuer must leave the discovery address empty too, not a bare "/.well-known/..."
    // path without a host.
    EXPECT_EQ(GoogleIssuer.empty() ? "" : GoogleIssuer + "/.well-known/openid-configuration", GoogleDiscoveryUrl);
}

// The UI's client id and the one the token sign-in sends come from one install value.
TEST(ZumiUIStaticData, GoogleClientIdIsTheInstallValue) {
    zumi_test::RegistrySandbox sandbox("zumi-google-id");
    // Read once before the value exists, so the later read also shows that the empty answer isn't
    // kept for the life of the process.
    EXPECT_EQ("", ZumiWebSignIn::GoogleClientId());
    zplat::RegValue value;
    value.type = zplat::RegType::String;
    value.text = "client-from-install";
    ASSERT_EQ(zplat::RegStatus::Ok, zplat::Registry::Write(zplat::Hive::CurrentUser, kClientRegistryKey,
                                                           "GoogleClientId", value));
    EXPECT_EQ("client-from-install", ZumiWebSignIn::GoogleClientId());
}

TEST(ZumiUIStaticData, InCallRoomIsInterned) {
    ASSERT_FALSE(InCallRoomUID.IsNull());
    // Looking the room up by its numeric id must lead back to the same UID, so code that holds
    // only the id still recognises the room.
    EXPECT_EQ(InCallRoomUID, UID::FromId(InCallRoomUID.id()));
    EXPECT_EQ("in_call_room", InCallRoomUID.account_name());
}

}  // namespace
