/*
 * Shows one clinic visit as a page: a header with the patient and the action buttons, above a tab
 * of the shared embedded browser that holds the platform's web page for the visit. A button press
 * starts on the UI thread, copies what it needs out of the visit, and hands the network call to a
 * worker. The worker's outcome comes back through p_OnUiThread, which drops it if the page has
 * been destroyed meanwhile. From there the dashboard is told to acknowledge the visit, fetch the
 * list again or show an error. Questions and notices go through ShowClinicMessageBox, which
 * returns at once and answers by callback.
 */
#include "Windows/clinic/clinic_visit_details_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

#include <gloox/jid.h>

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/Clinic/Service/ClinicAPIService.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/clinic/clinic_dashboard_widget.h"
#include "datahub/DataHubHttp.h"
#include "Windows/main/CoverWidget.h"
#include "Windows/web_view_host/ZumiWebView.h"

using zumiqt::Q;

namespace {

// Green buttons by default; the blue themes give them their own colours. The Visit Chat pair
// forms one pill; the checkout is an outlined pill that fills on hover.
constexpr char kButtonStyle[] = R"(
#btnCall, #btnChat { border: none; border-radius: 16px; background-color: #5B9D1E; }
#btnCall:hover, #btnChat:hover { background-color: #61A521; }
#btnCall[theme="lightBlue"], #btnChat[theme="lightBlue"] { background-color: #155197; }
#btnCall[theme="lightBlue"]:hover, #btnChat[theme="lightBlue"]:hover { background-color: #2477BD; }
#btnCall[theme="darkBlue"], #btnChat[theme="darkBlue"] { background-color: #2477BD; }
#btnCall[theme="darkBlue"]:hover, #btnChat[theme="darkBlue"]:hover { background-color: #155197; }
#btnVisitChat { border: 1px solid #5B9D1E; border-right: none; border-top-left-radius: 15px;
  border-bottom-left-radius: 15px; color: #5B9D1E; padding: 0 8px; background: white; }
#btnVisitChatDropDown { border: 1px solid #5B9D1E; border-top-right-radius: 15px;
  border-bottom-right-radius: 15px; background: white; }
#btnVisitChat[theme="lightBlue"], #btnVisitChatDropDown[theme="lightBlue"] { border-color: #155197; color: #155197; }
#btnVisitChat[theme="darkBlue"], #btnVisitChatDropDown[theme="darkBlue"] { border-color: #2477BD; color: #2477BD; }
#btnVisitChat:disabled, #btnVisitChatDropDown:disabled { border-color: #AAAAAA; color: #AAAAAA; }
#btnCheckout { border: 1px solid #5B9D1E; border-radius: 16px; color: #5B9D1E; background: white; padding: 0 10px; }
#btnCheckout:hover { background-color: #5B9D1E; color: white; }
#btnCheckout[theme="lightBlue"] { border-color: #155197; color: #155197; }
#btnCheckout[theme="lightBlue"]:hover { background-color: #155197; color: white; }
#btnCheckout[theme="darkBlue"] { border-color: #2477BD; color: #2477BD; }
#btnCheckout[theme="darkBlue"]:hover { background-color: #2477BD; color: white; }
#btnCheckout:disabled { color: #E0E0E0; background-color: #98A08B; border-color: #98A08B; }
)";

UID PatientUid(const std::string& zumiid) { return UID(zumiid, GetDefaultUserDomain()); }

// Work of the visit actions that waits on the network runs off the UI thread.
void OnWorker(const char* name, std::function<void()> task) {
    // Returns as soon as the task is queued, so the task runs after the caller's locals are gone.
    // It must own copies of its data, and it must reach widgets through p_OnUiThread, not
    // directly.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), name).submit(std::move(task));
}

// Encodes a value as UTF-8 and escapes everything outside the unreserved characters, so it stays a
// single path segment or query value: "a&b/c" becomes "a%26b%2Fc". Left raw, the '&' would start a
// new query parameter and the '/' a new path segment.
std::string Encoded(const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// A host name, with an optional port: nothing that would end the authority or the URL.
bool IsHostName(const std::string& domain) {
    // Checks the characters, not the form of the name: "host:8443" and "[::1]:443" pass, while
    // "host/x", "user@host" and "host?x" fail. An empty name fails too, which is how a visit
    // without an account ends up without a URL.
    if (domain.empty()) return false;
    // The characters are read as unsigned because std::isalnum has undefined behaviour for
    // negative values, which a plain char can give for non-ASCII bytes.
    for (unsigned char c : domain)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) return false;
    return true;
}

// An empty part matches nothing here, although QString::contains would find it in any text.
// OnNavigationComplete relies on this: otherwise a platform with no expiry pattern would have each
// of its pages taken for an expired session.
bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    return !part.empty() && QString::fromStdString(text).contains(QString::fromStdString(part), Qt::CaseInsensitive);
}

