/*
 * Builds one frameless window with a Network page and a Users page and refreshes whichever is in
 * front. Open makes the window and attaches a view to the sampler's model; each snapshot is posted
 * to the Qt thread, stored in status_ and drawn through p_OnTabChange. Single CPU and delay
 * samples come in separately, go to a bounded set of per-user histories and feed the graphs.
 * WebRTC reports are formatted on a queue and posted back. Closing raises a shared flag before
 * anything else, so that work already posted finds it and leaves the window alone.
 */
#include "Windows/settings/statistics_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/AutoPerformance/APDirectoryHooks.h"
#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "Network/WebRTC/ZumiStabilityTestService.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUISettings.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/settings/statistics_facts.h"
#include "Windows/main/ZumiShortcuts.h"

namespace {
// Not an owner: Open creates the window with WA_DeleteOnClose, so Qt deletes it. The pointer is
// cleared on OnClose, ahead of that deletion, and an empty pointer makes the next Open build a new
// window.
StatisticsWindow* gWindow = nullptr;
// Activations of the crash action in this run, across windows.
int gCrashPresses = 0;

const char kTableStyle[] =
    "QTableWidget { border: none; }\n"
    "QTableWidget::item { color: black; background: white; padding-left: 10px; padding-right: 5px;"
    " border-right: 1px solid #B2B2B2; }\n"
    "QTableWidget::item:selected { background: #E5EBF3; }\n"
    "QHeaderView::section { background: white; padding: 5px; font-size: 8pt; }";

// Gives a row a label that is not empty. The account name is used when the registry has one; a
// null user, a user without a jid and an empty account name all fall back to the number, so id 42
// reads "42".
std::string UserName(uint64_t id) {
    // Figures may name a user the registry has not met (or no longer holds): a number then,
    // never the null user's account, which reports a broken assertion.
    const UID uid = UID::FromId(id);
    if (uid.IsNull() || !uid.jid()) return std::to_string(id);
    const std::string account = uid.account_name();
    return account.empty() ? std::to_string(id) : account;
}

// A figure of the window. Plain text: the addresses, the region and the names come from servers
// and peers, and a text that looks like markup would otherwise be drawn as such.
QLabel* Value(const char* name, QWidget* parent, QLayout* layout) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // Lets the reader mark a figure with the mouse and copy it; a plain label would not allow
    // that.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return label;
}

QTextEdit* DetailText(const char* name, QWidget* parent) {
    auto* edit = new QTextEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    // The text is replaced on refresh, so an undo history would only pile up copies of old
    // reports.
    edit->setUndoRedoEnabled(false);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setStyleSheet("QTextEdit { background: transparent; padding-top: 6px; padding-left: 12px; }");
    return edit;
}

// The JSON text of one report, written again with indentation; one that does not read is
// shown as it came.
std::string Pretty(const std::string& report) {
    Json::Value value;
    std::string errors;
    if (!zplat::ParseJson(report, value, &errors)) {
        zumiLog("StatisticsWindow: a report that is not JSON is shown as it came: " + errors, 1);
        return report;
    }
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, value);
}

// A rate pair of a row, read from the local user's side: the local user's own send and
// receive; another user's the other way round; a user behind the bridge only its send.
QString StatsRates(bool local, int flow, double sent, double received) {
    // A rate is counted at the user it belongs to, so what another user sends is what this side
    // receives. With sent 500 and received 40, the local user's row reads 500 up and 40 down,
    // another user's reads 40 up and 500 down, and behind the bridge the up figure is a star
    // beside 500 down.
    if (local) return QString::asprintf("%.0f\u25B2  %.0f\u25BC", sent, received);
    if (flow == kMediaFlowJitsiVideobridge) return QString::asprintf(" * \u25B2  %.0f\u25BC", sent);
    return QString::asprintf("%.0f\u25B2  %.0f\u25BC", received, sent);
}

// Zero stands for "no figure", and the order of the list is the order of preference: {0, 1200,
// 900} gives 1200. With nothing but zeros the result is 0, which the table shows as it is.
int FirstNonZero(std::initializer_list<int> figures) {
    for (int f : figures)
        if (f != 0) return f;
    return 0;
}
}  // namespace

// The window's view of the performance model: on the model's thread it only copies each
// sample to the Qt thread, where it reaches the window while the window is open.
class StatisticsModelView final : public DesignPatterns::MVC::CView<APModel> {
public:
    // Takes the window's closed flag as well as the window, because the two end at different
    // times: a closed window still exists until Qt deletes it.
    StatisticsModelView(StatisticsWindow* window, std::weak_ptr<bool> closed) : window_(window), closed_(std::move(closed)) {
        SetChangeHandler(&StatisticsModelView::OnSystemUpdate);
    }
    void OnSystemUpdate(const APModelChangeSystemUpdate* change) {
        // The lambda carries its own copy of the snapshot, since it runs later and on another
        // thread than this handler. No widget may be touched here; p_OnStatsChange is reached on
        // the Qt thread.
        zumiUI::PostToUI([snapshot = change->snapshot, window = window_, closed = closed_] {
            const auto flag = closed.lock();
            // Three ways for the window to be gone: the flag no longer exists because the window
            // was destroyed, the flag is true because it was closed and waits for deletion, or the
            // guarded pointer is empty.
            if (!flag || *flag || !window) return;
            window->p_OnStatsChange(snapshot);
        });
    }

private:
    QPointer<StatisticsWindow> window_;
    // Weak, so that a view or a posted lambda that outlives the window does not keep the flag
    // alive; a failed lock then means the same as a raised flag.
    std::weak_ptr<bool> closed_;
};

