#pragma once
// One opened visit of the clinic dashboard: the patient's name and room above the visit's page
// of the clinic web site, signed in with the platform's API token. Every visit page drives one
// tab of the dashboard's shared embedded browser; without the browser there is no web content.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Windows/clinic/ClinicVisitListModel.h"

class QLabel;
class QPushButton;
class QToolButton;
class ClinicDashboardWidget;
class ZumiWebView;
class ClinicVisitDetailsOnNavigationComplete;

// The visit's page on the platform's web site, signed in with the token: empty when the
// account's domain is no host name. The visit id and the token are query values and are
// percent-encoded; the address holds the token and is never logged.
std::string BuildVisitPageUrl(const Clinic::Visit& visit, const std::string& token);

// The origins of the pages of the visits the dashboard knows, as BuildVisitPageUrl makes them:
// the pages that may read the device data hub's vitals.
std::vector<std::string> ClinicVisitPageOrigins();

// A themed question or notice over the context's window, built on a later turn of the event
// loop (never when the context is gone by then); the callback runs only when the accept
// button is clicked. An empty cancel text means "Cancel"; only a question has a cancel button.
void ShowClinicMessageBox(QWidget* context, const std::string& title, const std::string& text,
                          const std::string& acceptText, std::function<void()> onAccept, bool question,
                          const std::string& cancelText = std::string());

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
    // Why the page area stays empty, when its page cannot be loaded.
    QLabel* labPageNotice = nullptr;
    QWidget* topSection = nullptr;
    QWidget* titleSection = nullptr;
    QWidget* visitButtonGroup = nullptr;
    QPushButton* btnCall = nullptr;
    QPushButton* btnChat = nullptr;
    QToolButton* btnVisitChat = nullptr;
    QPushButton* btnVisitChatDropDown = nullptr;
    QPushButton* btnCheckout = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void p_OnBtnCall();
    void p_OnBtnChat();
    void p_OnBtnVisitChat();
    void p_OnBtnVisitChatDropDown();
    void p_OnBtnCheckout();

private:
    void p_LoadVisitPage();
    void p_Navigate(const std::string& url);
    void p_CallOrJoinMeeting();
    void p_AcknowledgeStep();
    void p_DirectMessage();
    void p_UpdateTopSectionLayout();
    void p_ApplyTheme();
    // Runs the step on the UI thread later, only while the page of that token still exists.
    static void p_OnUiThread(std::weak_ptr<int> alive, ClinicVisitDetailsWidget* page,
                             std::function<void(ClinicVisitDetailsWidget*)> step);

    clinicVisitPtr_t visit_;
    ClinicDashboardWidget* dashboard_;
    std::weak_ptr<ZumiWebView> webView_;
    std::shared_ptr<ClinicVisitDetailsOnNavigationComplete> navigationCallback_;
    int reloadCount_ = 0;
    int webTabId_ = 0;
    int retryCount_ = 0;
    bool retryPending_ = false;
    int loads_ = 0;
    // Worker tasks hold it weakly: a task whose page is gone does nothing on the UI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool menuOpen_ = false;
};
