/*
 * Defines the two events, the shared update state and the lock flag.
 */
#include "UIAbstraction/zumiUIStatics.h"

zplat::ManualResetEvent WebApiStartupEvent;
zplat::ManualResetEvent WelcomeFinishedEvent;
const std::shared_ptr<zumiUI::UpdateUI> UpdateUIInstance = std::make_shared<zumiUI::UpdateUI>();
std::atomic<bool> gAppLocked{false};