// Works in a fixed order: widgets first, then texts, then signals, then the first fill. The
// refresh methods use the labels, the table, the graphs and the check box without testing them, so
// nothing may trigger a refresh before all of them exist.
StatisticsWindow::StatisticsWindow()
    : queue_(std::make_shared<zmt::dispatch::sequential_queue>("StatisticsWindow")), closed_(std::make_shared<bool>(false)) {
    setObjectName("StatisticsWindow");
    resize(700, 647);
    setMinimumWidth(500);
    auto* centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setStyleSheet("#centralwidget { background: #C0C0C0; border: 1px solid #B2B2B2; }");
    auto* verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(1, 1, 1, 1);
    setCentralWidget(centralwidget);

    panelTabBackground = new QWidget(centralwidget);
    panelTabBackground->setObjectName("panelTabBackground");
    auto* titleRow = new QHBoxLayout(panelTabBackground);
    labTitle = new QLabel(panelTabBackground);
    labTitle->setObjectName("labTitle");
    titleRow->addWidget(labTitle);
    titleRow->addStretch(1);
    btnMinimize = new QPushButton("_", panelTabBackground);
    btnMinimize->setObjectName("btnMinimize");
    btnMinimize->setFixedSize(24, 24);
    btnClose = new QPushButton("X", panelTabBackground);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(24, 24);
    titleRow->addWidget(btnMinimize);
    titleRow->addWidget(btnClose);
    verticalLayout->addWidget(panelTabBackground);

    tabWidget = new QTabWidget(centralwidget);
    tabWidget->setObjectName("tabWidget");
    verticalLayout->addWidget(tabWidget, 1);

    // Network.
    pageNetwork = new QWidget;
    pageNetwork->setObjectName("pageNetwork");
    auto* networkOuter = new QVBoxLayout(pageNetwork);
    auto* scrollAreaNetwork = new QScrollArea(pageNetwork);
    scrollAreaNetwork->setObjectName("scrollAreaNetwork");
    scrollAreaNetwork->setWidgetResizable(true);
    auto* contents = new QWidget;
    contents->setObjectName("pageNetworkContents");
    auto* network = new QVBoxLayout(contents);
    auto* labPublic = new QLabel(contents);
    labPublic->setObjectName("labPublic");
    network->addWidget(labPublic);
    valPublicIP = Value("valPublicIP", contents, network);
    auto* labDirectory = new QLabel(contents);
    labDirectory->setObjectName("labDirectory");
    network->addWidget(labDirectory);
    valDirectory = Value("valDirectory", contents, network);
    valXmpp = Value("valXmpp", contents, network);
    valClientIdentifier = Value("valClientIdentifier", contents, network);
    valBuild = Value("valBuild", contents, network);
    grpAddress = new QGroupBox(contents);
    grpAddress->setObjectName("grpAddress");
    auto* addresses = new QVBoxLayout(grpAddress);
    const auto addressLabel = [&](const char* name) {
        auto* label = new QLabel(grpAddress);
        label->setObjectName(name);
        addresses->addWidget(label);
        return label;
    };
    labDirectoryAddrTbl = addressLabel("labDirectoryAddrTbl");
    valDirectoryAddress = Value("valDirectoryAddress", grpAddress, addresses);
    labTURN = addressLabel("labTURN");
    valTURNAddress = Value("valTURNAddress", grpAddress, addresses);
    labXMPP = addressLabel("labXMPP");
    valXmppAddress = Value("valXmppAddress", grpAddress, addresses);
    network->addWidget(grpAddress);
    grpJitsiMeeting = new QGroupBox(contents);
    grpJitsiMeeting->setObjectName("grpJitsiMeeting");
    auto* jitsi = new QVBoxLayout(grpJitsiMeeting);
    valJitsiMeetingId = Value("valJitsiMeetingId", grpJitsiMeeting, jitsi);
    valJitsiMeetingIP = Value("valJitsiMeetingIP", grpJitsiMeeting, jitsi);
    valJitsiMeetingParticipants = Value("valJitsiMeetingParticipants", grpJitsiMeeting, jitsi);
    // These lines can grow long with the room name and the list of participants; wrapped, they do
    // not force the page to scroll sideways.
    for (QLabel* label : {valJitsiMeetingId, valJitsiMeetingIP, valJitsiMeetingParticipants}) label->setWordWrap(true);
    network->addWidget(grpJitsiMeeting);
    grpMeeting = new QGroupBox(contents);
    grpMeeting->setObjectName("grpMeeting");
    auto* meeting = new QVBoxLayout(grpMeeting);
    valMeetingStatus = Value("valMeetingStatus", grpMeeting, meeting);
    valMeetingParticipants = Value("valMeetingParticipants", grpMeeting, meeting);
    // Replaces the plain text format that Value sets, because the meeting's participants come as
    // rich-text tables. That is why StatisticsMeetingFacts must escape the names it puts there.
    valMeetingParticipants->setTextFormat(Qt::RichText);
    valMeetingParticipants->setWordWrap(true);
    network->addWidget(grpMeeting);
    network->addStretch(1);
    scrollAreaNetwork->setWidget(contents);
    networkOuter->addWidget(scrollAreaNetwork);
    tabWidget->addTab(pageNetwork, QString());

    // Users.
    pageUsers = new QWidget;
    pageUsers->setObjectName("pageUsers");
    auto* users = new QVBoxLayout(pageUsers);
    auto* widget_14 = new QWidget(pageUsers);
    auto* rates = new QHBoxLayout(widget_14);
    rates->setContentsMargins(0, 0, 0, 0);
    valSendPerSec = new QLabel(widget_14);
    valSendPerSec->setObjectName("valSendPerSec");
    valRecvPerSec = new QLabel(widget_14);
    valRecvPerSec->setObjectName("valRecvPerSec");
    rates->addWidget(valSendPerSec);
    rates->addWidget(valRecvPerSec);
    rates->addStretch(1);
    users->addWidget(widget_14);
    auto* splitter = new QSplitter(Qt::Vertical, pageUsers);
    splitter->setObjectName("splitter");
    // Keeps the reader from dragging the table, the details or the graphs down to nothing.
    splitter->setChildrenCollapsible(false);
    tableUsers = new QTableWidget(splitter);
    tableUsers->setObjectName("tableUsers");
    tableUsers->setStyleSheet(kTableStyle);
    tableUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableUsers->setAlternatingRowColors(true);
    // Several users can be chosen at once, and a click takes the whole row. Whole rows matter:
    // selectedRows, on which the details and the kept selection rest, reports a row only when all
    // its cells are selected.
    tableUsers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableUsers->setShowGrid(false);
    tableUsers->setCornerButtonEnabled(false);
    tableUsers->verticalHeader()->hide();
    tableUsers->verticalHeader()->setDefaultSectionSize(26);
    tableUsers->horizontalHeader()->setDefaultSectionSize(80);
    tableUsers->horizontalHeader()->setHighlightSections(false);
    auto* widget_17 = new QWidget(splitter);
    auto* details = new QVBoxLayout(widget_17);
    tabDetails = new QTabWidget(widget_17);
    tabDetails->setObjectName("tabDetails");
    txtUserNetworkDetails = DetailText("txtUserNetworkDetails", tabDetails);
    txtUserWebrtcNetwork = DetailText("txtUserWebrtcNetwork", tabDetails);
    tabDetails->addTab(txtUserNetworkDetails, QString());
    tabDetails->addTab(txtUserWebrtcNetwork, QString());
    details->addWidget(tabDetails);
    auto* widget_18 = new QWidget(splitter);
    auto* graphs = new QHBoxLayout(widget_18);
    auto* grpCPU = new QGroupBox(widget_18);
    grpCPU->setObjectName("grpCPU");
    auto* cpuLayout = new QVBoxLayout(grpCPU);
    cpuHistoryGraphWidget = new CPUHistoryGraphWidget(grpCPU);
    cpuHistoryGraphWidget->setMinimumSize(150, 100);
    cpuLayout->addWidget(cpuHistoryGraphWidget);
    auto* grpNetworkDelay = new QGroupBox(widget_18);
    grpNetworkDelay->setObjectName("grpNetworkDelay");
    auto* delayLayout = new QVBoxLayout(grpNetworkDelay);
    delayHistoryGraphWidget = new DelayHistoryGraphWidget(grpNetworkDelay);
    delayHistoryGraphWidget->setMinimumSize(150, 100);
    delayLayout->addWidget(delayHistoryGraphWidget);
    graphs->addWidget(grpCPU);
    graphs->addWidget(grpNetworkDelay);
    users->addWidget(splitter, 1);
    tabWidget->addTab(pageUsers, QString());

    // A child of the window itself and in no layout: it floats over the tab widget, and
    // resizeEvent puts it in place. For the same reason it needs adjustSize once its text is set,
    // as its width is part of that position.
    checkBoxAdvanced = new QCheckBox(this);
    checkBoxAdvanced->setObjectName("checkBoxAdvanceStats");

    labTitle->setText(tr("Statistics", "statistics window title"));
    setWindowTitle(labTitle->text());
    pageNetwork->setWindowTitle(tr("Network", "network tab title - statistics window"));
    pageUsers->setWindowTitle(tr("Users", "users tab title - statistics window"));
    tabWidget->setTabText(0, pageNetwork->windowTitle());
    tabWidget->setTabText(1, pageUsers->windowTitle());
    labPublic->setText(tr("public:", "public label in network tab - statistics window"));
    labDirectory->setText(tr("directory:", "directory label in network tab - statistics window"));
    grpAddress->setTitle(tr("Address Table", "address table group title in network tab - statistics window"));
    labDirectoryAddrTbl->setText(tr("directory:", "directory label in network tab - statistics window"));
    labTURN->setText(tr("TURN:", "turn label in network tab - statistics window"));
    labXMPP->setText(tr("xmpp:", "xmpp label in network tab - statistics window"));
    grpJitsiMeeting->setTitle(tr("Jitsi Meeting", "jitsi meeting group title in network tab - statistics window"));
    grpMeeting->setTitle(tr("Meeting", ""));
    tabDetails->setTabText(0, tr("Summary", "summary tab title in users tab - statistics window"));
    tabDetails->setTabText(1, tr("WebRTC", "webrtc tab title in users tab - statistics window"));
    grpCPU->setTitle(tr("CPU", "cpu group title in users tab - statistics window"));
    grpNetworkDelay->setTitle(tr("Network Delay", "network delay group title in users tab - statistics window"));
    checkBoxAdvanced->setText(tr("Show Advanced Stats", "show advanced stats checkbox text - network statistics window"));
    checkBoxAdvanced->adjustSize();
    txtUserNetworkDetails->setPlaceholderText(
        tr("Select user(s) to view more information", "placeholder text for stats window user information ui"));
    btnClose->setAccessibleName(tr("Close Network Statistics Window", "[Screen reader] Close Network Statistics Window button"));
    btnMinimize->setAccessibleName(
        tr("Minimize Network Statistics Window", "[Screen reader] Minimize Network Statistics Window"));

    tabWidget->tabBar()->setProperty("theme", QString::fromStdString(UIThemeName()));
    // A style sheet rule that depends on a property is not looked at again when the property
    // changes, so the tab bar has to be polished by hand after the theme is set.
    tabWidget->tabBar()->style()->polish(tabWidget->tabBar());
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    // Connected after the pages were added, because adding the first tab to an empty tab widget
    // already emits currentChanged, and p_OnTabChange would then have run on a window half built.
    connect(tabWidget, &QTabWidget::currentChanged, this, &StatisticsWindow::p_OnTabChange);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnMinimize, &QPushButton::clicked, this, &QWidget::showMinimized);
    // Just the details tab in front is kept up to date, so a switch has to fill the one that comes
    // forward.
    connect(tabDetails, &QTabWidget::currentChanged, this, [this] { p_OnUserTableSelectionChange(); });
    connect(checkBoxAdvanced, &QCheckBox::stateChanged, this, &StatisticsWindow::p_OnCheckBoxAdvanceStats);
    connect(tableUsers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { p_OnUserTableSelectionChange(); });

    // The actions sit in no menu. A shortcut works through the widget that holds its action, hence
    // addAction on the window; without it the key would do nothing.
    const auto action = [this](const char* name, const QKeySequence& keys, void (StatisticsWindow::*slot)()) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
    };
    action("actionToggleAdvanceStats", QKeySequence("Ctrl+S"), &StatisticsWindow::p_ToggleAdvanceStats);
    action("actionStartMeasureTCPBandwidth", QKeySequence("Ctrl+B"), &StatisticsWindow::p_StartMeasureTCPBandwidth);
    // Ending the program on purpose is for a debug run only, never a user's stray key.
    if (ZumiCommandLine().debugVerbose)
        action("actionSimulateCrash", QKeySequence("1"), &StatisticsWindow::p_SimulateCrash);
    action("actionSimulateBWExceeded", QKeySequence("Ctrl+D"), &StatisticsWindow::p_SimulateBWExceeded);

    // Network was added first and is the current page here, so this fills it once before the
    // window turns to Users.
    p_OnTabChange(tabWidget->currentIndex());
    resizeControls_ = new CQtResizeControls(this);
    // The change of page runs p_UpdateUsersPage while the table still has no columns. No sample
    // has come yet, so there is no row to fill; the columns follow, and the last call of the
    // constructor fills the page again.
    tabWidget->setCurrentWidget(pageUsers);
    tableUsers->setColumnCount(8);
    tableUsers->setHorizontalHeaderLabels({tr("User", ""), tr("Audio\nkbps", ""), tr("Video\nkbps", ""),
                                           tr("Delay\nms", ""), tr("CPU\n%", ""), tr("Est Down\nkbps", ""),
                                           tr("Est Up\nkbps", ""), tr("Network Quality", "")});
    InstallAVSetupShortcut(this);
    p_UpdateUsersPage();
}

