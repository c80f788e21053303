/*
 * Joins the chats page to the main window, to sign-out and to quitting by storing callbacks in the
 * hooks those parts hold. Nothing is built or cleared here; each callback does its work when its
 * owner runs it.
 */
#include "Windows/Chat/ChatsRegistration.h"

#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/ChatContentUploader.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "Windows/Chat/shared_content/ChatSharedContentFileItemWidget.h"
#include "Windows/main/MainWindowCollaborators.h"

void RegisterChatCleanupAtSignOut() {
    // The current set is fetched, changed and stored back, so callbacks registered by others
    // survive; a fresh object would drop them.
    LoginCollaborators login = LoginCollaborators::Get();
    login.clearChatPastes = ClearPastedPictures;
    login.clearSharedFiles = ClearSharedFiles;
    LoginCollaborators::Set(std::move(login));
}

void RegisterChatsPage() {
    RegisterChatEventRouting();
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.chats = [](QWidget* parent) -> QWidget* { return new ChatMain(parent); };
    MainWindowCollaborators::Set(mainWindow);
    RegisterChatCleanupAtSignOut();
    // Uploads end at the same point as downloads: their workers use curl and the TLS library too.
    ZumiHooks().stopDownloads = [] {
        CChatContentFetcher::StopInstance();
        StopChatUploads();
    };
}
