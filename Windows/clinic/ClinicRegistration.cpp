#include "Windows/clinic/ClinicRegistration.h"

#include <json/value.h>

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "UIAbstraction/NotificationActions.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/clinic/clinic_dashboard_widget.h"
#include "Windows/clinic/clinic_visit_details_widget.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/ZumiMainWindow.h"
#include "datahub/ServerContext.h"

namespace {
// The main window's dashboard, when the window and its clinic page exist (Qt thread).
ClinicDashboardWidget* Dashboard() {
    ZumiMainWindow* window = ZumiMainWindow::Current();
    return window ? dynamic_cast<ClinicDashboardWidget*>(window->ClinicPage()) : nullptr;
}

constexpr char kVisitPlace[] = "clinic/visit/user/";
}  // namespace

void RegisterClinicPage() {
    // The visit pages may read the device data hub's vitals: their origin is the scheme and host
    // of their address (the account's domain; the platform's "webroot" is a path on it).
    SetDataHubOriginSource(ClinicVisitPageOrigins);

    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.clinic = [](QWidget* parent) -> QWidget* {
        auto* dashboard = new ClinicDashboardWidget(parent);
        dashboard->SetAddressbookModelObserver(GetAddressbookModelObserver());
        return dashboard;
    };
    // The sidebar offers the clinic page to accounts the parameters name clinic platforms for.
    mainWindow.clinicPlatformCount = [] { return static_cast<int>(ClinicAPI::GetPlatforms().size()); };
    MainWindowCollaborators::Set(mainWindow);

    // The XMPP events of the waiting rooms, already on the Qt thread.
    ChatClinicHooks clinic = ChatClinicHooks::Get();
    clinic.signedIn = [] { return !ClinicAPI::GetPlatforms().empty(); };
    clinic.waitingRoomMessage = [](const std::string& sender, const XMPP::MessageRecv& message) {
        ClinicDashboardWidget* dashboard = Dashboard();
        if (!dashboard || !ClinicAPI::clinicDashboardEnabled()) return;
        const auto platform = ClinicAPI::FindPlatform(sender);
        if (platform) emit dashboard->MarkVisitUnAcknowledged(sender);
        emit dashboard->AddWaitingRoomMessage(message);
        emit dashboard->FetchVisitsRequested(platform ? platform->name : std::string());
    };
    clinic.waitingRoomAcknowledged = [](const std::string& partner) {
        ClinicDashboardWidget* dashboard = Dashboard();
        if (!dashboard) return;
        emit dashboard->MarkVisitAcknowledged(partner);
        emit dashboard->UpdateNotificationCount();
    };
    clinic.connected = [] {
        ClinicDashboardWidget* dashboard = Dashboard();
        if (!dashboard) return;
        dashboard->UpdateEnabledState();
        if (ClinicAPI::GetPlatforms().empty())
            dashboard->StopRefreshTimers();
        else
            dashboard->StartRefreshTimers();
    };
    clinic.disconnected = [] {
        if (ClinicDashboardWidget* dashboard = Dashboard()) dashboard->StopRefreshTimers();
    };
    clinic.singleChatResynced = [] {
        ClinicDashboardWidget* dashboard = Dashboard();
        if (!dashboard) return;
        emit dashboard->UpdateUnacknowledgedVisists();
        emit dashboard->UpdateNotificationCount();
    };
    ChatClinicHooks::Set(std::move(clinic));

    // Only the patients of the platforms the user is signed in to reach the waiting rooms.
    XMPP::VisitorServices visitor = XMPP::VisitorServices::Get();
    visitor.clinicPatient = [](const std::string& account) {
        const auto platform = ClinicAPI::FindPlatform(account);
        return platform && platform->name != ClinicAPI::kWaitingRoomName;
    };
    XMPP::VisitorServices::Set(std::move(visitor));

    // A click on a waiting-room notification shows the patient's visit.
    NotificationActionHooks actions = NotificationActionHooks::Get();
    actions.run = [other = actions.run](const Json::Value& action, const std::string& notificationId) {
        const std::string url = action.get("url", "").asString();
        if (action.get("action", "").asString() == "goto_ui" && url.rfind(kVisitPlace, 0) == 0) {
            const std::string patient = url.substr(sizeof kVisitPlace - 1);
            if (patient.empty()) return;
            QtGUIThread::PostEvent([patient] {
                ZumiMainWindow* window = ZumiMainWindow::Current();
                if (!window) return;
                emit window->SetSelected(SidebarItemType::Clinic);
                window->show();
                window->raise();
                window->activateWindow();
                if (ClinicDashboardWidget* dashboard = Dashboard()) dashboard->SelectVisitByZumiId(patient);
            });
            return;
        }
        if (other) other(action, notificationId);
    };
    NotificationActionHooks::Set(std::move(actions));
}