StatisticsWindow::~StatisticsWindow() {
    *closed_ = true;
    // Repeats what closeEvent does, for a window that is destroyed without having been closed.
    p_Detach();
    // The comparison matters: after this window was closed, Open may have made another before Qt
    // deleted this one, and the pointer then belongs to the newer window.
    if (gWindow == this) gWindow = nullptr;
    queue_->stop();
}

// The cast to the interface has to come before the pointer turns into void*. The caller can only
// cast back to the type it asked for, and with several base classes the address of that base may
// differ from this. Other types get null.
void* StatisticsWindow::QueryInterface(const std::type_index& type) {
    if (type == std::type_index(typeid(IUIStatsWindow))) return static_cast<IUIStatsWindow*>(this);
    return nullptr;
}

StatisticsWindow* StatisticsWindow::Current() { return gWindow; }

// False also for a window that Open made while there was no sampler, since view_ stays empty then.
bool StatisticsWindow::Attached() const { return view_ && view_->GetModel(); }

void StatisticsWindow::p_Detach() {
    if (view_) view_->DetachModel();
}

// Keeps to one window: a second call while it is open just brings it to the front, with its
// position, selection and histories as they were. It does nothing when the window is disabled in
// the settings.
void StatisticsWindow::Open() {
    if (!zumiUI::StatisticsWindowEnabled()) return;
    if (!gWindow) {
        gWindow = new StatisticsWindow;
        gWindow->setAttribute(Qt::WA_DeleteOnClose);
        // Puts the window in the top right corner of the area the desktop leaves free: 700 wide on
        // an area of 1920 starting at 0, it begins at 1220. Without a screen it stays where the
        // system puts it.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            gWindow->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignRight | Qt::AlignTop, gWindow->size(),
                                                     screen->availableGeometry()));
        // Without the sampler the window stays unattached: samples still feed its graphs.
        if (auto sampler = APSystem::Instance()) {
            gWindow->view_ = std::make_shared<StatisticsModelView>(gWindow, gWindow->closed_);
            gWindow->view_->SetModel(sampler->GetModel());
        }
        // Runs inside closeEvent, before Qt's deferred deletion. From then on Current gives null,
        // so no more samples go to the closing window, and Open makes a new one.
        connect(gWindow, &StatisticsWindow::OnClose, gWindow, [] { gWindow = nullptr; }, Qt::DirectConnection);
        gWindow->show();
        zumiLog("StatisticsWindow: opened", 2);
    }
    gWindow->activateWindow();
    gWindow->raise();
}

