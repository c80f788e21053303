/*
 * Keeps the clinic page: a list of waiting visits on the left, a tab for each opened visit on the
 * right, and the counts and alerts that go with them. Sign-in, timers, the refresh button and the
 * settings menu ask for lists through p_FetchVisitList; a worker fetches them and posts the result
 * to the Qt thread, where p_ApplyVisitList fills the model, sends notifications and starts the
 * next waiting request. Selection and tabs drive each other, tied together by the pair of platform
 * name and visit id. Widgets, model and counters are touched on the Qt thread only, and callbacks
 * that may come late test the shared closed_ flag first.
 */
#include "Windows/clinic/clinic_dashboard_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QWidgetAction>
#include <QMovie>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/NotificationUI.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/CheckBoxCustom.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/clinic/ClinicVisitListView.h"
#include "Windows/clinic/clinic_visit_details_widget.h"
#include "Windows/web_view_host/ZumiWebView.h"
#include "Windows/main/ZumiMainWindow.h"

using zumiqt::Q;

namespace {

// Several messages from one sender collapse into one entry. Without an archive service the set is
// empty, so p_ApplyVisitList then hands the model no unacknowledged senders.
std::set<std::string> UnacknowledgedSenders() {
    std::set<std::string> senders;
    if (auto archive = MessageArchiveService::Instance())
        for (const auto& message : archive->GetClinicUnacknowledgedMessages()) senders.insert(message.peer);
    return senders;
}

// A refresh period from the platform's record, in seconds (its low 32 bits), as timer
// milliseconds. The server's number is not trusted: none or a negative one takes the usual
// period (a zero would fetch on every pass of the event loop), and one past what the timer
// holds in milliseconds is cut to that.
int RefreshPeriodMs(int64_t seconds, int64_t usual) {
    // The low half is read as a signed number: 4294967297 becomes 1, while 4294967295 becomes -1
    // and so falls back to the usual period below.
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
    // 2147483647 / 1000 gives 2147483 seconds, so the largest result is 2147483000 ms, which still
    // fits an int.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int>::max() / 1000;
    // The product is formed in 64 bits and narrowed after the cut: 90 gives 90000, 0 with a usual
    // period of 60 gives 60000, and 3000000 gives 2147483000.
    return static_cast<int>(std::min<int64_t>(low > 0 ? low : usual, kMaxSeconds) * 1000);
}
// Used while the dashboard is shown; without a usable period from the platform it refreshes once a
// minute.
int ActivePeriodMs(const Clinic::PollingInterval& period) { return RefreshPeriodMs(period.active, 60); }
// Used while the dashboard is hidden; the fallback is five minutes.
int InactivePeriodMs(const Clinic::PollingInterval& period) { return RefreshPeriodMs(period.inactive, 300); }

// The object name is what the form's style sheet selects by. The text stands until SetTexts or,
// for the error label, p_ApplyVisitList replaces it.
QLabel* Label(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    return label;
}

QPushButton* HeaderButton(QWidget* parent, const char* name, const char* image) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(24, 24));
    button->setStyleSheet(QString("QPushButton { border: none; border-image: url(%1); }").arg(image));
    // A hidden button keeps its place in the header, so the title does not move when
    // UpdateEnabledState hides the refresh button.
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    return button;
}

}  // namespace

// BuildForm has to run first, because everything after it works on the widgets it makes. The
// signals are connected once the models are in place, and SetTexts comes last to put the localized
// texts over the form's own.
ClinicDashboardWidget::ClinicDashboardWidget(QWidget* parent) : QWidget(parent) {
    BuildForm();
    errorFetchVisitListContainer->hide();
    setAttribute(Qt::WA_DontCreateNativeAncestors);

    model_ = std::make_shared<CClinicVisitListModel>();
    // The proxy is a child of the model and is deleted with it. Members go before child widgets
    // do, which is why the destructor takes the proxy away from the view itself.
    proxy_ = new CClinicWaitingRoomSortFilterModel(model_.get());
    proxy_->setSourceModel(model_.get());
    proxy_->setDynamicSortFilter(true);
    listView->setModel(proxy_);

    loading_ = new QMovie(":/loading/images/loading/loading.gif", QByteArray(), labLoadingIndicator);
    labLoadingIndicator->setMovie(loading_);
    loading_->stop();
    labLoadingIndicator->hide();
    tabDetailsContainer->hide();
    panelNoPatientSelected->show();

    p_UpdateNoMatchingPatient();
    // The lower bound of zero keeps the second size from going negative when the widget is
    // narrower than 200.
    splitter->setSizes({200, std::max(0, width() - 200)});

    connect(searchInput, &QLineEdit::textChanged, this, &ClinicDashboardWidget::p_OnSearchTextChanged);
    connect(this, &ClinicDashboardWidget::MarkVisitAcknowledged, this,
            [this](const std::string& zumiid) { model_->SetMemberVisitsAcknowledged(zumiid); });
    connect(this, &ClinicDashboardWidget::MarkVisitUnAcknowledged, this,
            [this](const std::string& zumiid) { model_->ClearMemberVisitsAcknowledged(zumiid); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { p_FetchVisitList(std::string()); });
    connect(btnSettings, &QPushButton::clicked, this, &ClinicDashboardWidget::p_OnBtnSettings);
    // setModel gave the view a new selection model, so this connection has to come after it; made
    // earlier, it would listen to the wrong object.
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ClinicDashboardWidget::p_OnSelectionChanged);
    connect(tabDetails, &QTabWidget::currentChanged, this, &ClinicDashboardWidget::p_OnTabChanged);
    connect(tabDetails, &QTabWidget::tabCloseRequested, this, &ClinicDashboardWidget::p_OnTabCloseRequested);
    // Slots run in the order they were connected. The proxy attached itself to the model in
    // setSourceModel above, so it has already taken in the change when p_OnRowsChanged asks it for
    // the visible count.
    connect(model_.get(), &QAbstractItemModel::rowsInserted, this, &ClinicDashboardWidget::p_OnRowsChanged);
    connect(model_.get(), &QAbstractItemModel::rowsRemoved, this, &ClinicDashboardWidget::p_OnRowsChanged);
    // A signal emitted from another thread is queued with copies of its arguments, which Qt can
    // make only for types it knows. The same holds for XMPP::MessageRecv below.
    qRegisterMetaType<std::string>("std::string");
    connect(this, &ClinicDashboardWidget::FetchVisitsRequested, this, &ClinicDashboardWidget::p_FetchVisitList);
    connect(this, &ClinicDashboardWidget::UpdateNotificationCount, this, [this] { p_UpdateNotificationCount(true); });
    qRegisterMetaType<XMPP::MessageRecv>("XMPP::MessageRecv");
    connect(this, &ClinicDashboardWidget::AddWaitingRoomMessage, this, &ClinicDashboardWidget::p_AddWaitingRoomMessage);
    connect(this, &ClinicDashboardWidget::UpdateUnacknowledgedVisists, this,
            &ClinicDashboardWidget::p_UpdateUnacknowledgedVisits);
    alertTimer_ = new QTimer(this);
    // A timeout checks without force, so the repeating alert can stop itself once no live message
    // asks for it.
    connect(alertTimer_, &QTimer::timeout, this, [this] { p_CheckWaitingRoomAlert(false); });

    UpdateEnabledState();
    // In a right-to-left layout Qt mirrors a plain AlignRight to the left; AlignAbsolute keeps it
    // on the right.
    if (QApplication::isRightToLeft()) searchInput->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    const QString theme = Q(UIThemeName());
    setProperty("theme", theme);
    tabDetails->tabBar()->setProperty("theme", theme);
    // Style rules that depend on a property are not evaluated again when the property changes, so
    // the tab bar is polished anew after its theme is set.
    tabDetails->tabBar()->style()->polish(tabDetails->tabBar());
    SetTexts();
}

