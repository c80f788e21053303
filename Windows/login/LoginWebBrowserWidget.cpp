/*
 * Builds the frameless sign-in window and turns one matching browser request into one call of the
 * creator's callback. The constructor lays out a title bar and the browser area, creates the two
 * browser handlers and then navigates. Requests come back through the resource handler to
 * OnWebResourceRequested, which compares them with the redirect address, parses the query, calls
 * the callback and closes the window. The tab id decides whether Navigate opens a tab or reuses
 * one, and the answered flag keeps a second match from being delivered.
 */
#include "Windows/login/LoginWebBrowserWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWindow>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/web_view_host/ZumiWebView.h"

// Finished navigations are ignored: the answer is recognised from the address of a request, not
// from a page that has loaded.
class LoginWebBrowserOnNavigationComplete : public OnNavigationCompletedCallback {
public:
    explicit LoginWebBrowserOnNavigationComplete(LoginWebBrowserWidget* widget) : widget_(widget) {}
    void OnNavigationCompleted(std::wstring) override {}

private:
    LoginWebBrowserWidget* widget_;
};

class LoginWebBrowserOnWebResourceRequested : public OnWebResourceRequestedCallback {
public:
    explicit LoginWebBrowserOnWebResourceRequested(LoginWebBrowserWidget* widget) : widget_(widget) {}
    void OnWebResourceRequested(std::wstring uri) override { widget_->OnWebResourceRequested(uri); }

private:
    // Not owned. The widget holds this handler through a shared_ptr, so the pointer is valid only
    // while the widget lives.
    LoginWebBrowserWidget* widget_;
};

namespace {

const char* const kLoginCloseStyle =
    "QPushButton\n{\n\tborder: none;\n\tmargin: 0px;\n\tpadding: 0px;\n\tbackground: transparent;\n\tborder-image: "
    "url(:/images/images/buttons/close-normal.svg);\n}\n\nQPushButton:hover\n{\n\tborder-image: "
    "url(:/images/images/buttons/close-pressed.svg);\n\tbackground: #D8D8D8;\n}\n\nQPushButton:pressed\n{\n\t"
    "border-image: url(:/images/images/buttons/close-pressed.svg);\n}";

}  // namespace