// Null for a user without a history. The pointer leads into histories_, and the entry can be
// evicted by a sample for another user, so it should not be kept past the next one.
const UserStatsHistory* StatisticsWindow::HistoryOf(uint64_t user) const {
    auto it = histories_.find(user);
    return it == histories_.end() ? nullptr : &it->second.history;
}

// Finds or makes the user's history and marks it as the latest fed. When a new user meets a full
// table, one history is dropped to make room, and its user is returned in evicted so that the
// caller can take the row away; otherwise evicted is left as it came.
UserStatsHistory& StatisticsWindow::p_HistoryFor(uint64_t userId, std::optional<uint64_t>& evicted) {
    auto it = histories_.find(userId);
    if (it == histories_.end()) {
        // The history that has gone longest without a sample is dropped: with lastFed at 5, 9 and
        // 7, the one at 5 goes. The check comes before the insertion, so the count does not pass
        // kMaxHistories and the new user cannot be the one dropped.
        if (histories_.size() >= kMaxHistories) {
            auto oldest = std::min_element(histories_.begin(), histories_.end(),
                                           [](const auto& a, const auto& b) { return a.second.lastFed < b.second.lastFed; });
            // The graphs draw from a pointer to the history inside the entry. They must let go of
            // it before the erase, or the next paint would read freed memory.
            if (oldest->first == selectedUser_) {
                cpuHistoryGraphWidget->SetHistory(nullptr);
                delayHistoryGraphWidget->SetHistory(nullptr);
            }
            evicted = oldest->first;
            histories_.erase(oldest);
        }
        it = histories_.emplace(userId, Entry{}).first;
    }
    // A running count instead of a clock: each feed gets a higher number, so two entries never tie
    // within a run of samples.
    it->second.lastFed = ++feedCounter_;
    return it->second.history;
}

// Stores the sample whatever page is in front, but touches the table only while Users is shown; a
// hidden page is filled again by p_OnTabChange when the reader returns to it.
void StatisticsWindow::AddCPUSample(uint64_t userId, int32_t value) {
    std::optional<uint64_t> evicted;
    UserStatsHistory& history = p_HistoryFor(userId, evicted);
    history.AppendCpu(value);
    if (tabWidget->currentWidget() == pageUsers) p_OnUserFed(userId, evicted);
    // Tested after p_OnUserFed, which can change the selected user when a row goes. The history is
    // set again each time because the graph may hold none: the user may have been chosen before
    // the first sample, or evicted and now be back.
    if (userId == selectedUser_) {
        cpuHistoryGraphWidget->SetHistory(&history);
        cpuHistoryGraphWidget->update();
    }
}

// The same path as for CPU, but for the delay graph alone. A user whose delay comes first gets a
// history with no CPU sample, which the table shows as 0.
void StatisticsWindow::AddDelaySample(uint64_t userId, int32_t value) {
    std::optional<uint64_t> evicted;
    UserStatsHistory& history = p_HistoryFor(userId, evicted);
    history.AppendDelay(value);
    if (tabWidget->currentWidget() == pageUsers) p_OnUserFed(userId, evicted);
    if (userId == selectedUser_) {
        delayHistoryGraphWidget->SetHistory(&history);
        delayHistoryGraphWidget->update();
    }
}