// The flag goes up before anything is taken down. A late callback then either finds it true or,
// once the member is gone, fails to lock its weak pointer; both make it return without touching
// the dashboard.
ClinicDashboardWidget::~ClinicDashboardWidget() {
    *closed_ = true;
    // The pages close their tabs in the shared browser before it goes.
    for (auto& [key, page] : openTabs_) delete page;
    openTabs_.clear();
    // The view goes with the children; it must not outlive its model's signals.
    listView->setModel(nullptr);
}

// Only builds the widget tree and its layouts; it connects no signals and reads no state, so the
// constructor decides what is visible first. Each widget gets a parent here, which deletes it.
void ClinicDashboardWidget::BuildForm() {
    setObjectName("ClinicDashboardWidget");
    resize(871, 374);
    setWindowTitle("Form");
    // The selectors use the object names set below, so renaming a widget also drops its rule. The
    // last rule waits for the theme property that the constructor sets.
    setStyleSheet(
        "#searchInputContainer { background-color: white; border-radius: 10px; }\n"
        "#searchInput { background: transparent; border: none; }\n"
        "#errorFetchVisitListContainer { background-color: #FDB12E; }\n"
        "#labErrorFetchVisitListMessage { color: #EEE; font-size: 10pt; }\n"
        "#containerNoPatients { border-radius: 5px; }\n"
        "#labNoMatchingPatient { padding: 9px; }\n"
        "#listView { border: none; background: transparent; }\n"
        "ClinicDashboardWidget[theme=\"darkBlue\"] QWidget { background-color: #303030; }\n");
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("splitter");
    splitter->setFrameShape(QFrame::NoFrame);
    splitter->setOpaqueResize(true);
    splitter->setHandleWidth(1);
    // Dragging the handle cannot shrink either panel to nothing.
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter);

    panelLeft = new QWidget(splitter);
    panelLeft->setObjectName("panelLeft");
    panelLeft->setMinimumWidth(300);
    auto* left = new QVBoxLayout(panelLeft);
    auto* headerWidget = new QWidget(panelLeft);
    headerWidget->setObjectName("headerWidget");
    auto* header = new QHBoxLayout(headerWidget);
    header->setContentsMargins(4, 4, 4, 4);
    btnRefresh = HeaderButton(headerWidget, "btnRefresh", ":/images/images/clinic/refresh.svg");
    labWaitingRoomTitle = Label(headerWidget, "labWaitingRoomTitle", "Clinic");
    QFont titleFont = labWaitingRoomTitle->font();
    titleFont.setPointSize(11);
    titleFont.setBold(true);
    labWaitingRoomTitle->setFont(titleFont);
    btnSettings = HeaderButton(headerWidget, "btnSettings", ":/images/images/clinic/settings.svg");
    header->addWidget(btnRefresh);
    header->addWidget(labWaitingRoomTitle, 1);
    header->addWidget(btnSettings);
    left->addWidget(headerWidget);

    panelVisitList = new QWidget(panelLeft);
    panelVisitList->setObjectName("panelVisitList");
    // With the dashboard disabled the list is hidden but keeps its space, so the header stays at
    // the top of the left panel.
    QSizePolicy keep = panelVisitList->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    panelVisitList->setSizePolicy(keep);
    auto* list = new QVBoxLayout(panelVisitList);
    list->setContentsMargins(0, 0, 0, 0);
    searchInputContainer = new QWidget(panelVisitList);
    searchInputContainer->setObjectName("searchInputContainer");
    searchInputContainer->setFixedHeight(31);
    searchInputContainer->setAttribute(Qt::WA_StyledBackground);
    auto* search = new QHBoxLayout(searchInputContainer);
    search->setContentsMargins(10, 0, 10, 0);
    auto* searchIcon = new QLabel(searchInputContainer);
    searchIcon->setObjectName("searchIcon");
    searchIcon->setMaximumSize(12, 13);
    searchIcon->setPixmap(QIcon(":/images/images/addressbook/search.svg").pixmap(12, 13));
    searchInput = new QLineEdit(searchInputContainer);
    searchInput->setObjectName("searchInput");
    searchInput->setMaxLength(200);
    searchInput->setClearButtonEnabled(true);
    searchInput->setPlaceholderText("Search...");
    search->addWidget(searchIcon);
    search->addWidget(searchInput, 1);
    list->addWidget(searchInputContainer);

    errorFetchVisitListContainer = new QWidget(panelVisitList);
    errorFetchVisitListContainer->setObjectName("errorFetchVisitListContainer");
    errorFetchVisitListContainer->setAttribute(Qt::WA_StyledBackground);
    auto* error = new QVBoxLayout(errorFetchVisitListContainer);
    labErrorFetchVisitListMessage = Label(errorFetchVisitListContainer, "labErrorFetchVisitListMessage", "error message");
    labErrorFetchVisitListMessage->setAlignment(Qt::AlignCenter);
    labErrorFetchVisitListMessage->setWordWrap(true);
    // The label shows messages that come from the platforms. As plain text, markup in them appears
    // as characters and is not interpreted.
    labErrorFetchVisitListMessage->setTextFormat(Qt::PlainText);
    error->addWidget(labErrorFetchVisitListMessage);
    list->addWidget(errorFetchVisitListContainer);

    containerNoPatients = new QWidget(panelVisitList);
    containerNoPatients->setObjectName("containerNoPatients");
    auto* none = new QVBoxLayout(containerNoPatients);
    labNoVisits = Label(containerNoPatients, "labNoVisits", "There is are no patients waiting at this time.");
    labNoVisits->setAlignment(Qt::AlignCenter);
    labNoVisits->setWordWrap(true);
    none->addWidget(labNoVisits);
    list->addWidget(containerNoPatients);
    labNoMatchingPatient = Label(panelVisitList, "labNoMatchingPatient", "No matching patient");
    labNoMatchingPatient->setAlignment(Qt::AlignCenter);
    list->addWidget(labNoMatchingPatient);

    listView = new ClinicVisitListView(panelVisitList);
    listView->setObjectName("listView");
    listView->setFrameShape(QFrame::NoFrame);
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without indentation or branch arrows, visits start at the same left edge as their platform's
    // row.
    listView->setIndentation(0);
    listView->setRootIsDecorated(false);
    listView->setHeaderHidden(true);
    list->addWidget(listView, 1);
    labLoadingIndicator = new QLabel(panelVisitList);
    labLoadingIndicator->setObjectName("labLoadingIndicator");
    labLoadingIndicator->setAlignment(Qt::AlignCenter);
    list->addWidget(labLoadingIndicator);
    left->addWidget(panelVisitList, 1);

    panelRight = new QWidget(splitter);
    panelRight->setObjectName("panelRight");
    auto* right = new QHBoxLayout(panelRight);
    right->setContentsMargins(0, 0, 0, 0);
    panelDetailsContainer = new QWidget(panelRight);
    panelDetailsContainer->setObjectName("panelDetailsContainer");
    auto* details = new QVBoxLayout(panelDetailsContainer);
    // This panel and tabDetailsContainer take turns: the constructor shows this one, picking a
    // visit swaps them, and closing the last tab swaps them back.
    panelNoPatientSelected = new QWidget(panelDetailsContainer);
    panelNoPatientSelected->setObjectName("panelNoPatientSelected");
    auto* noPatient = new QVBoxLayout(panelNoPatientSelected);
    auto* labNoPatientSelectedImg = new QLabel(panelNoPatientSelected);
    labNoPatientSelectedImg->setObjectName("labNoPatientSelectedImg");
    labNoPatientSelectedImg->setPixmap(QPixmap(":/images/images/clinic/empty_clinic.png"));
    labNoPatientSelectedImg->setAlignment(Qt::AlignCenter);
    labNoPatientSelected = Label(panelNoPatientSelected, "labNoPatientSelected", "No patient selected");
    labNoPatientSelected->setAlignment(Qt::AlignCenter);
    noPatient->addStretch();
    noPatient->addWidget(labNoPatientSelectedImg);
    noPatient->addWidget(labNoPatientSelected);
    noPatient->addStretch();
    details->addWidget(panelNoPatientSelected);
    tabDetailsContainer = new QWidget(panelDetailsContainer);
    tabDetailsContainer->setObjectName("tabDetailsContainer");
    auto* tabs = new QVBoxLayout(tabDetailsContainer);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabDetails = new QTabWidget(tabDetailsContainer);
    tabDetails->setObjectName("tabDetails");
    tabDetails->setElideMode(Qt::ElideRight);
    // The close button only emits tabCloseRequested; p_OnTabCloseRequested does the removal.
    tabDetails->setTabsClosable(true);
    // Tabs can be dragged, so an index says nothing lasting about a visit. The tab slots therefore
    // turn the index into a page at once and look that page up in openTabs_.
    tabDetails->setMovable(true);
    tabs->addWidget(tabDetails);
    details->addWidget(tabDetailsContainer);
    right->addWidget(panelDetailsContainer, 1);

    // Shares the right-hand layout with panelDetailsContainer; UpdateEnabledState shows exactly
    // one of the two.
    panelDashboardDisabled = new QWidget(panelRight);
    panelDashboardDisabled->setObjectName("panelDashboardDisabled");
    auto* disabled = new QVBoxLayout(panelDashboardDisabled);
    auto* label = new QLabel(panelDashboardDisabled);
    label->setObjectName("label");
    label->setFixedSize(160, 160);
    label->setScaledContents(true);
    label->setPixmap(QIcon(":/images/images/clinic/clinic_disabled.svg").pixmap(160, 160));
    labClinicNotSupported = Label(panelDashboardDisabled, "labClinicNotSupported", "Clinic dashboard is disabled on this computer");
    labClinicNotSupported->setAlignment(Qt::AlignCenter);
    labClinicNotSupported->setWordWrap(true);
    disabled->addStretch();
    disabled->addWidget(label, 0, Qt::AlignCenter);
    disabled->addWidget(labClinicNotSupported);
    disabled->addStretch();
    right->addWidget(panelDashboardDisabled, 1);
}

