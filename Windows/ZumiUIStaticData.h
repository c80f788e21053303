#pragma once
// Constants, vocabulary tables and process-wide objects of the UI. All are built while the
// program loads, before any service or window exists, and are read by name. The objects
// the core shares with the UI (start-up events, update prompt) are in
// UIAbstraction/zumiUIStatics.h.
#include <json/value.h>

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <map>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/Events/EventSignal.h"

// The chat of the current call ("in_call_room", no server).
extern const UID InCallRoomUID;

// Emoji picker: one tab per (category key, tab label), in tab order. The emoji themselves
// come from ":/json/emoji.json".
extern const QList<QPair<QString, QString>> EmojiCategoryIcons;
// Category key -> page title (the key through tr at load, so the English name).
extern const QMap<QString, QString> EmojiCategoryTitles;

// Welcome window languages: code -> display name, every name empty until
// UpdateLanguageOptionNames. Its menu shows ":/images/images/LanguageIcons/<code>.svg".
extern std::map<std::string, std::string> LanguageOptions;
// Sets every display name to its English name through tr (comment "language option").
// Qt thread only, like every reader of LanguageOptions.
void UpdateLanguageOptionNames();

// Google sign-in. The issuer, client id and secret are settings (install values
// "GoogleIssuer", "GoogleClientId" and "GoogleClientSecret"), never built in: the id and the
// secret are empty without them, and the sign-in then refuses with a log line. The id is
// the one ZumiWebSignIn sends, read through ZumiWebSignIn::GoogleClientId.
extern const std::string GoogleIssuer;  // https origin, no trailing "/"; empty when refused
extern const std::string GoogleDiscoveryUrl;
extern const std::string GoogleClientId;
extern const std::string GoogleClientSecret;  // never logged
// Rewritten by each start of a Google sign-in (Qt thread only).
extern Json::Value GoogleDiscoveryDocument;
extern std::string GoogleSignInState;
extern std::string GoogleCodeVerifier;
// The issuer an install value names: the default for none, trailing "/" dropped, empty
// for anything that is not an https origin.
std::string GoogleIssuerFrom(const std::string& installValue);

// Names of the desktop notifications' action classes: the "action" value in the JSON of an
// action, from which the notification code makes the action object.
extern const std::string NotificationGoToUIActionName;                     // "goto_ui"
extern const std::string NotificationCallActionName;                       // "call"
extern const std::string NotificationJoinMeetingActionName;                // "join_meeting"
extern const std::string NotificationSendChatActionName;                   // "chat"
extern const std::string NotificationDismissActionName;                    // "dismiss"
extern const std::string NotificationDesktopShareWaitCancelActionName;     // "desktop_share_wait"
extern const std::string NotificationDesktopShareResponseActionName;       // "desktop_share_response"
extern const std::string NotificationUnmuteLocalMicrophoneActionName;      // "unmute_local_mic"
extern const std::string NotificationDisableTalkWhenMuteActionName;        // "disable_talk_when_mute_current"
extern const std::string NotificationOpenFolderAndSelectActionName;        // "open_folder_select_file"
extern const std::string NotificationDeleteFileActionName;                 // "delete_file"
extern const std::string NotificationUploadFileActionName;                 // "upload_file"
// Key of a notification argument's list of actions.
extern const std::string NotificationActionListKey;  // "action_list"

// The application identity of every desktop notification: "zumi.messenger.windows." and the
// build number (the fourth version field) of this program.
extern const std::string ToastAppUserModelId;
// The same for a given version text; 0 as the number when the text holds none.
std::string ToastAppUserModelIdFor(const std::string& version);

// Tray icon window class. The shell's "TaskbarCreated" broadcast has no counterpart on this
// desktop, so there is nothing to register: the id is a fixed one from the registered range.
extern const std::string TrayWindowClassName;  // "TrayIconClass"
constexpr unsigned int TaskbarCreatedMessage = 0xC000;

// Video windows and settings.
extern const std::string VideoTitleLabelStyle;
extern const std::string DefaultVideoBorderColor;  // "#202020"
extern const std::string NoCameraLabelItemText;    // "-"

// The whole screen where a window id is expected; no window has id 0.
constexpr int DesktopWindow = 0;

// Pan/tilt/zoom control keys: Control down (true) and up (false); Escape released.
extern EventSignal<bool> PtzControlKeySignal;
extern EventSignal<> PtzEscapeKeySignal;
