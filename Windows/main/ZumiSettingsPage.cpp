/*
 * Creates the settings widget under the given parent and passes on the wizard callback.
 */
#include "Windows/main/ZumiSettingsPage.h"

#include <utility>

#include "Windows/settings/settings_widget.h"

QWidget* MakeZumiSettingsPage(QWidget* parent, std::function<void()> openWizard) {
    return new SettingsWidget(parent, std::move(openWizard));
}
