/*
 * Connects the welcome window to the rest of the program by filling hooks that other code calls
 * later. Each set of hooks is copied, changed and put back, so those registered earlier survive.
 */
#include "Windows/login/Welcome/WelcomeRegistration.h"

#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeSession.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/login/Welcome/WelcomeWindowGui.h"

void RegisterWelcomeWindow() {
    WelcomeCollaborators welcome = WelcomeCollaborators::Get();
    welcome.xmppReconnect = XMPP::ReconnectNow;
    // A sign-in given up ends the calls and peer connections the network no longer carries.
    welcome.lostNetworkAccess = ZumiNetworkManager::LostNetworkAccess;
    WelcomeCollaborators::Set(welcome);
    // Makes a new factory per pass, because the machine that receives it deletes it.
    SetWelcomeWindowFactoryCreator([]() -> IWelcomeWindowFactory* { return new WelcomeWindowGuiFactory; });
    RegisterWelcomeLifecycleHooks();
    LoginCollaborators login = LoginCollaborators::Get();
    // A sign-out sender that is already registered keeps its place.
    if (!login.sendWelcomeSignOut) login.sendWelcomeSignOut = [] { DispatchWelcomeEvent(WelcomeEvent::SignedOut); };
    LoginCollaborators::Set(login);
}
