/*
 * Fills three hook tables: start-up hooks are assigned in place, while the tray and main window
 * tables are copied, changed and stored back, so entries already set there are kept.
 */
#include "Windows/main/MainWindowRegistration.h"

#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/MoreOptionsMenu.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiSystemTray.h"

void RegisterMainWindow() {
    ZumiHooks().startUI = StartUIServices;
    ZumiHooks().closeMainWindow = CloseMainWindow;
    TrayCollaborators tray = TrayCollaborators::Get();
    tray.setLocalPresence = ChooseOwnStatus;
    TrayCollaborators::Set(tray);
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.localPresence = [] { return static_cast<int>(OwnStatus()); };
    mainWindow.openMyVideo = [] { GuiRestoreLocalVideoWindowForceForeground(); };
    MainWindowCollaborators::Set(mainWindow);
    // Kept after the Set above: it updates the same table itself, and that Set would overwrite its
    // entry.
    RegisterMoreOptionsMenu();
}