// Sets texts and nothing else, so it may be called again. The error label is left out because its
// text comes with each failed fetch.
void ClinicDashboardWidget::SetTexts() {
    labWaitingRoomTitle->setText(Q(::tr("Clinic", "")));
    labNoVisits->setText(Q(::tr("There are no patients waiting at this time.", "no patient message")));
    labNoMatchingPatient->setText(Q(::tr("No matching patient", "no matching patient message")));
    labNoPatientSelected->setText(Q(::tr("No patient selected", "no patient selected message")));
    labClinicNotSupported->setText(Q(::tr("Clinic dashboard is disabled on this computer", "clinic dashboard disabled message")));
    searchInput->setPlaceholderText(Q(::tr("Search...", "")));
    btnRefresh->setToolTip(Q(::tr("Refresh visit list", "Refresh visit list")));
    btnSettings->setToolTip(Q(::tr("Clinic Dashboard Settings", "Clinic Dashboard Settings")));
}

// Reads the setting afresh, so it has to be called after every change to it. The settings button
// is not hidden, since its menu is the way to turn the dashboard on again.
void ClinicDashboardWidget::UpdateEnabledState() {
    const bool enabled = ClinicAPI::clinicDashboardEnabled();
    panelDashboardDisabled->setVisible(!enabled);
    panelDetailsContainer->setVisible(enabled);
    panelVisitList->setVisible(enabled);
    btnRefresh->setVisible(enabled);
}