// Replaces the whole snapshot, so pointers taken from the previous one through p_StatusOf end
// here. The first sample also changes where the rows come from: the sampler's users instead of the
// users with a history.
void StatisticsWindow::p_OnStatsChange(const APSystemSnapshot& status) {
    status_ = status;
    statusSeen_ = true;
    p_OnTabChange(tabWidget->currentIndex());
}

// Null means the sampler's last snapshot does not hold the user; callers then fall back to the
// figures in the histories. The result is good until the next snapshot is stored.
const APUserPerformance* StatisticsWindow::p_StatusOf(uint64_t user) const {
    const auto it = status_.users.find(UID::FromId(user));
    return it == status_.users.end() ? nullptr : &it->second;
}

// The common refresh, called for a change of tab, a new snapshot and a change of the advanced
// setting. The index is ignored and the page itself compared, so the order of the tabs does not
// matter here.
void StatisticsWindow::p_OnTabChange(int) {
    if (tabWidget->currentWidget() == pageNetwork) p_UpdateNetworkPage();
    if (tabWidget->currentWidget() == pageUsers) p_UpdateUsersPage();
}

void StatisticsWindow::p_ToggleAdvanceStats() {
    advanced_ = !advanced_;
    p_ApplyAdvanceStats();
}

void StatisticsWindow::p_OnCheckBoxAdvanceStats(int nState) {
    advanced_ = nState == Qt::Checked;
    p_ApplyAdvanceStats();
}

void StatisticsWindow::p_ApplyAdvanceStats() {
    p_OnTabChange(tabWidget->currentIndex());
    // Keeps the box in step when the change came from the shortcut. With the box off, Ctrl+S sets
    // advanced_ and calls setChecked(true), which runs p_OnCheckBoxAdvanceStats and this method
    // once more; the second setChecked changes nothing, emits nothing and ends the round.
    checkBoxAdvanced->setChecked(advanced_);
}

void StatisticsWindow::p_SimulateCrash() {
    // The first 49 presses only count; at the fiftieth, 50 % 50 is 0 and the program ends. One
    // press by mistake therefore does nothing.
    if (++gCrashPresses % 50 != 0) return;
    zumiLog("Statistics window: crash on request", 0);
    std::abort();
}

// Fills what everyone sees, then stops unless the advanced figures are on. Before the first
// snapshot the addresses are empty, and the page says "Not connected".
void StatisticsWindow::p_UpdateNetworkPage() {
    const QString notConnected = tr("Not connected", "not connected status");
    valPublicIP->setText(status_.publicAddress.empty()
                             ? notConnected
                             : QString::fromStdString(status_.publicAddress + " (" + status_.region + ")"));
    // The address the last sample took, while the directory connection is still up.
    valDirectory->setText(APDirectoryHooks::Connected() && !status_.directoryAddress.empty()
                              ? QString::fromStdString(status_.directoryAddress)
                              : notConnected);
    // The hook may not be set; an unset one counts as not connected. It is asked once, and the
    // same answer serves the status line and the server address further down, so the two agree.
    const auto sessionConnected = OwnStatusHooks::Get().sessionConnected;
    const bool xmppConnected = sessionConnected && sessionConnected();
    valXmpp->setText(xmppConnected ? tr("xmpp is connected", "xmpp is connected")
                                   : tr("xmpp is not connected", "xmpp is not connected"));
    for (QWidget* w : std::initializer_list<QWidget*>{valBuild, valClientIdentifier, grpAddress, grpMeeting})
        w->setVisible(advanced_);

    // The conference: its connection to the bridge, its room and who takes part.
    const StatisticsConferenceFacts conference = StatisticsConferenceFacts::Read();
    valJitsiMeetingId->setText(QString::fromStdString(conference.identification));
    // Puts the local region first and the bridge's second. With regions A and B, connection C,
    // peer connection P and channel H the line reads "Videobridge(A, B): C - P H".
    valJitsiMeetingIP->setText(QString::fromStdString("Videobridge(" + status_.region + ", " + conference.bridgeRegion +
                                                      "): " + conference.connection + " - " + conference.peerConnection +
                                                      " " + conference.bridgeChannel));
    valJitsiMeetingParticipants->setText(QString::fromStdString(conference.participants));
    // The fields below are hidden now and may keep old text. That does not show, because turning
    // the advanced figures on refreshes the page through p_ApplyAdvanceStats.
    if (!advanced_) return;

    // The last receive time, the host, the transport and the proxy route.
    valDirectoryAddress->setText(QString::asprintf("%d %s (%s) %s", int(status_.xmppLastReceiveTime),
                                                   status_.directoryHost.c_str(), status_.xmppConnectionType.c_str(),
                                                   status_.xmppProxy.c_str())
                                     .left(255));
    // The host is shown just while the session is up; otherwise the line is emptied so that an
    // earlier host does not linger.
    valXmppAddress->setText(xmppConnected ? QString::fromStdString(XMPP::ConnectHost()) : QString());
    valTURNAddress->setText(QString::fromStdString(status_.turnServerText));

    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const StatisticsMeetingFacts meeting = StatisticsMeetingFacts::Read(rightToLeft, tr("User", "").toStdString());
    if (meeting.inRoom) {
        valMeetingStatus->setText(QString::fromStdString(meeting.status));
        valMeetingParticipants->setText(QString::fromStdString(meeting.participants));
        valMeetingParticipants->show();
    } else {
        valMeetingStatus->setText(tr("not in a meeting", "not in a meeting"));
        // Cleared as well as hidden, so that the table of a meeting that has ended is not kept in
        // the label.
        valMeetingParticipants->clear();
        valMeetingParticipants->hide();
    }
    valClientIdentifier->setText("Zumi");
    valBuild->setText(QString());
}

// Row n of the table is entry n of rows_, so the two must change together. A row outside gives 0,
// which callers take as "no user"; that includes the -1 a table without a current row reports.
uint64_t StatisticsWindow::p_UserAtRow(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return 0;
    return rows_[static_cast<size_t>(row)];
}

