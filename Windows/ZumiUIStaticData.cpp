/*
 * Defines the constants, lookup tables and shared variables the UI reads by name, with the small
 * helpers that compute them. Initialisation runs top to bottom, so an initialiser here may use
 * only values defined above it: LanguageOptions needs the name table, and the discovery address
 * needs the issuer. The const values are fixed from then on, while the language names and the
 * Google sign-in variables are filled in later.
 */
#include "Windows/ZumiUIStaticData.h"

#include <algorithm>
#include <cctype>

#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/Text/zumiStringUtils.h"

// Everything here is built on the first thread while the program loads, in this order.
// Nothing here logs: the log is not set up yet then, and the Google secret never may be.

namespace {

// Runs while the program loads, so a later change of language does not alter a text made here.
QString Trans(const char* key) { return QString::fromStdString(tr(key, "")); }

// Code points above 0xFFFF become a surrogate pair: 0x1F333 gives a QString of size 2, 0x263A one
// of size 1.
QString CodePoint(char32_t cp) { return QString::fromUcs4(&cp, 1); }

std::string StaticInstallValue(const char* name, const std::string& fallback) {
    std::string value;
    return ReadClientRegistryStringSilently(name, value) ? value : fallback;
}

// code -> English name, in the order of LanguageOptions.
const std::map<std::string, const char*> kLanguageNames = {
    {"da", "Danish"},   {"de", "German"},  {"en-US", "English (US)"},         {"es", "Spanish"},
    {"fi", "Finnish"},  {"fr", "French"},  {"it", "Italian"},              {"nl", "Dutch"},
    {"no", "Norwegian"}, {"pl", "Polish"}, {"pt", "Portuguese (Portugal)"}, {"pt-BR", "Portuguese (Brazil)"},
    {"sv", "Swedish"},
};

// options[code] inserts an empty string, so every code is present before it has a name. std::map
// sorts by code, which puts "en-US" between "de" and "es".
std::map<std::string, std::string> EmptyLanguageOptions() {
    std::map<std::string, std::string> options;
    for (const auto& [code, name] : kLanguageNames) options[code];
    return options;
}

}  // namespace

const UID InCallRoomUID("in_call_room", "");

const QList<QPair<QString, QString>> EmojiCategoryIcons = {
    {"Smileys & Emotion", CodePoint(0x263A)},
    {"People & Body", CodePoint(0xE2AF)},  // a private-use code point, not an emoji
    {"Animals & Nature", CodePoint(0x1F333)},
    {"Food & Drink", CodePoint(0x1F34E)},
    {"Activities", CodePoint(0x26BD)},
    {"Travel & Places", CodePoint(0x2708)},
    {"Objects", CodePoint(0x1F527)},
    {"Symbols", CodePoint(0x262F)},
};

// The keys have to match those of EmojiCategoryIcons exactly. QMap sorts by key, so the tab order
// can come only from the list above.
const QMap<QString, QString> EmojiCategoryTitles = {
    {"Smileys & Emotion", Trans("Smileys & Emotion")}, {"People & Body", Trans("People & Body")},
    {"Animals & Nature", Trans("Animals & Nature")},   {"Food & Drink", Trans("Food & Drink")},
    {"Activities", Trans("Activities")},               {"Travel & Places", Trans("Travel & Places")},
    {"Objects", Trans("Objects")},                     {"Symbols", Trans("Symbols")},
};

std::map<std::string, std::string> LanguageOptions = EmptyLanguageOptions();

// Writes to the keys EmptyLanguageOptions has already put in, so a repeated call replaces the
// names and adds no entry.
void UpdateLanguageOptionNames() {
    for (const auto& [code, name] : kLanguageNames) LanguageOptions[code] = tr(name, "language option");
}

std::string GoogleIssuerFrom(const std::string& installValue) {
    std::string issuer = installValue.empty() ? std::string("https://accounts.google.com") : installValue;
    while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
    // The discovery document names where credentials go: only an https origin is trusted.
    const bool https = IsHttpsUrl(issuer) && issuer.size() > 8 && issuer.find_first_of("/?#", 8) == std::string::npos;
    return https ? issuer : std::string();
}

const std::string GoogleIssuer = GoogleIssuerFrom(StaticInstallValue("GoogleIssuer", ""));
const std::string GoogleDiscoveryUrl =
    GoogleIssuer.empty() ? std::string() : GoogleIssuer + "/.well-known/openid-configuration";
const std::string GoogleClientId = ZumiWebSignIn::GoogleClientId();
const std::string GoogleClientSecret = StaticInstallValue("GoogleClientSecret", "");
Json::Value GoogleDiscoveryDocument;
std::string GoogleSignInState;
std::string GoogleCodeVerifier;

// The notification code picks the action class by this text, so the action names have to stay
// distinct from one another.
const std::string NotificationGoToUIActionName = "goto_ui";
const std::string NotificationCallActionName = "call";
const std::string NotificationJoinMeetingActionName = "join_meeting";
const std::string NotificationSendChatActionName = "chat";
const std::string NotificationDismissActionName = "dismiss";
const std::string NotificationDesktopShareWaitCancelActionName = "desktop_share_wait";
const std::string NotificationDesktopShareResponseActionName = "desktop_share_response";
const std::string NotificationUnmuteLocalMicrophoneActionName = "unmute_local_mic";
const std::string NotificationDisableTalkWhenMuteActionName = "disable_talk_when_mute_current";
const std::string NotificationOpenFolderAndSelectActionName = "open_folder_select_file";
const std::string NotificationDeleteFileActionName = "delete_file";
const std::string NotificationUploadFileActionName = "upload_file";
const std::string NotificationActionListKey = "action_list";

std::string ToastAppUserModelIdFor(const std::string& version) {
    const std::string dotted = NormalizeVersion(version);  // always four numbers
    return "zumi.messenger.windows." + dotted.substr(dotted.rfind('.') + 1);
}

const std::string ToastAppUserModelId = ToastAppUserModelIdFor(GetAppVersion());

const std::string TrayWindowClassName = "TrayIconClass";

const std::string VideoTitleLabelStyle =
    "QLabel{color:#FFF; font-size:10pt; font-weight:normal; padding-left:3px; padding-right:3px;}";
const std::string DefaultVideoBorderColor = "#202020";
const std::string NoCameraLabelItemText = "-";

EventSignal<bool> PtzControlKeySignal;
EventSignal<> PtzEscapeKeySignal;