// Names and ids from the clinic platform inside a button's or a menu entry's text: an '&' the
// patient typed is a letter, not the mark of a keyboard shortcut.
std::string AsMnemonicFree(std::string text) {
    // Qt draws "&&" as one ampersand. The search resumes two characters on, past the pair just
    // made, or it would find the same '&' again and never end: "A&B" becomes "A&&B" with the
    // insert at 1, and the next search starts at 3.
    for (std::size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 2)) text.insert(at, 1, '&');
    return text;
}

}  // namespace

// Returns an empty string when the account is missing or its domain is not a plain host name, and
// callers must check for that. The webroot is put straight in front of "auth", so a non-empty one
// has to bring its own closing slash. The visit id and the token are escaped, while the webroot is
// used as it stands. The result carries the session token, so it should stay out of the log.
std::string BuildVisitPageUrl(const Clinic::Visit& visit, const std::string& token) {
    const std::string domain = visit.account ? visit.account->domain : std::string();
    if (!IsHostName(domain)) return {};
    const std::string webroot = visit.platform ? visit.platform->webroot : std::string();
    return "https://" + domain + "/" + webroot + "auth?next=/visits/view/" + Encoded(visit.id) +
           "&sso_token=" + Encoded(token) + "&zm_embedding=1";
}

// Collects the origins of the visit pages over the visits the service holds now; a later call can
// give a different list. The set removes duplicates, so ten visits on one host give one origin,
// and it leaves the result sorted.
std::vector<std::string> ClinicVisitPageOrigins() {
    std::set<std::string> origins;
    if (auto service = ClinicAPIService::Instance())
        for (const auto& visit : service->allVisits()) {
            if (!visit) continue;
            // The origin does not depend on the query, so the URL is built with an empty token
            // instead of asking for a real one.
            const std::string origin = DataHubOrigin(BuildVisitPageUrl(*visit, std::string()));
            if (!origin.empty()) origins.insert(origin);
        }
    return {origins.begin(), origins.end()};
}

// Passes the browser's navigation events on to the page. The browser is handed this object by
// shared pointer and may hold it longer than the page lives, so the page is kept in a QPointer and
// an event that arrives late is ignored.
class ClinicVisitDetailsOnNavigationComplete : public OnNavigationCompletedCallback {
public:
    explicit ClinicVisitDetailsOnNavigationComplete(ClinicVisitDetailsWidget* page) : page_(page) {}
    void OnNavigationCompleted(std::wstring uri) override {
        if (page_) page_->OnNavigationComplete(QString::fromStdWString(uri).toStdString());
    }

private:
    QPointer<ClinicVisitDetailsWidget> page_;
};

