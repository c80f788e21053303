#pragma once
// What the login service asks of later subsystems (session start, local programs, the web
// API's client state and start-up gate, the welcome machine, the crash handler, the
// network manager's sign-out). Each hook is empty until its subsystem registers it; the
// login service then skips the call with a log line and never assumes it succeeded.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

struct LoginCollaborators : RegisteredHooks<LoginCollaborators> {
    std::function<void()> startSession;                                     // ZumiStartSession
    std::function<void(const std::string&, const std::string&)> notifyLocalPrograms;  // event, detail
    std::function<void(int, const std::string&)> publishClientState;        // state, detail
    std::function<void()> waitForWebStartupGate;
    std::function<void()> closeWebStartupGate;
    std::function<void()> resetWebApiSession;
    std::function<void()> resetSessionState;
    std::function<void()> sendWelcomeSignOut;                               // event 0x1000001D
    // The crash handler keeps these off any command line (restart data goes through a 0600 file).
    std::function<void(bool, const std::string&, const std::string&, const std::string&)> setRestartInfo;
    std::function<void()> networkLogout;                                    // ZumiNetworkManager::Logout
    std::function<std::string()> signedInAccountName;
    // The account's chat database: stopped at every sign-out, its files deleted when the
    // sign-out asks for the account's local data to go (never called with an empty name).
    std::function<void()> stopDatabase;
    std::function<void(const std::string&)> deleteAccountDatabase;
    // Every sign-out, once the session has ended: the session's own-status worker and
    // auto-accept list stop.
    std::function<void()> stopSessionWorkers;
    // Every sign-out signs out of the clinic platforms (their sign-outs go out later).
    std::function<void()> clinicSignOut;
    // Every sign-out empties the address book.
    std::function<void()> clearAddressBook;
    // Every sign-out removes the pictures pasted into chats (registered by the first paste).
    std::function<void()> clearChatPastes;
    // Every sign-out removes the shared files downloaded for opening (registered by the first).
    std::function<void()> clearSharedFiles;
    // Every sign-out forgets what the chat windows keep of the account (shared conversation
    // models, request notifications).
    std::function<void()> clearChatModels;
    // Every sign-out leaves the account's group chat rooms while the session still runs, and
    // later forgets what the room service kept of them.
    std::function<void()> leaveAllRooms;
    std::function<void()> resetRooms;
    // Every sign-out forgets the session's XMPP resource: the next sign-in makes its own.
    std::function<void()> resetXmppResource;

    ZUMI_SLOTS(LoginCollaborators, startSession, notifyLocalPrograms, publishClientState,
               waitForWebStartupGate, closeWebStartupGate, resetWebApiSession, resetSessionState,
               sendWelcomeSignOut, setRestartInfo, networkLogout, signedInAccountName, stopDatabase,
               deleteAccountDatabase, stopSessionWorkers, clinicSignOut, clearAddressBook, clearChatPastes,
               clearSharedFiles, clearChatModels, leaveAllRooms, resetRooms, resetXmppResource)
};