void StatisticsWindow::p_UpdateUsersPage() {
    // The language tables hold these texts with their "%d": the rate replaces it as text, so a
    // translation with another mark in it cannot make the formatting read past its arguments.
    valSendPerSec->setText(tr("sending %d kbps", "").replace("%d", QString::number(status_.totalSent)));
    valRecvPerSec->setText(tr("receiving %d kbps", "").replace("%d", QString::number(status_.totalReceived)));
    // The sampler's users once it has sent a sample; before (or without it) the users whose
    // figures reached the graphs.
    // The selection belongs to users, not to row numbers: a user who comes or goes moves the
    // rows after it, and the reader's choice must stay on the people chosen.
    QItemSelectionModel* selection = tableUsers->selectionModel();
    // The chosen and the current user have to be read before rows_ is cleared, as p_UserAtRow
    // needs the old rows to turn row numbers into users.
    std::vector<uint64_t> chosen;
    for (const QModelIndex& index : selection->selectedRows())
        if (const uint64_t user = p_UserAtRow(index.row())) chosen.push_back(user);
    const uint64_t current = p_UserAtRow(tableUsers->currentIndex().row());
    // Without a current cell the column is -1; 0 is then used in its place.
    const int currentColumn = std::max(0, tableUsers->currentIndex().column());
    rows_.clear();
    if (statusSeen_) {
        for (const auto& [uid, u] : status_.users) rows_.push_back(uid.id());
    } else {
        for (const auto& [id, entry] : histories_) rows_.push_back(id);
    }
    // Ascending ids are the order that rowOf and p_OnUserFed count on: both search by halves and
    // would miss users in an unsorted list.
    std::sort(rows_.begin(), rows_.end());
    // The search gives the first id not below the one asked for, so it must still be compared. In
    // rows 3, 7, 9, user 7 is row 1, while 8 lands on 9 and gives -1, a user who has left.
    const auto rowOf = [this](uint64_t user) {
        const auto at = std::lower_bound(rows_.begin(), rows_.end(), user);
        return at != rows_.end() && *at == user ? static_cast<int>(at - rows_.begin()) : -1;
    };
    // Changing the rows and the selection would otherwise run p_OnUserTableSelectionChange halfway
    // through, while the rows and the selection do not yet match.
    const bool blocked = selection->blockSignals(true);
    tableUsers->setRowCount(static_cast<int>(rows_.size()));
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) p_FillUserRow(row, rows_[static_cast<size_t>(row)]);
    // Builds the selection anew from users. With 7 chosen in rows 3, 7, 9, the arrival of 5 makes
    // the rows 3, 5, 7, 9, and the selection moves from row 1 to row 2. Users who left are simply
    // not added.
    QItemSelection kept;
    for (const uint64_t user : chosen)
        if (const int row = rowOf(user); row >= 0)
            kept.select(tableUsers->model()->index(row, 0), tableUsers->model()->index(row, tableUsers->columnCount() - 1));
    if (const int row = rowOf(current); row >= 0)
        selection->setCurrentIndex(tableUsers->model()->index(row, currentColumn), QItemSelectionModel::NoUpdate);
    else if (current)
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    // Drops the selection that stayed on the old row numbers and puts the rebuilt one in its
    // place. The current cell was set with NoUpdate so that it does not select anything by itself.
    selection->select(kept, QItemSelectionModel::ClearAndSelect);
    tableUsers->resizeColumnsToContents();
    selection->blockSignals(blocked);
    // Called by hand, since the signals were blocked. It also brings the details of the chosen
    // users up to the new snapshot when the selection itself is the same.
    p_OnUserTableSelectionChange();
}

void StatisticsWindow::p_OnUserFed(uint64_t userId, std::optional<uint64_t> evicted) {
    // Once the sampler's model has sent a sample the rows are its users: a history changes none.
    if (statusSeen_) return;
    // Here the rows are the users with a history, in order. One row changes at a time, not the
    // whole table: a large meeting's users arrive one after another.
    const bool blocked = tableUsers->selectionModel()->blockSignals(true);
    bool rowsChanged = false;
    // The eviction is handled first, so that the new row's number counts from the list without the
    // old user. From rows 2, 5, 8 with 2 evicted and 6 fed, row 0 goes, 5 and 8 remain, and 6 goes
    // in as row 1.
    if (evicted) {
        const auto gone = std::lower_bound(rows_.begin(), rows_.end(), *evicted);
        if (gone != rows_.end() && *gone == *evicted) {
            // The row number comes from the iterator, which the erase on the next line makes
            // invalid; the table therefore goes first.
            tableUsers->removeRow(static_cast<int>(gone - rows_.begin()));
            rows_.erase(gone);
            rowsChanged = true;
        }
    }
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), userId);
    // Taken before the insertion, which makes the iterator invalid. It is the user's row if there
    // is one, and otherwise the place where the new row keeps the order.
    const int row = static_cast<int>(at - rows_.begin());
    if (at == rows_.end() || *at != userId) {
        rows_.insert(at, userId);
        tableUsers->insertRow(row);
        rowsChanged = true;
    }
    p_FillUserRow(row, userId);
    tableUsers->selectionModel()->blockSignals(blocked);
    p_ResizeColumnsSoon();
    // The details follow only when a row came or went, since the selection may have gone with it.
    // For a new figure in an existing row the graphs are updated by the caller.
    if (rowsChanged) p_OnUserTableSelectionChange();
}

void StatisticsWindow::p_ResizeColumnsSoon() {
    // Measuring every row is what costs: once for the samples taken in this turn of the loop,
    // before anything is painted.
    if (resizePending_) return;
    resizePending_ = true;
    // A timer of 0 fires when control returns to the event loop, so a burst of samples handled in
    // one go costs one measurement. With the window as its context, the call is dropped if the
    // window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        resizePending_ = false;
        tableUsers->resizeColumnsToContents();
    });
}