// Builds the form, fills it from the visit and starts loading the web page, in that order, because
// the load may already lay out the header and show the notice. A null visit is accepted: the
// labels stay empty, no page is loaded, and the button handlers return at once.
ClinicVisitDetailsWidget::ClinicVisitDetailsWidget(ClinicDashboardWidget* dashboard, clinicVisitPtr_t visit,
                                                   std::shared_ptr<ZumiWebView> webView, QWidget* parent)
    : QWidget(parent), visit_(std::move(visit)), dashboard_(dashboard), webView_(webView) {
    setObjectName("ClinicVisitDetailsWidget");
    // Its designed size, until the dashboard's tab lays it out.
    resize(908, 648);
    // Keeps a native window inside this page from turning the page's ancestors into native windows
    // as well.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // the white background below take effect.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#ClinicVisitDetailsWidget { background-color: white; }");
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // The title and the buttons are placed by hand (p_UpdateTopSectionLayout): on a narrow page
    // the buttons go below the title.
    topSection = new QWidget(this);
    topSection->setObjectName("topSection");
    topSection->setFixedHeight(65);
    titleSection = new QWidget(topSection);
    titleSection->setObjectName("titleSection");
    auto* top = new QHBoxLayout(titleSection);
    labPhoto = new QLabel(titleSection);
    labPhoto->setObjectName("labPhoto");
    labPhoto->setFixedSize(48, 48);
    labPhoto->setScaledContents(true);
    labPhoto->setPixmap(QPixmap(":/images/images/clinic/avatar.svg"));
    auto* titles = new QVBoxLayout();
    labPatientHeader = new QLabel(titleSection);
    labPatientHeader->setObjectName("labPatientHeader");
    labPatientHeader->setStyleSheet("QLabel { font-size: 11pt; font-weight: bold; }");
    labMeetingDetailsSubHeader = new QLabel(titleSection);
    labMeetingDetailsSubHeader->setObjectName("labMeetingDetailsSubHeader");
    labMeetingDetailsSubHeader->setStyleSheet("color: grey;");
    // Qt mirrors a plain AlignLeft in a right-to-left layout. AlignAbsolute switches that
    // mirroring off, so the right-to-left case names the physical right side.
    const Qt::Alignment side = QApplication::isRightToLeft() ? (Qt::AlignRight | Qt::AlignAbsolute) : Qt::AlignLeft;
    for (QLabel* label : {labPatientHeader, labMeetingDetailsSubHeader}) {
        // The patient's and the room's names are outside data. With Qt's automatic format
        // detection, a name that looks like markup would be rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    labPatientHeader->setAlignment(side | Qt::AlignBottom);
    labMeetingDetailsSubHeader->setAlignment(side | Qt::AlignTop);
    titles->addWidget(labPatientHeader);
    titles->addWidget(labMeetingDetailsSubHeader);
    top->addWidget(labPhoto);
    top->addLayout(titles, 1);

    visitButtonGroup = new QWidget(topSection);
    visitButtonGroup->setObjectName("visitButtonGroup");
    visitButtonGroup->setFixedHeight(65);
    auto* buttons = new QHBoxLayout(visitButtonGroup);
    buttons->setSpacing(0);
    // A 32 pixel square together with the 16 pixel border radius in kButtonStyle gives a circle.
    // The object name has to match the selectors there, or the button loses its colours.
    const auto round = [this](const char* name, const char* icon) {
        auto* button = new QPushButton(visitButtonGroup);
        button->setObjectName(name);
        button->setFixedSize(32, 32);
        button->setIcon(QIcon(icon));
        button->setIconSize(QSize(16, 16));
        return button;
    };
    btnCall = round("btnCall", ":/images/images/meeting_history/call.png");
    btnChat = round("btnChat", ":/images/images/meeting_history/chat.png");
    btnVisitChat = new QToolButton(visitButtonGroup);
    btnVisitChat->setObjectName("btnVisitChat");
    btnVisitChat->setFixedHeight(32);
    btnVisitChat->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QIcon visitChatIcon(":/images/images/clinic/visit_chat.png");
    visitChatIcon.addFile(":/images/images/clinic/visit_chat_selected.png", QSize(), QIcon::Selected, QIcon::On);
    visitChatIcon.addFile(":/images/images/clinic/visit_chat_selected.png", QSize(), QIcon::Selected, QIcon::Off);
    btnVisitChat->setIcon(visitChatIcon);
    btnVisitChatDropDown = new QPushButton(visitButtonGroup);
    btnVisitChatDropDown->setObjectName("btnVisitChatDropDown");
    btnVisitChatDropDown->setFixedSize(32, 32);
    QIcon arrow(":/images/images/clinic/down_arrow.png");
    arrow.addFile(":/images/images/clinic/clinic_platform_dropdown_arrow@2x.png", QSize(), QIcon::Disabled);
    btnVisitChatDropDown->setIcon(arrow);
    btnCheckout = new QPushButton(visitButtonGroup);
    btnCheckout->setObjectName("btnCheckout");
    btnCheckout->setMinimumSize(100, 32);
    QFont bold = btnCheckout->font();
    bold.setPointSize(9);
    bold.setBold(true);
    btnCheckout->setFont(bold);
    buttons->addStretch();
    buttons->addWidget(btnCall);
    buttons->addSpacing(12);
    buttons->addWidget(btnChat);
    buttons->addWidget(btnVisitChat);
    buttons->addWidget(btnVisitChatDropDown);
    buttons->addSpacing(12);
    buttons->addWidget(btnCheckout);
    buttons->addStretch();
    visitButtonGroup->setStyleSheet(kButtonStyle);
    page->addWidget(topSection);
    labPageNotice = new QLabel(this);
    labPageNotice->setObjectName("labPageNotice");
    labPageNotice->setTextFormat(Qt::PlainText);
    labPageNotice->setWordWrap(true);
    labPageNotice->setAlignment(Qt::AlignCenter);
    labPageNotice->setStyleSheet("color: grey; padding: 24px;");
    // Stays hidden until p_LoadVisitPage finds that no page address can be built.
    labPageNotice->hide();
    page->addWidget(labPageNotice);
    page->addStretch();

    connect(btnChat, &QPushButton::clicked, this, &ClinicVisitDetailsWidget::p_OnBtnChat);
    connect(btnVisitChat, &QToolButton::clicked, this, &ClinicVisitDetailsWidget::p_OnBtnVisitChat);
    connect(btnVisitChatDropDown, &QPushButton::clicked, this, &ClinicVisitDetailsWidget::p_OnBtnVisitChatDropDown);
    connect(btnCall, &QPushButton::clicked, this, &ClinicVisitDetailsWidget::p_OnBtnCall);
    connect(btnCheckout, &QPushButton::clicked, this, &ClinicVisitDetailsWidget::p_OnBtnCheckout);

    // Has to exist before p_LoadVisitPage runs below, since opening the browser tab passes it
    // along.
    navigationCallback_ = std::make_shared<ClinicVisitDetailsOnNavigationComplete>(this);
    if (visit_ && visit_->visit) {
        const Clinic::Visit& record = *visit_->visit;
        labPatientHeader->setText(Q(record.member ? record.member->full_name : std::string()));
        labMeetingDetailsSubHeader->setText(Q(record.room ? record.room->name : std::string()));
    }
    btnCall->setToolTip(Q(::tr("Call", "")));
    btnVisitChat->setText(Q(::tr("Visit Chat", "a special type of chat having lifetime of visit")));
    btnVisitChat->setToolTip(Q(::tr("Chat", "")));
    btnCheckout->setText(Q(::tr("CHECKOUT", "checkout button")));
    // Neither section is in a layout of topSection, so nothing else gives them a size.
    // p_UpdateTopSectionLayout compares these widths, and p_LoadVisitPage can call it straight
    // away when the tab opens.
    titleSection->resize(titleSection->sizeHint());
    visitButtonGroup->resize(visitButtonGroup->sizeHint());
    p_LoadVisitPage();
    // The visit's own chat room, when it has one, stands in for the one-to-one chat.
    const bool visitChat = visit_ && visit_->visit && visit_->visit->meeting &&
                           !visit_->visit->meeting->visit_chat_room.empty();
    btnChat->setVisible(!visitChat);
    btnVisitChat->setVisible(visitChat);
    btnVisitChatDropDown->setVisible(visitChat);
    p_ApplyTheme();
}

// The browser is shared and held weakly, so it may already be gone. If it is still there, this
// page's tab is closed with the page; otherwise the tab would stay behind with no owner.
ClinicVisitDetailsWidget::~ClinicVisitDetailsWidget() {
    if (auto host = webView_.lock())
        if (host->browserWindow() && webTabId_ > 0) host->browserWindow()->CloseTab(static_cast<size_t>(webTabId_));
}

// Builds the address anew on each call, asking ClinicAPI for the token again, which is what lets a
// reload follow an expired session. A missing token does not stop the load: the address then
// carries an empty sso_token value.
void ClinicVisitDetailsWidget::p_LoadVisitPage() {
    if (!visit_ || !visit_->visit) return;
    const Clinic::Visit& record = *visit_->visit;
    const auto token = record.platform ? ClinicAPI::getToken(record.platform->name) : nullptr;
    const std::string url = BuildVisitPageUrl(record, token ? token->token : std::string());
    if (url.empty()) {
        zumiLog("ClinicVisitDetailsWidget: the visit's account names no host; its page is not loaded", 0);
        // The page would stay blank with no word why; the visit's buttons still work.
        labPageNotice->setText(Q(::tr("This visit's page cannot be shown: its clinic account names no web address. "
                                      "The visit's Call, Chat and Checkout still work.",
                                      "a clinic visit's account has no domain")));
        labPageNotice->show();
        return;
    }
    labPageNotice->hide();
    ++loads_;
    p_Navigate(url);
}

// Reuses the page's tab when there is one, and opens one otherwise. A negative id from OpenTab
// counts as a failure and is tried again one second later, until retryCount_ reaches 3.
void ClinicVisitDetailsWidget::p_Navigate(const std::string& url) {
    const auto host = webView_.lock();
    if (!host) return;  // no embedded browser: the page shows no web content
    if (webTabId_ > 0) {
        if (host->browserWindow()) host->browserWindow()->NavigateTab(static_cast<size_t>(webTabId_), QString::fromStdString(url).toStdWString());
        return;
    }
    webTabId_ = host->OpenTab(QString::fromStdString(url).toStdWString(), navigationCallback_, {});
    if (webTabId_ >= 0) {
        // The header may not have been placed since the sections got their sizes, so it is laid
        // out once the tab is there.
        p_UpdateTopSectionLayout();
        return;
    }
    // retryPending_ keeps a single timer running. Without it, a failed attempt from showEvent
    // during the wait would start a second chain of retries.
    if (retryCount_ >= 3 || retryPending_) return;
    retryPending_ = true;
    // With the page as the timer's context, the retry is dropped if the page is destroyed first.
    QTimer::singleShot(1000, this, [this, url] {
        retryPending_ = false;
        // A hidden page gives up its retry without counting it. The tab id is still negative then,
        // so showEvent starts the load again when the page comes back.
        if (!isVisible()) return;
        ++retryCount_;
        p_Navigate(url);
    });
}

// Watches where the browser ended up. An address that contains the platform's expiry pattern, in
// any letter case, means the session ran out, so the page is loaded again with the token asked for
// anew. From a count of 0, three expired landings in a row each cause a reload and the fourth is
// left on screen, which keeps a platform that rejects the token from looping. Any other address
// sets the count back to 0.
void ClinicVisitDetailsWidget::OnNavigationComplete(const std::string& address) {
    const std::string pattern =
        visit_ && visit_->visit && visit_->visit->platform ? visit_->visit->platform->session_expired_url_pattern : "";
    if (!ContainsIgnoringCase(address, pattern)) {
        reloadCount_ = 0;
        return;
    }
    if (reloadCount_ >= 3) return;
    p_LoadVisitPage();
    ++reloadCount_;
}

// The visit pages share one browser, so showing a page has to bring its own tab to the front, or
// another visit's content would stay under this header. A page whose tab has not opened yet tries
// to load again here.
void ClinicVisitDetailsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto host = webView_.lock();
    if (!host) return;
    if (webTabId_ < 0)
        p_LoadVisitPage();
    else if (webTabId_ > 0 && host->browserWindow())
        host->browserWindow()->SwitchToTab(static_cast<size_t>(webTabId_));
}

