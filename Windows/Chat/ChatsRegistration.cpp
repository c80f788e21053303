#include "Windows/Chat/ChatsRegistration.h"

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/main/MainWindowCollaborators.h"

void RegisterChatsPage() {
    RegisterChatEventRouting();
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.chats = [](QWidget* parent) -> QWidget* { return new ChatMain(parent); };
    MainWindowCollaborators::Set(mainWindow);
    ZumiHooks().stopDownloads = CChatContentFetcher::StopInstance;
}