// The bar and its button stay the property of whoever made them; this class only keeps the
// pointers. Either may be null, which is why uses of indicator_ test it first.
void ClinicDashboardWidget::AttachAlertBar(QWidget* bar, QPushButton* dismiss) {
    indicator_ = bar;
    acknowledgeControl_ = dismiss;
    if (dismiss)
        connect(dismiss, &QPushButton::clicked, this, [this] {
            // A click while the dashboard is disabled acknowledges nothing.
            if (ClinicAPI::clinicDashboardEnabled()) AcknowledgeAllVisits();
        });
}

// The fetch is only queued here and starts when control is back in the event loop, after the
// timers have been started. The fetch covers this platform alone, while StartRefreshTimers goes
// through all known platforms. A null platform is ignored.
void ClinicDashboardWidget::DidLogin(std::shared_ptr<Clinic::Platform> platform) {
    if (!platform) return;
    p_FetchVisitList(platform->name);
    // Signed in over a connected session: the platform's own refresh period starts now.
    StartRefreshTimers();
}

// --- search ---------------------------------------------------------------------------------

void ClinicDashboardWidget::p_OnSearchTextChanged(const QString& text) {
    // Trimming makes a search of blanks the same as no search. toStdString gives the UTF-8 that
    // filterText is kept in.
    proxy_->filterText = text.trimmed().toStdString();
    // The filter reads filterText row by row, so the text is stored before this call, and the rows
    // are counted only after it.
    proxy_->InvalidateFilter();
    p_UpdateNoMatchingPatient();
}

void ClinicDashboardWidget::p_UpdateNoMatchingPatient() {
    // The label speaks only when the search itself hides everything: four visits and a text that
    // matches none show it, but an empty model does not, because containerNoPatients covers that
    // case.
    labNoMatchingPatient->setVisible(!proxy_->filterText.empty() && proxy_->VisibleVisitCount() == 0 &&
                                     model_->VisitCount() != 0);
}

void ClinicDashboardWidget::p_OnRowsChanged() {
    // Removing rows can take the selected one away, so currentVisit_ is worked out again from what
    // is still selected.
    p_OnSelectionChanged();
    p_UpdateNoMatchingPatient();
}

// Brings currentVisit_ in line with the list and opens the visit's tab. A row that carries no
// visit counts as no selection. Losing the selection only resets currentVisit_; open tabs stay,
// because a search may merely have hidden the row.
void ClinicDashboardWidget::p_OnSelectionChanged() {
    const QModelIndexList selected = listView->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        currentVisit_.reset();
        return;
    }
    const auto visit = selected.first().data().value<clinicVisitPtr_t>();
    if (!visit) {
        currentVisit_.reset();
        return;
    }
    // Has to come before p_ShowVisit, whose new page is handed webView_.
    p_CreateWebView();
    panelNoPatientSelected->hide();
    tabDetailsContainer->show();
    p_ShowVisit(visit);
}

namespace {
// Identifies a visit by platform name and id rather than by pointer, so a refreshed record with a
// new address still finds its open tab. A visit without a platform gets an empty name. The inner
// visit must not be null; callers test it first.
std::pair<std::string, std::string> TabKey(const clinicVisitPtr_t& visit) {
    const Clinic::Visit& record = *visit->visit;
    return {record.platform ? record.platform->name : std::string(), record.id};
}
}  // namespace

void ClinicDashboardWidget::p_ShowVisit(const clinicVisitPtr_t& visit) {
    // p_OnRowsChanged comes here for every change of rows. Without this test each refresh would
    // bring the selected visit's tab to the front again, over another one.
    if (visit == currentVisit_) return;
    currentVisit_ = visit;
    // The tab work waits until the selection signal has returned, because opening or switching
    // tabs emits currentChanged, which in turn sets the selection. The lambda holds the visit, so
    // it stays alive even if the model drops it meanwhile.
    QTimer::singleShot(1, this, [this, visit] {
        if (!visit->visit) return;
        const auto key = TabKey(visit);
        auto found = openTabs_.find(key);
        if (found == openTabs_.end()) {
            // All pages share the one browser. webView_ is null when the browser runtime is
            // unavailable.
            auto* page = new ClinicVisitDetailsWidget(this, visit, webView_, tabDetails);
            const std::string name = visit->visit->member ? visit->visit->member->full_name : std::string();
            // The page is recorded before its tab is inserted: the first tab becomes current at
            // once, and p_OnTabChanged can match it only if it is already in the map.
            openTabs_[key] = page;
            // A tab bar reads a lone '&' as a shortcut mark: the patient's name is shown as typed.
            tabDetails->insertTab(0, page, Q(name).replace('&', "&&"));
            found = openTabs_.find(key);
        }
        // This leads to p_OnTabChanged, which selects the row of the same visit. That row is
        // normally selected already, so the exchange between list and tabs ends there.
        tabDetails->setCurrentWidget(found->second);
    });
}

void ClinicDashboardWidget::p_OnTabChanged(int index) {
    // With the last tab gone the index is -1 and the page null; no entry matches it and the
    // selection stays as it is.
    QWidget* page = tabDetails->widget(index);
    for (const auto& [key, open] : openTabs_) {
        if (open != page) continue;
        // The proxy finds only rows that pass the search. A visit that is filtered out or has left
        // the model clears the selection, while its tab stays current.
        const QModelIndex row = proxy_->FindVisit(key.first, key.second);
        if (row.isValid())
            listView->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
        else
            listView->clearSelection();
        return;
    }
}