// A click on the page's own area hands the keyboard focus to the browser, so typing goes to the
// web page.
void ClinicVisitDetailsWidget::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (auto host = webView_.lock())
        if (QWidget* browser = host->Widget()) browser->setFocus();
}

void ClinicVisitDetailsWidget::resizeEvent(QResizeEvent* event) {
    p_UpdateTopSectionLayout();
    QWidget::resizeEvent(event);
}

// Places the title and the buttons side by side when both fit, and otherwise centres the buttons
// below the title. Take a title 300 wide and 70 high, with buttons 420 wide and 65 high. At a page
// width of 908 the sum of 720 fits: the buttons go to x = 488 and the header is 70 high. At 600
// they go to x = 90, y = 70, and the header grows to 135. Right-to-left swaps the sides in the
// first case. Call it again whenever the button group changes size.
void ClinicVisitDetailsWidget::p_UpdateTopSectionLayout() {
    const int width = this->width();
    if (width <= 0) return;
    const bool rtl = QApplication::isRightToLeft();
    titleSection->move(rtl ? width - titleSection->width() : 0, 0);
    int height = titleSection->height();
    if (width < visitButtonGroup->width() + titleSection->width()) {
        visitButtonGroup->move((width - visitButtonGroup->width()) / 2, titleSection->height());
        height += visitButtonGroup->height();
    } else {
        visitButtonGroup->move(rtl ? 0 : width - visitButtonGroup->width(), 0);
    }
    // A new fixed height makes the page's layout run again, so it is set just when it differs.
    if (topSection->height() != height) topSection->setFixedHeight(height);
}