// Fills a row from one of two sources: the sampler's snapshot when it holds the user, or else the
// last figures of the user's history, with the remaining columns blank.
void StatisticsWindow::p_FillUserRow(int row, uint64_t id) {
    const uint64_t own = UID::myself().id();
    // Without AlignAbsolute, Qt would swap left and right in a right-to-left layout.
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter | Qt::AlignAbsolute;
    const auto cell = [&](int column, const QString& text, Qt::Alignment align) {
        // The row's items are kept: a new text for one changes only that cell.
        QTableWidgetItem* item = tableUsers->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            // The table takes ownership of the item, so it is made once per cell and reused by
            // later refreshes.
            tableUsers->setItem(row, column, item);
        }
        item->setText(text);
        item->setTextAlignment(align);
    };
    const std::string account = UserName(id);
    if (const APUserPerformance* u = p_StatusOf(id)) {
        const bool local = id == own;
        // A session a web page started names each user by the display name alone; the phone
        // bridge, which has none of its own, keeps its account name.
        const bool byName = ZumiRuntimeSettings::Instance().linkSession;
        // With display name Guest and account g7, the cell reads "Guest" in a session a link
        // started and "Guest (g7)" otherwise. An empty display name, or one equal to the account,
        // leaves the account alone, so that no name appears twice.
        QString name;
        if (account == "phonebridge" || u->displayName.empty() || u->displayName == account)
            name = QString::fromStdString(account);
        else if (byName)
            name = QString::fromStdString(u->displayName);
        else
            name = QString::fromStdString(u->displayName + " (" + account + ")");
        cell(0, name, Qt::AlignLeft | Qt::AlignVCenter | Qt::AlignAbsolute);
        cell(1, StatsRates(local, u->inboundMediaFlow, u->audioSent, u->audioReceived), right);
        cell(2, StatsRates(local, u->inboundMediaFlow, u->videoSent, u->videoReceived), right);
        // The form tells what was measured. A round trip of 35 reads "[35]" for the local user,
        // "[+35]" for a user behind the bridge and "35" for a direct connection. To the bridge, 0
        // means no figure; on a direct connection a negative number does, and 0 is shown.
        QString delay;
        if (local)
            delay = u->bridgeRoundTrip ? QString("[%1]").arg(u->bridgeRoundTrip) : QString("N/A");
        else if (u->inboundMediaFlow == kMediaFlowJitsiVideobridge)
            delay = u->bridgeRoundTrip ? QString("[+%1]").arg(u->bridgeRoundTrip) : QString("N/A");
        else
            delay = u->p2pRoundTrip >= 0 ? QString::number(u->p2pRoundTrip) : QString("N/A");
        cell(3, delay, right);
        cell(4, QString::number(u->cpu), right);
        // A measured rate is preferred, then the estimate of what is available, then the bridge's
        // figure: measured 0 and available 2400 shows 2400.
        cell(5, QString::number(FirstNonZero({u->measuredDownload, u->availableIncoming, u->bridgeDownload})), right);
        cell(6, QString::number(FirstNonZero({u->measuredUpload, u->availableOutgoing, u->bridgeUpload})), right);
        cell(7,
QString::fromStdString(ZumiStabilityTestService::ConditionName(u->networkCondition)), right);
        return;
    }
    // Known by its graphs' figures only.
    const auto entry = histories_.find(id);
    const UserStatsHistory* h = entry == histories_.end() ? nullptr : &entry->second.history;
    cell(0, QString::fromStdString(account), Qt::AlignLeft | Qt::AlignVCenter | Qt::AlignAbsolute);
    // Written as empty instead of skipped: items are reused, and a cell could still hold the
    // figure of the user who had this row before.
    for (int c : {1, 2, 5, 6, 7}) cell(c, QString(), right);
    // The last place of the history is read only when it holds a sample. Without one the delay
    // reads "N/A", while CPU reads 0.
    cell(3, h && h->delayCount ? QString::number(h->DelayAt(UserStatsHistory::kSamples - 1)) : "N/A", right);
    cell(4, QString::number(h && h->cpuCount ? h->CpuAt(UserStatsHistory::kSamples - 1) : 0), right);
}

void StatisticsWindow::p_OnUserTableSelectionChange() {
    if (tableUsers->selectionModel()->hasSelection()) {
        // The two tabs follow different things: the summary covers all selected rows, WebRTC the
        // current row alone.
        if (tabDetails->currentIndex() == 0) p_UpdateSummaryDetails();
        if (tabDetails->currentIndex() == 1) p_UpdateWebrtcDetails();
        return;
    }
    txtUserNetworkDetails->setPlainText(QString());
    cpuHistoryGraphWidget->SetHistory(nullptr);
    delayHistoryGraphWidget->SetHistory(nullptr);
    cpuHistoryGraphWidget->update();
    delayHistoryGraphWidget->update();
    // No user has the id 0 here, so samples that come later are stored but not drawn until someone
    // is chosen again.
    selectedUser_ = 0;
}

// Writes one block of text for each selected user, while the graphs follow the first of them. With
// 7 and 9 chosen, in that order, the graphs show 7 and the text has both, with a ruled line
// between.
void StatisticsWindow::p_UpdateSummaryDetails() {
    QString text;
    bool first = true;
    for (const QModelIndex& index : tableUsers->selectionModel()->selectedRows()) {
        const uint64_t user = p_UserAtRow(index.row());
        if (!user) continue;
        const auto entry = histories_.find(user);
        if (first) {
            // Set even when the user has no history yet, so that the user's first sample starts
            // the graph through AddCPUSample or AddDelaySample.
            selectedUser_ = user;
            // Without a history the graphs keep what they showed.
            if (entry != histories_.end()) {
                cpuHistoryGraphWidget->SetHistory(&entry->second.history);
                delayHistoryGraphWidget->SetHistory(&entry->second.history);
                cpuHistoryGraphWidget->update();
                delayHistoryGraphWidget->update();
            }
        } else {
            text += "\n\n--------------------------------------------------------\n";
        }
        first = false;
        if (p_StatusOf(user)) {
            // The snapshot writes its own text, longer or shorter by the advanced setting. The
            // lines below serve users known by their history alone.
            text += QString::fromStdString(status_.GetUserText(UID::FromId(user), advanced_));
            continue;
        }
        text += QString::fromStdString(UserName(user));
        if (entry == histories_.end()) continue;
        const UserStatsHistory& h = entry->second.history;
        text += "\nCPU: " + QString::number(h.cpuCount ? h.CpuAt(UserStatsHistory::kSamples - 1) : 0) + " %";
        text += "\ndelay: " +
                (h.delayCount ? QString::number(h.DelayAt(UserStatsHistory::kSamples - 1)) + " ms" : QString("N/A"));
    }
    ReplaceTextKeepingView(layoutDirection() == Qt::RightToLeft, txtUserNetworkDetails, text);
}