void ClinicDashboardWidget::p_OnTabCloseRequested(int index) {
    QWidget* page = tabDetails->widget(index);
    if (!page) return;
    // The page is destroyed only when the event loop runs again, so its pointer can still be
    // compared and its tab removed below.
    page->deleteLater();
    for (auto it = openTabs_.begin(); it != openTabs_.end(); ++it) {
        if (it->second != page) continue;
        // The selection is cleared only when it belongs to the closing tab; closing a tab in the
        // background leaves the selected visit alone.
        const QModelIndexList selected = listView->selectionModel()->selectedIndexes();
        if (!selected.isEmpty())
            if (const auto visit = selected.first().data().value<clinicVisitPtr_t>(); visit && visit->visit && TabKey(visit) == it->first)
                listView->clearSelection();
        // Needed even when the row is no longer selected: were currentVisit_ left on this visit,
        // p_ShowVisit would return at its first test and picking the visit again would not reopen
        // the tab.
        if (currentVisit_ && currentVisit_->visit && TabKey(currentVisit_) == it->first) currentVisit_.reset();
        // Erased before removeTab, whose currentChanged signal makes p_OnTabChanged search the
        // map. The iterator is invalid afterwards, hence the break.
        openTabs_.erase(it);
        break;
    }
    // The tab goes now rather than with its page: the tab then current selects its own row.
    tabDetails->removeTab(index);
    if (tabDetails->count() == 0) {
        tabDetailsContainer->hide();
        panelNoPatientSelected->show();
    }
}

// Creates the browser late, at the first show or the first picked visit, and tries only once: the
// flag is set before the runtime is checked, so a missing runtime is not looked for again.
void ClinicDashboardWidget::p_CreateWebView() {
    if (webViewCreated_) return;
    webViewCreated_ = true;
    // Without Chromium's helper the visits' tabs still open; their pages show no web content.
    if (!IsWebViewRuntimeAvailable()) {
        zumiLog("ClinicDashboardWidget: no embedded browser; visit pages show no web content", 1);
        return;
    }
    // Made without a parent; adding it to the layout below hands it to tabDetailsContainer.
    auto* container = new QWidget();
    container->setObjectName("webview2Container");
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    container->setStyleSheet(
        "#webview2Container{border-bottom: 1px solid #E1E3E2; border-left: 1px solid #E1E3E2; border-right: 1px solid "
        "#E1E3E2; }");
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(1, 0, 1, 1);
    webView_ = std::make_shared<ZumiWebView>(container);
    if (QWidget* browser = webView_->Widget()) {
        browser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(browser);
    }
    tabDetailsContainer->layout()->addWidget(container);
    // The browser container expands while the tab widget does not, so spare height goes to the web
    // content. The pane loses its bottom border so that tabs and browser read as one frame.
    tabDetails->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    tabDetails->setStyleSheet(tabDetails->styleSheet() + "QTabWidget::pane{border-bottom: none;}");
}

void ClinicDashboardWidget::SelectVisitByZumiId(const std::string& zumiid) {
    // Works on the list and the model directly, so it must be called on the Qt thread.
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    const QModelIndex found = proxy_->FindVisitByZumiId(zumiid);
    // If the member has no visible visit the selection stays as it is, but the acknowledgement
    // below still follows.
    if (found.isValid()) listView->selectionModel()->select(found, QItemSelectionModel::ClearAndSelect);
    // The visits count as seen three seconds after the jump. The forced count update then lets a
    // bar that is showing disappear if nothing else is left.
    QTimer::singleShot(3000, this, [this, zumiid] {
        model_->SetMemberVisitsAcknowledged(zumiid);
        if (auto archive = MessageArchiveService::Instance()) archive->AcknowledgeClinicPriorityMessages(zumiid);
        p_UpdateNotificationCount(true);
    });
}

// --- fetching -------------------------------------------------------------------------------

void ClinicDashboardWidget::p_FetchVisitList(const std::string& id) {
    // closeEvent raises the flag too, so a closed dashboard starts no more fetches even before it
    // is destroyed.
    if (*closed_) return;
    // The waiting-room name stands for no single platform here and is turned into a full fetch,
    // which an empty id asks for.
    if (id == ClinicAPI::kWaitingRoomName) {
        p_FetchVisitList(std::string());
        return;
    }
    // The callback holds the flag weakly, so it neither keeps it alive nor needs the dashboard to
    // test it.
    std::weak_ptr<bool> closed = closed_;
    // Counts the requests that are queued but not yet started. It goes down only after the flag
    // has been tested, because that step touches the dashboard.
    ++deferredStarts_;
    QTimer::singleShot(0, this, [this, id, closed] {
        const auto flag = closed.lock();
        if (!flag || *flag) return;
        --deferredStarts_;
        p_StartFetch(id);
    });
}

void ClinicDashboardWidget::p_StartFetch(const std::string& id) {
    // While one fetch runs, requests for B, B, all and C leave just B and all in pending_: the
    // second B is a duplicate, and C is covered by the waiting full fetch.
    if (fetchInProgress_) {
        // One fetch at a time; a waiting full fetch covers every platform asked for later.
        if (std::find(pending_.begin(), pending_.end(), std::string()) == pending_.end() &&
            std::find(pending_.begin(), pending_.end(), id) == pending_.end())
            pending_.push_back(id);
        return;
    }
    // Only p_ApplyVisitList lowers this flag. A new early return in the worker that does not post
    // that call would leave later requests waiting in pending_.
    fetchInProgress_ = true;
    loading_->start();
    labLoadingIndicator->show();
    containerNoPatients->hide();
    errorFetchVisitListContainer->hide();
    std::weak_ptr<bool> closed = closed_;
    // The worker uses no member: it works on its captured copies and merely passes `this` on to
    // the call it posts.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ClinicDashboardWidget::p_FetchVisitList")
        .submit([this, id, closed] {
            FetchResult result;
            // Taken before the first request and shared by every platform in this run, so no list
            // in the result is older than its stamp.
            result.fetchTime = static_cast<int64_t>(XMPP::GetSynchronizedTimeMs());
            std::vector<std::shared_ptr<Clinic::Platform>> platforms;
            // A name that matches no platform leaves the list empty. The empty result is still
            // posted, which ends the fetch and lets the next one start.
            if (id.empty()) {
                platforms = ClinicAPI::GetPlatforms();
            } else if (auto platform = ClinicAPI::findPlatformByName(id)) {
                platforms.push_back(platform);
            }
            std::set<std::shared_ptr<Clinic::Platform>> failed;
            for (const auto& platform : platforms) {
                ClinicAPI::VisitsResult visits = ClinicAPI::fetchVisits(platform->name);
                if (visits.error) {
                    result.errors.insert(visits.error->message);
                    failed.insert(platform);
                    zumiLog((ZumiFormat("error fetching visit list code: %1% error: %2% platform:%3%") %
                             visits.error->code % visits.error->message % platform->name)
                                .str(),
                            0);
                    // A failed platform gets no entry in the result, so its rows from the last
                    // good fetch stay in the model and are not replaced by an empty list.
                    continue;
                }
                result.visits[platform] = std::move(visits.visits);
            }
            // Matters when a platform appears twice in the list: an answer stored for it is
            // dropped if its other request failed.
            for (const auto& platform : failed) result.visits.erase(platform);
            // Back on the Qt thread; the application outlives the dashboard, the flag tells
            // whether the dashboard is still there.
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) return;
            QMetaObject::invokeMethod(
                app,
                [this, closed, result = std::move(result)] {
                    // Tested on the Qt thread, where the dashboard is also closed and destroyed,
                    // so the answer still holds when the result is applied on the line after.
                    const auto flag = closed.lock();
                    if (!flag || *flag) return;
                    p_ApplyVisitList(result);
                },
                Qt::QueuedConnection);
        });
}

