#include "Windows/clinic/clinic_visit_details_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/web_view_host/ZumiWebView.h"

using zumiqt::Q;

namespace {

std::string Encoded(const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// A host name, with an optional port: nothing that would end the authority or the URL.
bool IsHostName(const std::string& domain) {
    if (domain.empty()) return false;
    for (unsigned char c : domain)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) return false;
    return true;
}

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    return !part.empty() && QString::fromStdString(text).contains(QString::fromStdString(part), Qt::CaseInsensitive);
}

}  // namespace

std::string BuildVisitPageUrl(const Clinic::Visit& visit, const std::string& token) {
    const std::string domain = visit.account ? visit.account->domain : std::string();
    if (!IsHostName(domain)) return {};
    const std::string webroot = visit.platform ? visit.platform->webroot : std::string();
    return "https://" + domain + "/" + webroot + "auth?next=/visits/view/" + Encoded(visit.id) +
           "&sso_token=" + Encoded(token) + "&zm_embedding=1";
}

class ClinicVisitDetailsOnNavigationComplete : public OnNavigationCompletedCallback {
public:
    explicit ClinicVisitDetailsOnNavigationComplete(ClinicVisitDetailsWidget* page) : page_(page) {}
    void OnNavigationCompleted(std::wstring uri) override {
        if (page_) page_->OnNavigationComplete(QString::fromStdWString(uri).toStdString());
    }

private:
    QPointer<ClinicVisitDetailsWidget> page_;
};

ClinicVisitDetailsWidget::ClinicVisitDetailsWidget(ClinicDashboardWidget* dashboard, clinicVisitPtr_t visit,
                                                   std::shared_ptr<ZumiWebView> webView, QWidget* parent)
    : QWidget(parent), visit_(std::move(visit)), dashboard_(dashboard), webView_(webView) {
    setObjectName("ClinicVisitDetailsWidget");
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#ClinicVisitDetailsWidget { background-color: white; }");
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    topSection = new QWidget(this);
    topSection->setObjectName("topSection");
    topSection->setFixedHeight(65);
    auto* top = new QHBoxLayout(topSection);
    labPhoto = new QLabel(topSection);
    labPhoto->setObjectName("labPhoto");
    labPhoto->setFixedSize(48, 48);
    labPhoto->setScaledContents(true);
    labPhoto->setPixmap(QPixmap(":/images/images/clinic/avatar.svg"));
    auto* titles = new QVBoxLayout();
    labPatientHeader = new QLabel(topSection);
    labPatientHeader->setObjectName("labPatientHeader");
    labPatientHeader->setStyleSheet("QLabel { font-size: 11pt; font-weight: bold; }");
    labMeetingDetailsSubHeader = new QLabel(topSection);
    labMeetingDetailsSubHeader->setObjectName("labMeetingDetailsSubHeader");
    labMeetingDetailsSubHeader->setStyleSheet("color: grey;");
    const Qt::Alignment side = QApplication::isRightToLeft() ? (Qt::AlignRight | Qt::AlignAbsolute) : Qt::AlignLeft;
    for (QLabel* label : {labPatientHeader, labMeetingDetailsSubHeader}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    labPatientHeader->setAlignment(side | Qt::AlignBottom);
    labMeetingDetailsSubHeader->setAlignment(side | Qt::AlignTop);
    titles->addWidget(labPatientHeader);
    titles->addWidget(labMeetingDetailsSubHeader);
    top->addWidget(labPhoto);
    top->addLayout(titles, 1);
    page->addWidget(topSection);
    page->addStretch();

    navigationCallback_ = std::make_shared<ClinicVisitDetailsOnNavigationComplete>(this);
    if (visit_ && visit_->visit) {
        const Clinic::Visit& record = *visit_->visit;
        labPatientHeader->setText(Q(record.member ? record.member->full_name : std::string()));
        labMeetingDetailsSubHeader->setText(Q(record.room ? record.room->name : std::string()));
    }
    p_LoadVisitPage();
}

ClinicVisitDetailsWidget::~ClinicVisitDetailsWidget() {
    if (auto host = webView_.lock())
        if (host->browserWindow() && webTabId_ > 0) host->browserWindow()->CloseTab(static_cast<size_t>(webTabId_));
}

void ClinicVisitDetailsWidget::p_LoadVisitPage() {
    if (!visit_ || !visit_->visit) return;
    const Clinic::Visit& record = *visit_->visit;
    const auto token = record.platform ? ClinicAPI::getToken(record.platform->name) : nullptr;
    const std::string url = BuildVisitPageUrl(record, token ? token->token : std::string());
    if (url.empty()) {
        zumiLog("ClinicVisitDetailsWidget: the visit's account names no host; its page is not loaded", 0);
        return;
    }
    ++loads_;
    p_Navigate(url);
}

void ClinicVisitDetailsWidget::p_Navigate(const std::string& url) {
    const auto host = webView_.lock();
    if (!host) return;  // no embedded browser: the page shows no web content
    if (webTabId_ > 0) {
        if (host->browserWindow()) host->browserWindow()->NavigateTab(static_cast<size_t>(webTabId_), QString::fromStdString(url).toStdWString());
        return;
    }
    webTabId_ = host->OpenTab(QString::fromStdString(url).toStdWString(), navigationCallback_, {});
    if (webTabId_ >= 0 || retryCount_ >= 3 || retryPending_) return;
    retryPending_ = true;
    QTimer::singleShot(1000, this, [this, url] {
        retryPending_ = false;
        if (!isVisible()) return;
        ++retryCount_;
        p_Navigate(url);
    });
}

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

void ClinicVisitDetailsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto host = webView_.lock();
    if (!host) return;
    if (webTabId_ < 0)
        p_LoadVisitPage();
    else if (webTabId_ > 0 && host->browserWindow())
        host->browserWindow()->SwitchToTab(static_cast<size_t>(webTabId_));
}