void StatisticsWindow::p_UpdateWebrtcDetails() {
    // A closed window waiting for deletion could still get here; it starts no new work on the
    // queue.
    if (*closed_) return;
    // The reports belong to the current row and not to the selection, so one user is shown even
    // when several are selected. Without a current user the text is emptied.
    const uint64_t user = p_UserAtRow(tableUsers->currentIndex().row());
    if (!user) {
        ReplaceTextKeepingView(layoutDirection() == Qt::RightToLeft, txtUserWebrtcNetwork, QString());
        return;
    }
    // The user's connections as the latest sample met them; the queue asks each for its
    // newest report.
    std::vector<std::shared_ptr<ZumiWebRTCStats>> connections;
    // The shared pointers are copied, so the connections live until the queue has asked them, even
    // if a new snapshot replaces status_ meanwhile.
    if (const auto it = status_.userStats.find(UID::FromId(user)); it != status_.userStats.end())
        for (const APStatsSource& source : it->second)
            if (source.stats) connections.push_back(source.stats);
    std::weak_ptr<bool> closed = closed_;
    QPointer<StatisticsWindow> self(this);
    // From here the work runs on the queue: reading and indenting long reports would hold up the
    // window. The job uses its captured copies and hands self on unread, as widgets belong to the
    // Qt thread.
    zmt::dispatch::mouth(*queue_, "parseStatistics").submit([user, connections = std::move(connections), closed, self] {
        std::vector<std::string> reports;
        for (const auto& stats : connections)
            if (const auto report = stats->GetLatestReport()) reports.push_back(report->ToJson());
        // When no connection gave a report, the registered source is asked for the user's reports,
        // if one is set. With neither, the text ends up empty.
        if (reports.empty())
            if (const auto source = zumiUI::StatisticsSources::Get().webrtcReports) reports = source(user);
        std::string out;
        for (const std::string& report : reports) out += Pretty(report);
        zumiUI::PostToUI([out = std::move(out), user, closed, self] {
            const auto flag = closed.lock();
            if (!flag || *flag || !self) return;
            // The reader has moved on (or the user's row went) while the reports were written
            // again: they are no longer the current row's.
            if (self->p_UserAtRow(self->tableUsers->currentIndex().row()) != user) return;
            ReplaceTextKeepingView(self->layoutDirection() == Qt::RightToLeft, self->txtUserWebrtcNetwork,
                                   QString::fromStdString(out));
        });
    });
}

void StatisticsWindow::closeEvent(QCloseEvent* event) {
    *closed_ = true;
    p_Detach();
    CQtWindow::closeEvent(event);
    // Comes last, when the flag is up and the view detached: the handler clears gWindow, and after
    // that nothing reaches this window through Current.
    emit OnClose();
}

void StatisticsWindow::resizeEvent(QResizeEvent* event) {
    CQtWindow::resizeEvent(event);
    // A size can be set before the constructor has made the controls, hence the test.
    if (resizeControls_) resizeControls_->UpdateGeometry();
    const int y = panelTabBackground->height() + 5;
    // The box goes 10 pixels from the right edge, or from the left one in a right-to-left layout.
    // In a window 700 wide, a box of 150 starts at 540.
    const int x = layoutDirection() == Qt::RightToLeft ? 10 : width() - checkBoxAdvanced->width() - 10;
    checkBoxAdvanced->move(x, y);
    // The tab widget covers the same area and would otherwise be drawn over the box.
    checkBoxAdvanced->raise();
}

// Swaps the text while the reader may be scrolling, selecting or dragging, and puts the selection
// and the scroll position back. The details are rewritten with new samples, and without this each
// one would throw the reader back to the start.
void ReplaceTextKeepingView(bool rightToLeft, QTextEdit* edit, const QString& text) {
    QScrollBar* bar = edit->verticalScrollBar();
    const bool barBlocked = bar->blockSignals(true);
    const bool editBlocked = edit->blockSignals(true);
    QTextCursor cursor = edit->textCursor();
    const int anchor = cursor.anchor(), position = cursor.position();
    const int value = bar->value();
    const bool dragging = bar->isSliderDown();
    edit->clear();
    // Set while the document is empty, so that every paragraph of the inserted text takes it over.
    edit->setAlignment(rightToLeft ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft | Qt::AlignAbsolute);
    edit->insertPlainText(text);
    const int length = static_cast<int>(text.size());
    cursor = edit->textCursor();
    // The anchor goes first and the cursor is then moved from it, which keeps the direction of the
    // selection. With anchor 80, position 95 and a new text of 90 characters, both are cut to the
    // length and 80 to 90 stays selected.
    cursor.setPosition(std::min(anchor, length));
    const int to = std::min(position, length);
    if (to > cursor.position())
        cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, to - cursor.position());
    else if (to < cursor.position())
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, cursor.position() - to);
    edit->setTextCursor(cursor);
    // After the cursor, because setting a cursor scrolls the view to it. A value beyond the end of
    // a shorter text is cut to the bar's range.
    bar->setValue(value);
    // If the reader was holding the slider and the button is still down, a press is sent to the
    // bar at the pointer's height, so that the drag goes on over the new text.
    if (dragging && QApplication::mouseButtons() == Qt::LeftButton) {
        const QPoint local = bar->mapFromGlobal(QCursor::pos());
        // Kept 4 pixels from both ends: on a bar 200 high, a pointer at -30 counts as 4 and one at
        // 250 as 196. The inner max holds the upper limit at 4 or more on a very short bar, as
        // clamp needs its limits in order.
        const QPointF at(bar->width() / 2, std::clamp(local.y(), 4, std::max(4, bar->height() - 4)));
        QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
    }
    // Gives back the former state instead of unblocking, so a caller that had blocked the signals
    // itself still has them blocked.
    edit->blockSignals(editBlocked);
    bar->blockSignals(barBlocked);
}

// Hands the rest of the program two functions, one to open the window and one to feed it, so that
// callers need not know the window's class.
void RegisterStatisticsWindow() {
    zumiUI::StatisticsWindowUI ui;
    ui.open = &StatisticsWindow::Open;
    ui.samples = [](uint64_t user, bool hasCpu, int32_t cpu, bool hasDelay, int32_t delay) {
        StatisticsWindow* window = StatisticsWindow::Current();
        // Samples that come while no window is open are dropped; the graphs of a new window
        // therefore start empty.
        if (!window) return;
        auto* stats = window->Query<IUIStatsWindow>();
        if (!stats) return;
        // The flags say which of the two figures came, as 0 is a valid figure. One call may bring
        // both, one or neither.
        if (hasCpu) stats->AddCPUSample(user, cpu);
        if (hasDelay) stats->AddDelaySample(user, delay);
    };
    zumiUI::StatisticsWindowUI::Set(std::move(ui));
}