void ClinicDashboardWidget::p_ApplyVisitList(const FetchResult& result) {
    if (!result.errors.empty()) {
        std::string text;
        // Messages are joined one per line, with no break before the first.
        for (const auto& error : result.errors) text += (text.empty() ? "" : "\n") + error;
        labErrorFetchVisitListMessage->setText(Q(text));
        errorFetchVisitListContainer->show();
    }
    // Lowered before the next waiting request is handed on below; otherwise that request would go
    // straight back into pending_.
    fetchInProgress_ = false;
    loading_->stop();
    labLoadingIndicator->hide();
    const std::set<std::string> unacknowledged = UnacknowledgedSenders();
    for (const auto& [platform, visits] : result.visits) {
        // The model is filled first, because a notification is sent only for a patient who already
        // has a visit in it.
        model_->SetPlatformVisits(platform, visits, unacknowledged, result.fetchTime);
        p_NotifyWaitingRoomEntries(platform);
    }
    // After an error an empty list does not prove that nobody is waiting, so the error takes the
    // place of this message. isVisibleTo ignores whether the dashboard itself is on screen, where
    // isVisible would report false while it is hidden.
    containerNoPatients->setVisible(model_->VisitCount() == 0 && !errorFetchVisitListContainer->isVisibleTo(this));
    p_UpdateNotificationCount(false);
    if (!pending_.empty()) {
        const std::string next = pending_.front();
        // One waiting request is taken per finished fetch; the rest follow as each result arrives.
        pending_.erase(pending_.begin());
        p_FetchVisitList(next);
    }
}

void ClinicDashboardWidget::StartRefreshTimers() {
    for (const auto& platform : ClinicAPI::GetPlatforms()) {
        // The map is keyed by the record, not the name. A record already known keeps its timer,
        // whose countdown merely starts over.
        if (auto found = refreshTimers_.find(platform); found != refreshTimers_.end()) {
            found->second->start();
            continue;
        }
        // A platform record is replaced at each sign-in: its old timer gives way to the new.
        for (auto it = refreshTimers_.begin(); it != refreshTimers_.end();) {
            if (it->first->name == platform->name) {
                delete it->second;
                it = refreshTimers_.erase(it);
            } else {
                ++it;
            }
        }
        auto* timer = new QTimer(this);
        // Each platform must come with a polling interval; it is read here without a test.
        const auto& period = *platform->polling_interval;
        // The period depends on whether the dashboard can be seen now; showEvent and hideEvent
        // change it afterwards.
        timer->setInterval(isVisible() ? ActivePeriodMs(period) : InactivePeriodMs(period));
        refreshTimers_[platform] = timer;
        // The lambda holds the platform record, which therefore lives at least as long as the
        // timer's connection.
        connect(timer, &QTimer::timeout, this, [this, platform] { p_FetchVisitList(platform->name); });
        timer->start();
    }
}

// The timers stay in the map with their intervals, so StartRefreshTimers can set the same ones
// going again.
void ClinicDashboardWidget::StopRefreshTimers() {
    for (auto& [platform, timer] : refreshTimers_) timer->stop();
}

// Returns 0 when the platform has no timer. A real interval cannot be 0, since RefreshPeriodMs
// gives at least 1000.
int ClinicDashboardWidget::RefreshInterval(const std::string& platformIdentifier) const {
    for (const auto& [platform, timer] : refreshTimers_)
        if (platform->name == platformIdentifier) return timer->interval();
    return 0;
}

void ClinicDashboardWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    p_CreateWebView();
    // On a running timer a new interval also restarts the countdown; a stopped one stays stopped.
    // Showing the page therefore does not fetch by itself.
    for (auto& [platform, timer] : refreshTimers_)
        timer->setInterval(ActivePeriodMs(*platform->polling_interval));
}

void ClinicDashboardWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    for (auto& [platform, timer] : refreshTimers_)
        timer->setInterval(InactivePeriodMs(*platform->polling_interval));
}

// Results still on their way are dropped from here on, and nothing in this class lowers the flag
// again.
void ClinicDashboardWidget::closeEvent(QCloseEvent*) { *closed_ = true; }

// --- counts ---------------------------------------------------------------------------------

void ClinicDashboardWidget::PublishCount(int count) {
    // Without a main window only the sidebar misses the number; the signal below is emitted either
    // way.
    if (ZumiMainWindow* window = ZumiMainWindow::Current()) emit window->SetSideBarNotificationCount(SidebarItemType::Clinic, count);
    emit NotificationCountPublished(count);
}

void ClinicDashboardWidget::p_UpdateNotificationCount(bool force) {
    // Two unacknowledged visits and one message still waiting for its list make 3. A disabled
    // dashboard counts as 0.
    int count = ClinicAPI::clinicDashboardEnabled()
                    ? model_->UnacknowledgedVisitCount() + static_cast<int>(pendingMessages_.size())
                    : 0;
    // Asks whether the bar is shown within its parent, so it counts as showing even while the
    // whole page is out of sight.
    const bool wasVisible = indicator_ && indicator_->isVisibleTo(indicator_->parentWidget());
    // Without force this can raise a hidden bar but leaves a showing one alone, so a routine
    // refresh does not remove it before the user has reacted. A forced update may hide it.
    if (indicator_ && (!wasVisible || force)) {
        indicator_->setVisible(count != 0);
        // Only a bar that has just appeared sounds the alert at once.
        if (!wasVisible && count != 0) p_CheckWaitingRoomAlert(true);
    }
    const bool visible = indicator_ && indicator_->isVisibleTo(indicator_->parentWidget());
    // A bar still on display with nothing left to count publishes 1, so the sidebar keeps its mark
    // for as long as the bar is there.
    if (count == 0) count = visible ? 1 : 0;
    PublishCount(count);
}