void ClinicVisitDetailsWidget::p_ApplyTheme() {
    const QString theme = Q(UIThemeName());
    for (QWidget* button : std::initializer_list<QWidget*>{btnCall, btnChat, btnVisitChat, btnVisitChatDropDown, btnCheckout}) {
        // The style sheet selects on this property. A theme name without a selector of its own
        // leaves the default green.
        button->setProperty("theme", theme);
        // Qt does not evaluate property selectors again when a property changes. Removing and
        // reapplying the style makes the new value count.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

// Brings a worker's result back to the page. The step is queued on the application object, not on
// the page, so a worker never has to touch a page that may be gone. The raw pointer can be
// dangling by then and is used just after the weak token has been locked. The step is queued even
// when the caller is already on the UI thread, and it is dropped when there is no application
// object.
void ClinicVisitDetailsWidget::p_OnUiThread(std::weak_ptr<int> alive, ClinicVisitDetailsWidget* page,
                                            std::function<void(ClinicVisitDetailsWidget*)> step) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [alive, page, step = std::move(step)] {
            // The token goes with the page, on this thread: locked here, the page is still there.
            if (!alive.lock()) return;
            step(page);
        },
        Qt::QueuedConnection);
}

// Touches the dashboard's widgets, so it belongs on the UI thread; workers reach it through
// p_OnUiThread. The visit is marked first and the count is updated after it, so that the count
// follows the new state.
void ClinicVisitDetailsWidget::p_AcknowledgeStep() {
    if (!visit_ || !visit_->visit || !dashboard_) return;
    const Clinic::Visit& record = *visit_->visit;
    // A visit without a patient has nobody whose messages could be acknowledged.
    if (!record.member) return;
    dashboard_->AcknowledgeVisit(record.platform ? record.platform->name : std::string(), record.id,
                                 record.member->zumiid);
    dashboard_->p_UpdateNotificationCount(true);
}

