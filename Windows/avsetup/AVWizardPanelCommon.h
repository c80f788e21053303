#pragma once
// What the set-up wizard's pages share: their style sheet and theme, the device and camera
// lists' popups, the contact line's address, the run's link flag and the millisecond clock.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UIAbstraction/zumiUIAVSetup.h"

class QComboBox;
class QLayout;
class QVBoxLayout;
class QWidget;

// A form child with its object name, added to the layout when one is given.
template <class W>
W* AVWizardChild(QWidget* parent, QLayout* layout, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(name);
    if (layout) layout->addWidget(w);
    return w;
}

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

// The two panels every device page has, side by side with a vertical line between them: the
// left one for the questions, the right one (filled from its bottom) for picture and list.
struct AVWizardPanels {
    QWidget* left = nullptr;
    QVBoxLayout* leftColumn = nullptr;
    QWidget* right = nullptr;
    QVBoxLayout* rightColumn = nullptr;
};
AVWizardPanels AVWizardBuildPage(QWidget* page, const char* name, int width, int height, const char* lineName);

// An audio page's subscriptions to the audio service: `initialized` for the engine's start,
// `changed` for the device events listed. True when the service exists and took them; the
// page's destructor then calls AVWizardUnsubscribe.
bool AVWizardSubscribe(const void* page, const std::vector<int>& deviceEvents, std::function<void()> initialized,
                       std::function<void()> changed);
void AVWizardUnsubscribe(const void* page);

// Fills an audio page's device list from the audio service without changing the device:
// "Default Device: [name]" (or "(none)"), then every device; the row of the stored choice.
void AVWizardFillDeviceList(QComboBox* list, const zumiUI::AVSetupDeviceList& devices, const std::string& storedChoice);

// Milliseconds of a clock that may wrap: only differences are used. Tests set their own.
uint32_t AVWizardNowMs();
void AVWizardSetClockForTesting(std::function<uint32_t()> clock);
