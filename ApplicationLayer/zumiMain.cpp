// Entry point of the client: what the program is made of. Each area registers its hooks
// through one function of its own; start-up, the session loop and shutdown (ZumiMain) then
// reach the areas only through those hooks.
#include "ApplicationLayer/AddressBook/AddressBookRegistration.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Operations/xmppRegistration.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"
#include "MediaService/Audio/zumiAudioRegistration.h"
#include "Network/WebRTC/ZumiWebRTCRegistration.h"
#include "Windows/Chat/ChatsRegistration.h"
#include "Windows/address_book/ContactsRegistration.h"
#include "Windows/login/Welcome/WelcomeRegistration.h"
#include "Windows/main/MainWindowRegistration.h"
#ifdef ZUMI_TEST_HOOKS
#include "zumi-hooks/ZumiTestHooks.h"
#endif

namespace {
// The engine's options from the command line, read when the engine starts (after parsing).
ZumiWebrtcStartupOptions WebrtcOptionsFromCommandLine() {
    const ZumiCommandLineOptions& given = ZumiCommandLine();
    ZumiWebrtcStartupOptions options;
    options.simulateReceiveLoss = given.simulateReceiveLoss;
    options.simulateReceiveBandwidth = given.simulateReceiveBandwidth;
    options.sdpVerbose = given.sdpVerbose;
    return options;
}
}  // namespace

int main(int argc, char** argv) {
    XMPP::RegisterXmpp();
    RegisterWebRTC(WebrtcOptionsFromCommandLine);
    RegisterAudioService();
    RegisterMainWindow();
    RegisterWelcomeWindow();
    RegisterDatabaseSignOut();
    RegisterMessageArchive();
    RegisterAddressBook();
    RegisterChatsPage();
    RegisterContactsPage();
#ifdef ZUMI_TEST_HOOKS
    // Last: it wraps what the areas registered. Its scripted action ends before main returns.
    const ZumiTestHooks testHooks;
#endif
    return ZumiMain(argc, argv);
}