// Runs up to two questions before the call. A call that cannot be made now ends with a notice. If
// another provider attends the patient, the clinician confirms first; then, if the call would join
// a running one, she confirms that as well. The visit is acknowledged before all of this, so it
// counts as seen even when she cancels.
void ClinicVisitDetailsWidget::p_OnBtnCall() {
    if (!visit_ || !visit_->visit) return;
    const std::shared_ptr<Clinic::Visit> record = visit_->visit;
    if (!record->member) return;
    p_AcknowledgeStep();
    const std::string name = record->member->full_name;
    if (record->meeting && !CanCallVisitNow(record->meeting, record->is_exclusive)) {
        ShowClinicMessageBox(this, ::tr("You are currently in a call", "in a call title"),
                             (ZumiFormat(::tr("Please hang up existing call before connecting to %1%",
                                              "clinic already in call descriptions")) %
                              name)
                                 .str(),
                             ::tr("OK", ""), [] {}, false);
        return;
    }
    const bool warnGroup = record->meeting && ShouldWarnGroupCall(*record);
    QPointer<ClinicVisitDetailsWidget> self(this);
    // Runs either at once or later from the first box's button, so it holds the page by QPointer
    // and checks it. The group warning was decided when the button was pressed and is carried
    // along in warnGroup.
    auto call = [self, warnGroup, name] {
        if (!self) return;
        if (!warnGroup) {
            self->p_CallOrJoinMeeting();
            return;
        }
        ShowClinicMessageBox(
            self, ::tr("You are currently in a call", "in a call title"),
            (ZumiFormat(::tr("Would you like to add %1% to the existing call?\r\n\r\nTo make a separate call, you'll "
                             "need to hang up first",
                             "clinic warn add participant to call description")) %
             name)
                .str(),
            (ZumiFormat(::tr("Add %1%", "add participant to call button description")) % AsMnemonicFree(name)).str(),
            [self] {
                if (self) self->p_CallOrJoinMeeting();
            },
            true);
    };
    const UID me = UID::myself();
    // The question is skipped when the provider is the signed-in user: with provider "dr1", the
    // account "dr1" calls directly and "dr2" is asked. When the own identity is not known, the
    // provider counts as someone else.
    if (record->provider && (me.IsNull() || record->provider->zumiid != me.account_name())) {
        ShowClinicMessageBox(
            this,
            (ZumiFormat(::tr("User is already attended by %1%", "user is already attended title")) %
             record->provider->full_name)
                .str(),
            (ZumiFormat(::tr("Are you sure you want to call %1%?", "confirmation to call already attended patient descriptions")) %
             name)
                .str(),
            ::tr("Call now", "call now button"), call, true);
        return;
    }
    call();
}

// Copies the ids out of the visit before the worker starts, because the worker must not read the
// page or its visit. A patient without a zumiid ends the work early, with no call and no fetch.
// Otherwise the platform's visits are fetched after CallUser returns, so the list can show the
// change.
void ClinicVisitDetailsWidget::p_CallOrJoinMeeting() {
    if (!visit_ || !visit_->visit || !visit_->visit->member) return;
    const Clinic::Visit& record = *visit_->visit;
    const std::string zumiid = record.member->zumiid;
    const std::string visitId = record.id;
    const std::string platform = record.platform ? record.platform->name : std::string();
    std::weak_ptr<int> alive = alive_;
    ClinicVisitDetailsWidget* page = this;
    OnWorker("ClinicVisitDetailsWidget::p_CallOrJoinMeeting", [zumiid, visitId, platform, alive, page] {
        if (zumiid.empty()) return;
        // The clinician sees herself first: her own window comes back to the front even when it
        // was closed or hidden behind the dashboard.
        GuiRestoreLocalVideoWindowForceForeground();
        // The mesh hands a clinic patient's call to the clinic service, which takes the visit.
        if (auto mesh = ZumiMesh::Instance()) mesh->CallUser(PatientUid(zumiid), visitId);
        p_OnUiThread(alive, page, [platform](ClinicVisitDetailsWidget* p) {
            if (p->dashboard_) p->dashboard_->FetchVisits(platform);
        });
    });
}

// Opens the one-to-one chat straight away and takes the visit in the background, so the clinician
// does not wait for the network. If the take fails, the chat stays open and the error is shown
// over the dashboard; if it succeeds, the list is fetched again.
void ClinicVisitDetailsWidget::p_OnBtnChat() {
    if (!visit_ || !visit_->visit) return;
    const Clinic::Visit& record = *visit_->visit;
    if (record.member && !record.member->zumiid.empty()) {
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("chatStart from a clinic visit")) emit hub.chatStart(UIDBare(PatientUid(record.member->zumiid)), true);
    }
    p_AcknowledgeStep();
    const std::string platform = record.platform ? record.platform->name : std::string();
    const std::string visitId = record.id;
    std::weak_ptr<int> alive = alive_;
    ClinicVisitDetailsWidget* page = this;
    OnWorker("ClinicVisitDetailsWidget::p_OnBtnChat", [platform, visitId, alive, page] {
        const ClinicAPI::ErrorPtr error = ClinicAPI::takeVisit(platform, visitId, "chat", "", "", "", "");
        p_OnUiThread(alive, page, [platform, error](ClinicVisitDetailsWidget* p) {
            if (!p->dashboard_) return;
            if (error)
                p->dashboard_->ShowClinicError(::tr("Clinic take visit error", "clinic take visit error"), error);
            else
                p->dashboard_->FetchVisits(platform);
        });
    });
}

