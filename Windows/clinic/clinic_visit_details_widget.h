#pragma once
// One opened visit of the clinic dashboard: the patient's name and room above the visit's page
// of the clinic web site, signed in with the platform's API token. Every visit page drives one
// tab of the dashboard's shared embedded browser; without the browser there is no web content.
#include <QWidget>

#include <memory>
#include <string>

#include "Windows/clinic/ClinicVisitListModel.h"

class QLabel;
class ClinicDashboardWidget;
class ZumiWebView;
class ClinicVisitDetailsOnNavigationComplete;

// The visit's page on the platform's web site, signed in with the token: empty when the
// account's domain is no host name. The visit id and the token are query values and are
// percent-encoded; the address holds the token and is never logged.
std::string BuildVisitPageUrl(const Clinic::Visit& visit, const std::string& token);

class ClinicVisitDetailsWidget : public QWidget {
    Q_OBJECT
public:
    ClinicVisitDetailsWidget(ClinicDashboardWidget* dashboard, clinicVisitPtr_t visit,
                             std::shared_ptr<ZumiWebView> webView, QWidget* parent);
    ~ClinicVisitDetailsWidget() override;

    const clinicVisitPtr_t& Visit() const { return visit_; }
    int WebTabId() const { return webTabId_; }
    int ReloadCount() const { return reloadCount_; }
    int Loads() const { return loads_; }
    // A navigation of the page's tab ended at that address: a landing on the platform's sign-in
    // page reloads with a fresh token, three times in a row at most.
    void OnNavigationComplete(const std::string& address);

    QLabel* labPhoto = nullptr;
    QLabel* labPatientHeader = nullptr;
    QLabel* labMeetingDetailsSubHeader = nullptr;
    QWidget* topSection = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void p_LoadVisitPage();
    void p_Navigate(const std::string& url);

    clinicVisitPtr_t visit_;
    ClinicDashboardWidget* dashboard_;
    std::weak_ptr<ZumiWebView> webView_;
    std::shared_ptr<ClinicVisitDetailsOnNavigationComplete> navigationCallback_;
    int reloadCount_ = 0;
    int webTabId_ = 0;
    int retryCount_ = 0;
    bool retryPending_ = false;
    int loads_ = 0;
};