LoginWebBrowserWidget::LoginWebBrowserWidget(const std::string& pageUrl, const std::string& redirect,
                                             Callback redirectCallback, QWidget* parent)
    : QWidget(parent), callback(std::move(redirectCallback)), url(pageUrl), redirectUri(redirect) {
    setObjectName("LoginWebBrowserWidget");
    // close() also schedules the widget's deletion, so code that keeps a pointer to this window
    // needs one that clears itself, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without the system's frame there is no native title bar; the bar built below supplies the
    // close button and mousePressEvent the moving.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    resize(450, 700);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet("#LoginWebBrowserWidget\n{\n\tbackground-color:white;\n\tborder: 1px solid;\n}");

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    auto* titleBar = new QWidget(this);
    titleBar->setObjectName("titleBar");
    titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    titleBar->setFixedHeight(29);
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setStyleSheet("#titleBar\n{\n\tbackground:#C0C0C0;\n}");
    auto* horizontalLayout_7 = new QHBoxLayout(titleBar);
    horizontalLayout_7->setSpacing(0);
    horizontalLayout_7->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_7->addSpacerItem(new QSpacerItem(10, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    horizontalLayout_7->addSpacerItem(new QSpacerItem(5, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* labIcon = new QLabel(titleBar);
    labIcon->setObjectName("labIcon");
    labIcon->setFixedSize(20, 20);
    labIcon->setPixmap(QPixmap(":/images/images/logo.svg"));
    labIcon->setScaledContents(true);
    horizontalLayout_7->addWidget(labIcon);
    horizontalLayout_7->addSpacerItem(new QSpacerItem(5, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    labTitle = new QLabel(titleBar);
    labTitle->setObjectName("labTitle");
    horizontalLayout_7->addWidget(labTitle);
    // The one expanding spacer in the bar takes up the spare width and so keeps the close button
    // at the right edge.
    horizontalLayout_7->addSpacerItem(new QSpacerItem(151, 8, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnClose = new QPushButton(titleBar);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(25, 25);
    btnClose->setStyleSheet(kLoginCloseStyle);
    horizontalLayout_7->addWidget(btnClose);
    horizontalLayout_7->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Fixed, QSizePolicy::Fixed));
    verticalLayout->addWidget(titleBar);

    // The widget holds the browser's own widget in its layout; no foreign window is embedded.
    auto* area = new QWidget(this);
    area->setObjectName("webview2Container");
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    area->setStyleSheet(
        "#webview2Container{border-bottom: 1px solid #E1E3E2; border-left: 1px solid #E1E3E2; border-right: 1px solid "
        "#E1E3E2; }");
    auto* areaLayout = new QVBoxLayout(area);
    // One pixel is left free at the left, right and bottom, where the area draws its border; the
    // top has no border and needs no margin.
    areaLayout->setContentsMargins(1, 0, 1, 1);
    webView = std::make_shared<ZumiWebView>(area);
    // Without a browser widget a label takes its place and container stays null.
    if (QWidget* browser = webView->Widget()) {
        container = browser;
        container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        areaLayout->addWidget(container);
    } else {
        auto* missing = new QLabel(area);
        missing->setObjectName("labBrowserMissing");
        missing->setAlignment(Qt::AlignCenter);
        missing->setWordWrap(true);
        missing->setText(zumiqt::Q(::tr("The sign-in page cannot be shown: the embedded browser is not available.", "")));
        areaLayout->addWidget(missing);
    }
    verticalLayout->addWidget(area);

    // Both handlers must exist before Navigate runs at the end of the constructor, because it
    // passes them to OpenTab.
    navigationCompleteHandler = std::make_shared<LoginWebBrowserOnNavigationComplete>(this);
    resourceRequestedHandler = std::make_shared<LoginWebBrowserOnWebResourceRequested>(this);
    connect(btnClose, &QPushButton::clicked, this, &LoginWebBrowserWidget::p_onBtnClose);
    setWindowTitle(zumiqt::Q(::tr("Login", "")));
    labTitle->setText(zumiqt::Q(::tr("Login", "")));
    Navigate(url);
}

LoginWebBrowserWidget::~LoginWebBrowserWidget() {
    // The browser's widget is a child of this one; the host goes first so that it deletes it.
    webView.reset();
}

// Reuses the tab once there is one, otherwise opens it. A negative id from OpenTab means failure
// and leads to another attempt a second later: if the first call gives -1 and the next gives 3,
// later calls navigate tab 3.
void LoginWebBrowserWidget::Navigate(const std::string& target) {
    const std::wstring wide = QString::fromStdString(target).toStdWString();
    if (tabId > 0) {
        if (auto* window = webView->browserWindow()) window->NavigateTab(static_cast<size_t>(tabId), wide);
        return;
    }
    tabId = webView->OpenTab(wide, navigationCompleteHandler, resourceRequestedHandler, redirectUri);
    if (tabId < 0 && !retryPending) {
        // Further failed calls while the timer runs start no second timer; the pending one keeps
        // the target it was started with.
        retryPending = true;
        // With this as the timer's context, Qt drops the call if the widget is destroyed first.
        QTimer::singleShot(1000, this, [this, target] {
            retryPending = false;
            // Each failed attempt may schedule the next, so the visibility check is what ends the
            // retries once the window is hidden or closed.
            if (isVisible()) Navigate(target);
        });
    }
}

RedirectParameters LoginWebBrowserWidget::ParseRedirect(const std::string& uri) {
    RedirectParameters parameters;
    // The query is split while still encoded and decoded afterwards, so an encoded separator stays
    // inside its value: "?code=a%26b&state=x" gives code "a&b" and state "x". A plus sign stays a
    // plus.
    const QUrlQuery query(QUrl(QString::fromStdString(uri)).query(QUrl::FullyEncoded));
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        // A later name replaces an earlier one.
        parameters[item.first.toStdString()] = item.second.toStdString();
    }
    return parameters;
}

void LoginWebBrowserWidget::OnWebResourceRequested(const std::wstring& uri) {
    // The answer is taken once; an empty redirect address never matches (a provider without a
    // redirect address fails before its window opens).
    if (answered || redirectUri.empty()) return;
    const std::string text = QString::fromStdWString(uri).toStdString();
    // A backward search from position 0 can match only at the very start, so an address that
    // merely contains the redirect address further on, say in its query, is passed over.
    if (text.rfind(redirectUri, 0) != 0) return;
    // Set before the callback and close(), because deletion is deferred and another request could
    // still arrive in between.
    answered = true;
    if (callback) callback(ParseRedirect(text));
    close();
}

// Only the user's click reports BrowserLoginClosed. The answer path calls close() directly, so a
// completed sign-in is not reported as an abandoned one.
void LoginWebBrowserWidget::p_onBtnClose() {
    DispatchWelcomeEvent(WelcomeEvent::BrowserLoginClosed);
    close();
}

void LoginWebBrowserWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the window is shown its own tab is brought forward; an id of 0 or below means
    // there is no tab yet.
    if (auto* window = webView->browserWindow(); window && tabId > 0)
        window->SwitchToTab(static_cast<size_t>(tabId));
}

void LoginWebBrowserWidget::mousePressEvent(QMouseEvent* event) {
    // Pressing anywhere outside the page moves the frameless window.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}
