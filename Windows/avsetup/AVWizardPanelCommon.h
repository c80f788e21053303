#pragma once
// What the set-up wizard's pages share: their style sheet and theme, the device and camera
// lists' popups, the contact line's address, the run's link flag and the millisecond clock.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "UIAbstraction/zumiUIAVSetup.h"

class QComboBox;
class QWidget;

QString AVWizardTheme();
// The pages' own sheet: transparent backgrounds, the green push buttons, the themed left
// panel's blue ones and the device lists.
QString AVWizardPageStyleSheet();
// The theme on every push button below `page` and on the two panels, each re-polished.
void AVWizardApplyTheme(QWidget* page, QWidget* left, QWidget* right);
// A list view popup, "Initializing..." and disabled until the page fills it.
void AVWizardPrepareList(QComboBox* list);
// "Please contact <address>." as the pages show it (the summary has its own sentence).
QString AVWizardContactText();
std::string AVWizardSupportAddress();
// The run was started from a sign-in link: the pages never show their contact lines.
bool AVWizardStartedFromLink();

// Fills an audio page's device list from the audio service without changing the device:
// "Default Device: [name]" (or "(none)"), then every device; the row of the stored choice.
void AVWizardFillDeviceList(QComboBox* list, const zumiUI::AVSetupDeviceList& devices, const std::string& storedChoice);

// Milliseconds of a clock that may wrap: only differences are used. Tests set their own.
uint32_t AVWizardNowMs();
void AVWizardSetClockForTesting(std::function<uint32_t()> clock);
