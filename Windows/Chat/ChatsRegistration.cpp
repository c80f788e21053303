#include "Windows/Chat/ChatsRegistration.h"

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/ChatContentUploader.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/main/MainWindowCollaborators.h"

void RegisterChatsPage() {
    RegisterChatEventRouting();
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.chats = [](QWidget* parent) -> QWidget* { return new ChatMain(parent); };
    MainWindowCollaborators::Set(mainWindow);
    // Uploads end at the same point as downloads: their workers use curl and the TLS library too.
    ZumiHooks().stopDownloads = [] {
        CChatContentFetcher::StopInstance();
        StopChatUploads();
    };
}
