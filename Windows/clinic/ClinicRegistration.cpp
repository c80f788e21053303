#include "Windows/clinic/ClinicRegistration.h"

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "Windows/clinic/clinic_dashboard_widget.h"
#include "Windows/main/MainWindowCollaborators.h"

void RegisterClinicPage() {
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.clinic = [](QWidget* parent) -> QWidget* { return new ClinicDashboardWidget(parent); };
    // The sidebar offers the clinic page to accounts the parameters name clinic platforms for.
    mainWindow.clinicPlatformCount = [] { return static_cast<int>(ClinicAPI::GetPlatforms().size()); };
    MainWindowCollaborators::Set(mainWindow);
}