// Clears every source of the count together: visits, archived messages and waiting messages.
// Leaving one out would bring the bar back at the next update. The alert timer is not touched; it
// stops itself at its next timeout, when it finds the bar hidden.
void ClinicDashboardWidget::AcknowledgeAllVisits() {
    model_->SetAllVisitsAcknowledged();
    if (auto archive = MessageArchiveService::Instance()) archive->AcknowledgeClinicPriorityMessages();
    pendingMessages_.clear();
    if (indicator_) indicator_->hide();
    PublishCount(0);
}

void ClinicDashboardWidget::AcknowledgeVisit(const std::string& platformIdentifier, const std::string& visitId,
                                             const std::string& zumiid) {
    // The model marks just this visit, while the archive acknowledges by sender. No count is
    // published here.
    model_->SetVisitAcknowledged(platformIdentifier, visitId);
    if (auto archive = MessageArchiveService::Instance()) archive->AcknowledgeClinicPriorityMessages(zumiid);
}

// open() returns at once, so the caller goes on while the box is up, and the box deletes itself
// when closed. A null error gives an empty text.
void ClinicDashboardWidget::ShowClinicError(const std::string& title, const std::shared_ptr<Clinic::Error>& error) {
    auto* box = new QMessageBox(this);
    box->setObjectName("clinicErrorBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(Q(title));
    box->setTextFormat(Qt::PlainText);  // the platform's message, shown as it came
    box->setText(Q(error ? error->message : std::string()));
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    box->setEscapeButton(ok);
    box->open();
}

// --- waiting-room messages and alerts -------------------------------------------------------

namespace {
// The name the platform gives the patient, for a patient the address book does not name.
std::string PatientName(const CClinicWaitingRoomSortFilterModel& proxy, const std::string& zumiid) {
    // An unknown id gives an invalid index, whose empty data turns into a null pointer, so the
    // name comes out empty.
    const auto visit = proxy.FindVisitByZumiId(zumiid).data().value<clinicVisitPtr_t>();
    return visit && visit->visit && visit->visit->member ? visit->visit->member->full_name : std::string();
}

// Uses the synchronized clock rather than the local one, since it is compared with the expiry
// times that messages carry. Fractions of a second are cut off.
int64_t NowSeconds() { return static_cast<int64_t>(XMPP::GetSynchronizedTimeMs() / 1000); }

// All waiting-room notifications share one id: a newer one replaces the older on screen.
int WaitingRoomNotificationId() {
    // Unsigned arithmetic wraps, so the same text gives the same id in every run.
    uint32_t hash = 0x811C9DC5u;
    for (const char c : std::string("waiting room")) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    // The mask keeps 28 bits, at most 268435455, so the id is never negative.
    return static_cast<int>(hash & 0x0FFFFFFFu);
}
}  // namespace

void ClinicDashboardWidget::p_AddWaitingRoomMessage(XMPP::MessageRecv message) {
    // Only queued here: the patient may not be in the model yet. The message is looked at in
    // p_NotifyWaitingRoomEntries after a list has arrived.
    pendingMessages_.push_back(std::move(message));
}

void ClinicDashboardWidget::p_NotifyWaitingRoomEntries(const std::shared_ptr<Clinic::Platform>& refreshed) {
    if (!ClinicAPI::clinicDashboardEnabled()) {
        // Messages that came while the dashboard was disabled are dropped, so enabling it later
        // does not announce them.
        pendingMessages_.clear();
        return;
    }
    std::vector<MessageArchiveService::ClinicPriorityMessage> archive;
    if (auto service = MessageArchiveService::Instance()) archive = service->GetClinicUnacknowledgedMessages();
    std::vector<XMPP::MessageRecv> messages;
    messages.swap(pendingMessages_);
    for (const XMPP::MessageRecv& message : messages) {
        const std::string sender = message.peer.IsNull() ? std::string() : message.peer.account_name();
        const auto platform = ClinicAPI::FindPlatform(sender);
        if (!platform) continue;
        const bool placeholder = platform->name == ClinicAPI::kWaitingRoomName;
        // A message from a real platform goes on only when that platform was just refreshed; one
        // under the waiting-room name goes on after any refresh.
        if (!placeholder && (!refreshed || platform->name != refreshed->name)) continue;
        int64_t remaining = 1200;
        // Without a priority 1200 seconds are assumed. Otherwise an expiry of 1000600000 ms at
        // second 1000000 leaves 600, and a message already expired gives zero or less.
        if (message.priority.present) remaining = message.priority.expiryMs / 1000 - NowSeconds();
        const std::string patient = message.sender.IsNull() ? sender : message.sender.account_name();
        // Looks the message up among the unacknowledged ones, so one acknowledged in the meantime
        // is not announced.
        const bool inArchive = std::any_of(archive.begin(), archive.end(), [&](const auto& record) {
            return record.senderMessageId == message.messageId;
        });
        const bool listed = inArchive && model_->HasMemberVisit(patient);
        // With three seconds or less to go the notification would vanish almost at once, so it is
        // not shown.
        if (remaining <= 3 || !listed) continue;
        notificationUIItemInfo_t info;
        info.headerId = WaitingRoomNotificationId();
        info.kind = 5;
        // Cut to 28800 seconds, which also keeps the value within an int: 100000 becomes 28800,
        // while 600 stays.
        info.expiration = static_cast<int>(std::min<int64_t>(remaining, 1200 * 24));
        info.duration = info.expiration;
        info.title = ::tr("Waiting Room", "waiting room notification title");
        info.text = (ZumiFormat(::tr("%1% has entered your %2%", "entered waiting room notification message")) %
                     GetUserDisplayName(sender, false, PatientName(*proxy_, sender)) %
                     (::tr("waiting room", "waiting room name") + " " + platform->title))
                        .str();
        info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("clinic/visit/user/" + sender));
        // The sound comes from p_CheckWaitingRoomAlert when the bar appears, so the notification
        // itself makes none.
        info.silent = true;
        info.showCloseButton = true;
        // The log gets the platform's name and not the patient's.
        zumiLog((ZumiFormat("ClinicDashboardWidget: waiting-room notification for a patient of %1%") % platform->name).str(), 2);
        zumiUI::AddNotificationUI(info);
    }
}