// Serves both the button and the first entry of its menu. The worker takes the visit, has it
// acknowledged on the UI thread, then joins the visit's room and opens the chat once the
// subscription is confirmed. A visit without a room stops after the acknowledgement.
void ClinicVisitDetailsWidget::p_OnBtnVisitChat() {
    if (!visit_ || !visit_->visit) return;
    const Clinic::Visit& record = *visit_->visit;
    const std::string platform = record.platform ? record.platform->name : std::string();
    const std::string visitId = record.id;
    const std::string room = record.meeting ? record.meeting->visit_chat_room : std::string();
    std::weak_ptr<int> alive = alive_;
    ClinicVisitDetailsWidget* page = this;
    // Read on the UI thread at the moment of the click; the worker compares it with the account
    // signed in after the take has answered.
    const std::string account = ZumiRuntimeSettings::Instance().signedInAccount.get();
    OnWorker("ClinicVisitDetailsWidget::p_OnBtnVisitChat", [platform, visitId, room, alive, page, account] {
        // Whether the take succeeds or not, the room is the visit's chat.
        (void)ClinicAPI::takeVisit(platform, visitId, "chat", "", "", "", "");
        p_OnUiThread(alive, page, [](ClinicVisitDetailsWidget* p) { p->p_AcknowledgeStep(); });
        if (room.empty()) return;
        // The take can answer after the clinician signed out: the account signed in then must
        // not join the visit room of the one before.
        if (ZumiRuntimeSettings::Instance().signedInAccount.get() != account) {
            zumiLog("ClinicVisitDetailsWidget: the visit chat was asked by an account that signed out since; not joined",
                    1);
            return;
        }
        const UID roomUid{gloox::JID(room)};
        if (roomUid.IsNull()) return;
        // The callback captures the room alone and nothing of the page, so the chat still opens if
        // the visit's tab was closed while the subscription was under way.
        XMPP::XmppGroupChatRoom::Instance().SubscribeToRoom(
            GetAccountNameWithoutChatSuffix(roomUid), [roomUid](const std::string&, bool subscribed) {
                if (!subscribed) return;
                ChatsHub& hub = ChatsHub::Instance();
                if (hub.Ready("visitChatStart from a clinic visit")) emit hub.visitChatStart(UIDBare(roomUid), true);
            });
    });
}

// Opens the one-to-one chat for a visit that also has its own room. Unlike p_OnBtnChat it does not
// take the visit. The acknowledgement is queued before the zumiid is checked, so it happens even
// when there is nobody to write to.
void ClinicVisitDetailsWidget::p_DirectMessage() {
    if (!visit_ || !visit_->visit) return;
    const std::string zumiid = visit_->visit->member ? visit_->visit->member->zumiid : std::string();
    std::weak_ptr<int> alive = alive_;
    ClinicVisitDetailsWidget* page = this;
    OnWorker("ClinicVisitDetailsWidget::p_DirectMessage", [zumiid, alive, page] {
        p_OnUiThread(alive, page, [](ClinicVisitDetailsWidget* p) { p->p_AcknowledgeStep(); });
        if (zumiid.empty()) return;
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("chatStart from a clinic visit")) emit hub.chatStart(UIDBare(PatientUid(zumiid)), true);
    });
}

