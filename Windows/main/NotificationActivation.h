#pragma once
// Clicks that come back from the desktop's notification server in their encrypted form: a
// button's key carries its action list itself, and a click on the body is looked up in the
// store of the notifications this user's client showed (kept across restarts), so a
// notification still on the desktop works after the client that raised it has ended. A list
// of another account, or one that arrives before the sign-in, waits until its account signs in.
// What each action does is registered here too (the runner of the actions' work).
#include <cstdint>
#include <string>

#include "UIAbstraction/NotificationUI.h"

enum class NotificationActivation {
    // Not one of this client's: nothing ran and nothing is taken away.
    NotOurs,
    // Ran; the notification goes unless the list persists.
    Ran,
    // Kept for the sign-in of its account.
    Pending,
};

// The signed-in account: the list's owner decides whether it runs now.
NotificationActivation ActivateNotificationActions(const CNotificationActionList& list);
// The encrypted form, as a button's key or the stored body click carries it. `persists` tells
// whether the notification stays.
NotificationActivation ActivateEncryptedNotificationActions(const std::string& encrypted, bool* persists = nullptr);
// At each sign-in: the waiting lists of the signed-in account run, in arrival order.
void ProcessPendingActivations();
size_t PendingActivationCount();
void ClearPendingActivations();

// The store of shown notifications: the server (its bus name), the server's id of each and its
// encrypted body click. A store of another server (it restarted: its ids mean other things) is
// forgotten. Kept in the data folder's "notifications.json"; at most 200 entries.
void RememberShownNotification(const std::string& server, uint32_t serverId, const std::string& encryptedClick);
void ForgetShownNotification(uint32_t serverId);
// The stored body click of a server id ("" when none).
std::string StoredNotificationClick(const std::string& server, uint32_t serverId);
// Tests: where the store lives (empty: the data folder's).
void SetNotificationStoreForTesting(const std::string& path);

// Registers the actions' work (calls, meetings, pages, the microphone, desktop-share answers,
// folders, uploads) and the sign-in's pending runs.
void RegisterNotificationActions();
