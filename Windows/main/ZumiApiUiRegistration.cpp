#include "Windows/main/ZumiApiUiRegistration.h"

#include <string>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiSystemTray.h"

namespace {

void Notify(const std::string& name, const std::string& detail) {
    if (const auto notify = ZumiApiServices::Get().notify) notify(name, detail);
}

// The reduced mode of "-no_launch_addressbook": the same runtime flags.
void EnterReducedMode() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    rs.noLaunchAddressBook = true;
    rs.addressBookEditable = false;
    rs.callButtonVisible = false;
    rs.chatEnabled = false;
    rs.disableAccountOperations = true;
    rs.callButtonHidden = true;
}

}  // namespace

void RegisterTcpApiUi() {
    ZumiApiServices services = ZumiApiServices::Get();
    services.welcomeRunning = [] { return WelcomeStateMachine::Instance() != nullptr; };
    services.readyForLogin = [] {
        const auto machine = WelcomeStateMachine::Instance();
        return machine && machine->readyForLogin.load();
    };
    services.startLogin = [](const std::string& user, const std::string& password, bool staySignedIn) {
        EventDataStartConnecting data;
        data.username = user;
        data.password = password;
        data.staySignedIn = staySignedIn;
        DispatchWelcomeEvent(WelcomeEvent::StartLogin, &data);
    };
    services.restoreWelcome = [] { DispatchWelcomeEvent(WelcomeEvent::RestoreWindow); };
    services.showMainWindow = [](bool noAddressBook) {
        if (noAddressBook) {
            EnterReducedMode();
            return;
        }
        ShowMainWindow(true);
    };
    services.setStatus = [](int code) {
        if (const auto tray = ZumiSystemTray::Instance()) tray->SetStatus(code);
    };
    ZumiApiServices::Set(std::move(services));

    WelcomeCollaborators welcome = WelcomeCollaborators::Get();
    welcome.apiHasConnectedClient = [] {
        const auto hasClient = ZumiApiServices::Get().hasClient;
        return hasClient && hasClient();
    };
    welcome.apiNotifyReadyForLogin = [] {
        zumiLog("Welcome: local TCP API ready notice to the local program", 2);
        Notify("ready for login", "");
    };
    welcome.apiNotifyLoginFailed = [](const std::string& reason) { Notify("login failed", reason); };
    WelcomeCollaborators::Set(std::move(welcome));

    TrayCollaborators tray = TrayCollaborators::Get();
    tray.notifyApiStatusChange = [](int status) { Notify("local status change", std::to_string(status)); };
    TrayCollaborators::Set(std::move(tray));
}