// Lets one menu exist at a time: menuOpen_ is set here and cleared when the menu object is
// destroyed, so clicks in between do nothing.
void ClinicVisitDetailsWidget::p_OnBtnVisitChatDropDown() {
    if (menuOpen_ || !visit_ || !visit_->visit) return;
    menuOpen_ = true;
    // icon() returns a copy, so the changed icon has to be set on the button again.
    QIcon open = btnVisitChatDropDown->icon();
    open.addFile(":/images/images/clinic/up_arrow.png", QSize(), QIcon::Normal, QIcon::Off);
    btnVisitChatDropDown->setIcon(open);
    auto* menu = new QMenu(this);
    menu->setObjectName("visitChatMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const Clinic::Visit& record = *visit_->visit;
    menu->addAction(Q((ZumiFormat(::tr("Visit Chat for #%1%", "")) % AsMnemonicFree(record.id)).str()), this,
                    &ClinicVisitDetailsWidget::p_OnBtnVisitChat);
    menu->addAction(
        Q((ZumiFormat(::tr("Direct Message %1%", "")) %
           AsMnemonicFree(record.member ? record.member->full_name : std::string()))
              .str()),
        this, &ClinicVisitDetailsWidget::p_DirectMessage);
    // The menu can hide while it is still handling the click on an entry. The queued connection
    // puts the deletion off until that work is done.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    QPointer<QPushButton> button(btnVisitChatDropDown);
    connect(menu, &QObject::destroyed, this, [this, button] {
        menuOpen_ = false;
        if (!button) return;
        QIcon closed = button->icon();
        closed.addFile(":/images/images/clinic/down_arrow.png", QSize(), QIcon::Normal, QIcon::Off);
        button->setIcon(closed);
        button->update();
    });
    // Lines up the right edges, just below the button: with the button 32 wide and a menu of 200,
    // the menu starts 168 pixels to the left of the button. popup() does not wait for a choice, so
    // the function returns while the menu is open.
    menu->popup(btnVisitChatDropDown->mapToGlobal(
        QPoint(btnVisitChatDropDown->width() - menu->sizeHint().width(), btnVisitChatDropDown->height())));
}

// Asks first, then closes the visit in the background. The button is disabled from the
// confirmation on, so the same visit is not closed twice. A failure enables it again with its old
// text; after a success it stays disabled and reads as checked out, and the visit list is fetched
// again.
void ClinicVisitDetailsWidget::p_OnBtnCheckout() {
    if (!visit_ || !visit_->visit) return;
    const std::string name = visit_->visit->member ? visit_->visit->member->full_name : std::string();
    QPointer<ClinicVisitDetailsWidget> self(this);
    ShowClinicMessageBox(
        this,
        (ZumiFormat(::tr("Patient %1% is currently in the waiting room", "checkout confirmation title")) % name).str(),
        ::tr("Is the patient done with the visit?", "clinic checkout descriptions"),
        ::tr("Yes, check out patient", "checkout confirm button text"),
        [self] {
            // The box can be answered much later, so the page and its visit are checked again
            // rather than relying on the test made at the click.
            if (!self || !self->visit_ || !self->visit_->visit) return;
            ClinicVisitDetailsWidget* page = self;
            page->p_AcknowledgeStep();
            page->btnCheckout->setEnabled(false);
            page->btnCheckout->setText(Q(::tr("CHECKING OUT...", "checkout in progress")));
            // The new text changes the button's width. The group is not in a layout, so it has to
            // be resized by hand and then placed again; the same two calls follow the result
            // below.
            page->visitButtonGroup->adjustSize();
            page->p_UpdateTopSectionLayout();
            const Clinic::Visit& record = *page->visit_->visit;
            const std::string platform = record.platform ? record.platform->name : std::string();
            const std::string visitId = record.id;
            std::weak_ptr<int> alive = page->alive_;
            OnWorker("ClinicVisitDetailsWidget::p_OnBtnCheckout", [platform, visitId, alive, page] {
                const ClinicAPI::ErrorPtr error = ClinicAPI::closeVisit(platform, visitId);
                p_OnUiThread(alive, page, [platform, error](ClinicVisitDetailsWidget* p) {
                    if (error) {
                        if (p->dashboard_)
                            p->dashboard_->ShowClinicError(::tr("Clinic checkout error", "clinic checkout error"), error);
                        p->btnCheckout->setEnabled(true);
                        p->btnCheckout->setText(Q(::tr("CHECKOUT", "checkout button")));
                    } else {
                        p->btnCheckout->setText(Q(::tr("CHECKED OUT", "checked out")));
                        if (p->dashboard_) p->dashboard_->p_FetchVisitList(platform);
                    }
                    p->visitButtonGroup->adjustSize();
                    p->p_UpdateTopSectionLayout();
                });
            });
        },
        true, ::tr("No, keep patient waiting", "checkout cancel button text"));
}

// Shows a notice with one button, or a question with a cancel button as well. It returns before
// the box exists, so callers put what follows into onAccept, which runs just for the accept
// button; cancelling or closing the box calls nothing. An empty onAccept is allowed. What onAccept
// captures must still be valid later, which is why the visit page passes itself as a QPointer.
void ShowClinicMessageBox(QWidget* context, const std::string& title, const std::string& text,
                          const std::string& acceptText, std::function<void()> onAccept, bool question,
                          const std::string& cancelText) {
    if (!context) return;
    // Built on a later turn of the loop: the click that asked for it has ended by then, and a
    // context gone in between shows nothing.
    QTimer::singleShot(0, context, [context, title, text, acceptText, onAccept = std::move(onAccept), question, cancelText] {
        QWidget* window = context->window();
        // The cover lies over the whole top-level window and is the box's parent, so deleting the
        // cover also deletes a box that is still there.
        QPointer<QWidget> cover = CreateCoverWidget(window);
        auto* box = new QtMessageBox(QPixmap(), Q(title), Q(text), cover);
        box->setObjectName("clinicMessageBox");
        // The texts carry the patient's and the provider's names as the clinic platform holds
        // them, typed by the patients themselves: shown as they are, never as markup.
        box->Form().labTitle->setTextFormat(Qt::PlainText);
        box->Form().labDescription->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        if (question)
            box->p_CreateButton(Q(cancelText.empty() ? ::tr("Cancel", "") : cancelText), QtMessageBox::kRoleCancel);
        QPushButton* accept = box->p_CreateButton(Q(acceptText), QtMessageBox::kRoleConfirm);
        accept->setObjectName("acceptBtn");
        // The accept button is red in a question, where it sets something in motion, and green in
        // a plain notice.
        accept->setStyleSheet(question ? "color:#FF5454;" : "color:#64A134;");
        // The signal comes for the cancel button too, so the clicked button is compared with the
        // accept button.
        QObject::connect(box, &QtMessageBox::buttonClicked, box, [accept, onAccept](QAbstractButton* clicked) {
            if (clicked == accept && onAccept) onAccept();
        });
        QObject::connect(box, &QDialog::finished, box, [cover] {
            if (cover) cover->deleteLater();
        });
        // Covers a box destroyed without having finished, which would otherwise leave the cover
        // lying over the window. After a normal finish both handlers may run; the QPointer and
        // deleteLater make the second one harmless.
        QObject::connect(box, &QObject::destroyed, [cover] {
            if (cover) cover->deleteLater();
        });
        box->adjustSize();
        // open() makes the box modal to its window without a nested event loop, so queued results
        // of the workers keep arriving while it is shown.
        box->open();
    });
}
