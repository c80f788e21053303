/*
 * Connects the address book to sign-in, sign-out and the XMPP session by entering its functions in
 * the hook tables of those parts. Registration starts nothing itself: the auto-accept service and
 * the idle worker begin when their hooks are called.
 */
#include "ApplicationLayer/AddressBook/AddressBookSession.h"

#include "ApplicationLayer/AddressBook/CAutoAcceptService.h"
#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "UIAbstraction/zumiUIStatus.h"

bool StartAutoAccept() {
    if (!CAutoAcceptService::Instance()) CAutoAcceptService::StartService();
    const auto service = CAutoAcceptService::Instance();
    // A service that could not be obtained counts like an empty list.
    return !service || service->ListEmpty();
}

void StopAddressBookSession() {
    // The worker stops before the reset, since a running one could change the status again
    // afterwards.
    IdleStatusWorker::Instance().Stop();
    ResetOwnStatus();
    if (const auto service = CAutoAcceptService::Instance()) service->StopService();
}

void RegisterAddressBookSession() {
    ZumiLifecycleHooks& hooks = ZumiHooks();
    hooks.startAutoAccept = StartAutoAccept;
    hooks.startIdleStatusWorker = [] { IdleStatusWorker::Instance().Start(); };

    // The table is copied, changed and set back, so entries registered by others survive.
    LoginCollaborators login = LoginCollaborators::Get();
    login.stopSessionWorkers = StopAddressBookSession;
    LoginCollaborators::Set(login);

    // The XMPP side adds applyStatus and sessionConnected (XMPP::RegisterOwnStatusLink).
    OwnStatusHooks status = OwnStatusHooks::Get();
    status.updateStatusText = zumiUI::UpdateStatusText;
    OwnStatusHooks::Set(status);

    XMPP::SessionHooks session = XMPP::SessionHooks::Get();
    session.autoAcceptListHolds = [](const std::string& name) {
        // Looked up on each call, so the answer follows the service as it comes and goes; without
        // one no name is held.
        const auto service = CAutoAcceptService::Instance();
        return service && service->IsAutoAccept(name);
    };
    XMPP::SessionHooks::Set(session);
}