void ClinicDashboardWidget::p_UpdateUnacknowledgedVisits() {
    // Every sender with a new priority message has their visits marked unacknowledged again. The
    // count is not published here.
    if (auto archive = MessageArchiveService::Instance())
        for (const auto& record : archive->GetClinicNewPriorityMessages()) model_->ClearMemberVisitsAcknowledged(record.peer);
}

// Decides whether the waiting-room alert sounds now and when it sounds next. It is forced when the
// bar appears and unforced at each timeout, and stops the timer as soon as the bar is hidden or no
// message still calls for it.
void ClinicDashboardWidget::p_CheckWaitingRoomAlert(bool force) {
    if (!ClinicAPI::clinicDashboardEnabled()) return;
    std::vector<MessageArchiveService::ClinicPriorityMessage> records;
    if (auto archive = MessageArchiveService::Instance()) records = archive->GetClinicNewPriorityMessages();
    // A forced check is never idle; an unforced one is, until an unexpired message turns up.
    bool idle = !force;
    int64_t interval = 0;
    const int64_t now = NowSeconds();
    for (const auto& record : records) {
        if (record.expirySec <= now) continue;
        idle = false;
        // The period is the sender's: a zero or negative one asks for no repeat (as a period it
        // would sound the alert on every pass of the event loop while the message lasts).
        if (record.alertIntervalSec <= 0) continue;
        // The shortest positive period wins: 60 and 30 give 30.
        if (interval == 0 || record.alertIntervalSec < interval) interval = record.alertIntervalSec;
    }
    const bool shown = indicator_ && indicator_->isVisibleTo(indicator_->parentWidget());
    // Only messages without a period: the alert sounded when the bar showed, and does not repeat.
    if (!shown || idle || (interval == 0 && !force)) {
        alertTimer_->stop();
        return;
    }
    // A forced check without a period alerts once: the timeout that follows at once stops it.
    const int periodMs = static_cast<int>(std::min<int64_t>(interval, 24 * 3600) * 1000);
    // Starting a running timer begins its count again, so the next alert is a full period from
    // this one. The cap of one day makes 86400000 ms at most, which fits an int.
    alertTimer_->setInterval(periodMs);
    alertTimer_->start();
    zumiLog((ZumiFormat("ClinicDashboardWidget: waiting-room alert, next in %1% ms") % periodMs).str(), 2);
    zumiUI::PlayAlert(zumiUI::kAlertWaitingRoom, -1);
    // With a duration of 0, as in a forced check without a period, Qt keeps the window marked
    // until it becomes active.
    QApplication::alert(this, periodMs);
}

// Returns -1 when no alert is scheduled, which stays distinct from the 0 a one-time forced alert
// can leave for a moment.
int ClinicDashboardWidget::AlertInterval() const { return alertTimer_->isActive() ? alertTimer_->interval() : -1; }

void ClinicDashboardWidget::SetAddressbookModelObserver(addressbookModelObserverPtr_t observer) {
    // The first observer stays for good; a null or a later one is ignored, so presence changes are
    // not connected twice.
    if (!observer || observer_) return;
    observer_ = std::move(observer);
    // Queued, so the model is changed from the Qt event loop whichever thread reports the presence
    // change.
    connect(observer_.get(), &AddressbookModelObserver::OnHandleUpdateStatus, this,
            [this](const CAddressBookChangeStatus& change) { model_->SetMemberPresence(change.accountName, change.status); },
            Qt::QueuedConnection);
}

// --- settings menu --------------------------------------------------------------------------

void ClinicDashboardWidget::p_OnBtnSettings() {
    // popup() returns while the menu is still up, so this flag keeps a second click from opening
    // another. It is lowered once the menu is destroyed.
    if (settingsMenuOpen_) return;
    settingsMenuOpen_ = true;
    auto* menu = new QMenu(this);
    menu->setObjectName("clinicSettingsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    menu->setProperty("theme", property("theme"));
    auto* action = new QWidgetAction(menu);
    auto* box = new CheckBoxCustom(menu);
    box->setObjectName("chkShowDashboard");
    box->labText->setText(Q(::tr("Show Clinic Dashboard", "show clinic dashboard")));
    box->labDescription->setText(
        Q(::tr("Show patients and receive notifications from my waiting room(s) on this computer", "show dashboard")));
    // Set before the signal is connected below, so opening the menu does not count as a change by
    // the user.
    box->chkBox->setChecked(ClinicAPI::clinicDashboardEnabled());
    action->setDefaultWidget(box);
    menu->addAction(action);
    connect(box, &CheckBoxCustom::stateChanged, this, &ClinicDashboardWidget::p_OnShowDashboardChanged);
    // aboutToHide arrives while the menu is still closing and a click in it may be under way, so
    // the deletion is left to the event loop.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    // The menu is a child of the dashboard and can also die during its teardown, when the button
    // may already be gone. The guarded pointer is then null and the handler returns without
    // touching the dashboard.
    QPointer<QPushButton> button = btnSettings;
    connect(menu, &QObject::destroyed, this, [this, button] {
        if (!button) return;
        button->update();
        settingsMenuOpen_ = false;
    });
    menu->popup(btnSettings->mapToGlobal(QPoint(0, btnSettings->height())));
}

void ClinicDashboardWidget::p_OnShowDashboardChanged(int state) {
    // Stored first, because UpdateEnabledState and the test after it read the setting back.
    ClinicAPI::setClinicDashboardEnabled(state == Qt::Checked);
    UpdateEnabledState();
    if (!ClinicAPI::clinicDashboardEnabled()) {
        // The bar is hidden and zero published directly; visits already in the model stay there
        // for when the dashboard is enabled again.
        if (indicator_) indicator_->hide();
        StopRefreshTimers();
        PublishCount(0);
        return;
    }
    ZumiMainWindow* window = ZumiMainWindow::Current();
    auto* chats = window ? window->Page<ChatMain>(window->ChatsPage()) : nullptr;
    // Timers and fetch wait for a connected session. Without a window, chat page or connection
    // nothing starts here, and DidLogin does it at sign-in.
    if (chats && chats->XmppConnected()) {
        StartRefreshTimers();
        // Nothing was refreshed by timer while the dashboard was off, so every platform is fetched
        // now instead of after the first period.
        p_FetchVisitList(std::string());
    }
}
