#pragma once
// The clinic page of the main window: the waiting rooms of every clinic platform the user is
// signed in to, with a search over the patients' names, fetched in the background one fetch at
// a time and refreshed on each platform's own period (shorter while the page is on screen).
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/clinic/ClinicVisitListModel.h"
#include "Windows/main/MainWindowCollaborators.h"

class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class CClinicWaitingRoomSortFilterModel;
class ClinicVisitListView;
class ClinicVisitDetailsWidget;
class ZumiWebView;

class ClinicDashboardWidget : public QWidget, public IClinicPage {
    Q_OBJECT
public:
    explicit ClinicDashboardWidget(QWidget* parent);
    ~ClinicDashboardWidget() override;

    void SetTexts();
    void UpdateEnabledState();
    void SelectVisitByZumiId(const std::string& zumiid);
    void StartRefreshTimers();
    void StopRefreshTimers();
    void AcknowledgeAllVisits();
    // The waiting patients' presence follows the address book's status changes.
    void SetAddressbookModelObserver(addressbookModelObserverPtr_t observer);
    // A visit page acted on its visit: that visit and its patient's waiting-room messages count
    // as seen.
    void AcknowledgeVisit(const std::string& platformIdentifier, const std::string& visitId, const std::string& zumiid);
    // A failure of the clinic platform met by a visit page, in a box over the dashboard.
    void ShowClinicError(const std::string& title, const std::shared_ptr<Clinic::Error>& error);

    // IClinicPage
    void AttachAlertBar(QWidget* bar, QPushButton* dismiss) override;
    void AcknowledgeAlerts() override { AcknowledgeAllVisits(); }
    void DidLogin(std::shared_ptr<Clinic::Platform> platform) override;
    void FetchVisits(const std::string& platformName) override { emit FetchVisitsRequested(platformName); }

    CClinicVisitListModel& Model() const { return *model_; }
    CClinicWaitingRoomSortFilterModel& Proxy() const { return *proxy_; }
    ClinicVisitListView* ListView() const { return listView; }
    bool FetchInProgress() const { return fetchInProgress_; }
    // A fetch runs, waits to start or is queued.
    bool Fetching() const { return fetchInProgress_ || deferredStarts_ > 0 || !pending_.empty(); }
    const std::vector<std::string>& PendingPlatforms() const { return pending_; }
    // The opened visits' pages by (platform identifier, visit id).
    const std::map<std::pair<std::string, std::string>, ClinicVisitDetailsWidget*>& OpenTabs() const { return openTabs_; }
    const std::shared_ptr<ZumiWebView>& WebView() const { return webView_; }
    // The refresh period of a platform's timer in ms (0: none yet).
    int RefreshInterval(const std::string& platformIdentifier) const;

    // Named children of the form (object names as given).
    QSplitter* splitter = nullptr;
    QWidget* panelLeft = nullptr;
    QPushButton* btnRefresh = nullptr;
    QLabel* labWaitingRoomTitle = nullptr;
    QPushButton* btnSettings = nullptr;
    QWidget* panelVisitList = nullptr;
    QWidget* searchInputContainer = nullptr;
    QLineEdit* searchInput = nullptr;
    QWidget* errorFetchVisitListContainer = nullptr;
    QLabel* labErrorFetchVisitListMessage = nullptr;
    QWidget* containerNoPatients = nullptr;
    QLabel* labNoVisits = nullptr;
    QLabel* labNoMatchingPatient = nullptr;
    ClinicVisitListView* listView = nullptr;
    QLabel* labLoadingIndicator = nullptr;
    QWidget* panelRight = nullptr;
    QWidget* panelDetailsContainer = nullptr;
    QWidget* panelNoPatientSelected = nullptr;
    QLabel* labNoPatientSelected = nullptr;
    QWidget* tabDetailsContainer = nullptr;
    QTabWidget* tabDetails = nullptr;
    QWidget* panelDashboardDisabled = nullptr;
    QLabel* labClinicNotSupported = nullptr;

signals:
    void FetchVisitsRequested(const std::string& platformIdentifier);
    void UpdateNotificationCount();
    void MarkVisitAcknowledged(const std::string& zumiid);
    void MarkVisitUnAcknowledged(const std::string& zumiid);
    // A waiting-room message of a patient's platform, held until the next applied fetch.
    void AddWaitingRoomMessage(XMPP::MessageRecv message);
    void UpdateUnacknowledgedVisists();
    // The count the sidebar's clinic item shows, each time it is published.
    void NotificationCountPublished(int count);

public slots:
    void p_FetchVisitList(const std::string& platformIdentifier);
    void p_UpdateNotificationCount(bool force);
    void p_AddWaitingRoomMessage(XMPP::MessageRecv message);
    void p_UpdateUnacknowledgedVisits();
    void p_CheckWaitingRoomAlert(bool force);

public:
    size_t PendingWaitingRoomMessages() const { return pendingMessages_.size(); }
    // The repeating waiting-room alert's period in ms, -1 while it does not run.
    int AlertInterval() const;
    bool AlertBarShown() const { return indicator_ && indicator_->isVisibleTo(indicator_->parentWidget()); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct FetchResult {
        std::set<std::string> errors;
        std::map<std::shared_ptr<Clinic::Platform>, std::vector<std::shared_ptr<Clinic::Visit>>> visits;
        int64_t fetchTime = 0;
    };
    void BuildForm();
    void p_StartFetch(const std::string& platformIdentifier);
    void p_ApplyVisitList(const FetchResult& result);
    void p_OnSearchTextChanged(const QString& text);
    void p_UpdateNoMatchingPatient();
    void p_OnRowsChanged();
    void p_OnSelectionChanged();
    void PublishCount(int count);
    void p_ShowVisit(const clinicVisitPtr_t& visit);
    void p_OnTabChanged(int index);
    void p_OnTabCloseRequested(int index);
    void p_CreateWebView();
    void p_NotifyWaitingRoomEntries(const std::shared_ptr<Clinic::Platform>& refreshed);
    void p_OnBtnSettings();
    void p_OnShowDashboardChanged(int state);

    std::shared_ptr<CClinicVisitListModel> model_;
    CClinicWaitingRoomSortFilterModel* proxy_ = nullptr;
    QMovie* loading_ = nullptr;
    clinicVisitPtr_t currentVisit_;
    bool fetchInProgress_ = false;
    int deferredStarts_ = 0;
    std::vector<std::string> pending_;
    std::map<std::shared_ptr<Clinic::Platform>, QTimer*> refreshTimers_;
    addressbookModelObserverPtr_t observer_;
    bool settingsMenuOpen_ = false;
    std::vector<XMPP::MessageRecv> pendingMessages_;
    QTimer* alertTimer_ = nullptr;
    QPointer<QWidget> indicator_;
    QPointer<QPushButton> acknowledgeControl_;
    std::map<std::pair<std::string, std::string>, ClinicVisitDetailsWidget*> openTabs_;
    bool webViewCreated_ = false;
    std::shared_ptr<ZumiWebView> webView_;
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};
