/*
 * Asks the user for a web proxy's credentials and hands the result to every waiting thread through
 * one shared future per realm. A request looks the realm up in a locked map; when it is new, the
 * future is stored there and the opening of a window is posted to the Qt thread. The window keeps
 * the answer while it closes: the close handler first takes the realm out of the map, then the
 * deferred destruction fulfils the promise. A request that comes after the close therefore starts
 * a new prompt instead of getting the old answer.
 */
#include "Windows/ProxyAuthWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QApplication>
#include <QVBoxLayout>
#include <QWindow>

#include <map>
#include <mutex>

#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace proxy_auth_window {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Where the operator explains which addresses a firewall must let through.
constexpr const char* kFirewallHelpPage = "https://zumi.example/support/firewall";

// The # selectors match the object names set in the constructor, so renaming a widget there
// silently drops its style.
constexpr const char* kStyle = R"(
* { font-family: Arial, "Microsoft YaHei"; font-size: 8pt; }
QPushButton { border: none; background: #73A328; color: #FFF; padding: 5px 15px 5px 15px; font-weight: bold; }
QPushButton:hover { background: #89C62C; }
QPushButton:disabled { background: #C6C6C6; }
QLineEdit { background: #FFF; border: 1px solid #B2B2B2; }
#centralwidget { background-color: #FFFFFF; border: 1px solid #B2B2B2; }
#panelTabBackground { background: #C0C0C0; }
#labTitle { font-size: 9pt; }
#labError { color: red; }
#btnClose { border-image: url(:/images/images/buttons/close-normal.svg); background: transparent; padding: 0px; }
#btnClose:hover { border-image: url(:/images/images/buttons/close-pressed.svg); background: #D8D8D8; }
#btnClose:pressed { border-image: url(:/images/images/buttons/close-pressed.svg); }
)";

// Guards gPending, which the asking threads and the Qt thread's close handler both change.
std::mutex gPendingLock;
// Holds a realm from the first request until its window closes, so an entry can exist before the
// window is on screen.
std::map<std::string, std::shared_future<ProxyAnswer>> gPending;

std::string ProxyMessage() {
    return std::string("Zumi can't connect to the server.<br/>Instead, it's being asked to authenticate for a Web "
                       "Proxy.<br/><br/>Please contact your IT Staff to allow Zumi access.<br/><br/>For more "
                       "information, check <a href=\"") +
           kFirewallHelpPage + "\">" + kFirewallHelpPage +
           "</a> <br/><br/>If you have a username and password for the web proxy, you can enter them below.";
}

QLabel* Label(QWidget* parent, const char* name, const std::string& text = {}) {
    auto* label = new QLabel(Q(text), parent);
    label->setObjectName(name);
    return label;
}

// Runs on the Qt thread. The window has no parent to delete it; its own closeEvent schedules the
// deletion.
void OpenWindow(const std::shared_ptr<std::promise<ProxyAnswer>>& promise, const std::string& realm,
                const std::string& detail) {
    auto* window = new ProxyAuthWindow(promise, nullptr);
    // Without a screen the pointer is null and the window keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
    // The realm is copied into the handler, because the reference passed in is gone by the time
    // the user closes the window.
    QObject::connect(window, &ProxyAuthWindow::OnClose, [realm] {
        std::lock_guard<std::mutex> g(gPendingLock);
        gPending.erase(realm);
    });
    window->Message()->setText(Q(::tr(ProxyMessage(), "proxy auth login message")));
    window->adjustSize();
    window->Error()->setText(Q(detail));
    // Modality has to be set before show(); Qt does not apply a change to a window that is already
    // visible.
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    // The constructor sets WA_ShowWithoutActivating, so show() alone leaves the focus where it
    // was. Activation has to be asked for before the user name field can take the typing.
    window->activateWindow();
    window->raise();
    window->Username()->setFocus();
}

}  // namespace
}  // namespace proxy_auth_window

namespace paw = proxy_auth_window;

// Builds the widgets by hand and connects them, but does not show the window. The promise is
// shared with the posted task that opens the window, and is fulfilled in the destructor.
ProxyAuthWindow::ProxyAuthWindow(std::shared_ptr<std::promise<ProxyAnswer>> promise, QWidget* parent)
    : QMainWindow(parent), promise_(std::move(promise)) {
    setObjectName("ProxyAuthWindow");
    resize(309, 189);
    setStyleSheet(paw::kStyle);

    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(central);
    column->setObjectName("verticalLayout_2");
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto* titleBar = new QWidget(central);
    titleBar->setObjectName("panelTabBackground");
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(29);
    titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setObjectName("horizontalLayout_7");
    titleRow->setSpacing(0);
    titleRow->setContentsMargins(10, 0, 1, 0);
    labTitle = paw::Label(titleBar, "labTitle", "Authentication Required");
    titleRow->addWidget(labTitle);
    titleRow->addSpacerItem(new QSpacerItem(50, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnClose = new QPushButton(titleBar);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(25, 25);
    titleRow->addWidget(btnClose);
    column->addWidget(titleBar);

    auto* body = new QWidget(central);
    body->setObjectName("widget");
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setObjectName("verticalLayout");
    labMessage = paw::Label(body, "labMessage", "The server requires a username and password");
    labMessage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The message carries line breaks and a link as markup, so the format is fixed instead of
    // being detected from the text.
    labMessage->setTextFormat(Qt::RichText);
    labMessage->setWordWrap(true);
    labMessage->setOpenExternalLinks(true);
    // Setting the flags replaces the label's defaults: the text can be selected with the mouse,
    // and the link can be reached by mouse and keyboard.
    labMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                        Qt::LinksAccessibleByKeyboard);
    bodyColumn->addWidget(labMessage);
    bodyColumn->addSpacerItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* grid = new QGridLayout();
    grid->setObjectName("gridLayout");
    editUsername = new QLineEdit(body);
    editUsername->setObjectName("editUsername");
    editPassword = new QLineEdit(body);
    editPassword->setObjectName("editPassword");
    editPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(paw::Label(body, "labUsername", ::tr("Username:", "username")), 0, 0);
    grid->addWidget(editUsername, 0, 1);
    grid->addWidget(paw::Label(body, "labPassword", ::tr("Password:", "password")), 1, 0);
    grid->addWidget(editPassword, 1, 1);
    bodyColumn->addLayout(grid);
    auto* errorRow = new QWidget(body);
    errorRow->setObjectName("widget_2");
    auto* errorLayout = new QHBoxLayout(errorRow);
    errorLayout->setObjectName("horizontalLayout_2");
    errorLayout->setSpacing(0);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labError = paw::Label(errorRow, "labError", "Web Proxy Authentication");
    errorLayout->addWidget(labError);
    bodyColumn->addWidget(errorRow);
    bodyColumn->addSpacerItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttonRow = new QWidget(body);
    buttonRow->setObjectName("widget_3");
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setObjectName("horizontalLayout");
    buttons->setSpacing(6);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnLogin = new QPushButton(paw::Q(::tr("Login", "")), buttonRow);
    btnLogin->setObjectName("btnLogin");
    btnCancel = new QPushButton(paw::Q(::tr("Cancel", "")), buttonRow);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnLogin);
    buttons->addWidget(btnCancel);
    bodyColumn->addWidget(buttonRow);
    column->addWidget(body);
    setCentralWidget(central);

    setWindowTitle(paw::Q(::tr("Authentication Required", "")));
    // The window is frameless, so this label stands in for the native title bar and repeats the
    // translated title.
    labTitle->setText(windowTitle());
    // Each call places its second widget right after its first, so the calls must stay in chain
    // order: user name, password, login, cancel, close.
    QWidget::setTabOrder(editUsername, editPassword);
    QWidget::setTabOrder(editPassword, btnLogin);
    QWidget::setTabOrder(btnLogin, btnCancel);
    QWidget::setTabOrder(btnCancel, btnClose);

    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    // The prompt stops every request of the client until it is answered: a window of ours
    // that shows later (the welcome window at start-up) must not cover it.
    qApp->installEventFilter(this);

    // Close and cancel go straight to close() and leave answer_ empty, which the waiting threads
    // receive as no credentials.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(btnLogin, &QPushButton::clicked, this, &ProxyAuthWindow::p_OnBtnLogin);
    connect(editUsername, &QLineEdit::returnPressed, this, &ProxyAuthWindow::p_OnBtnLogin);
    connect(editPassword, &QLineEdit::returnPressed, this, &ProxyAuthWindow::p_OnBtnLogin);
}

// Delivers the answer here, so a window destroyed without a login still releases the threads
// waiting on the future. set_value throws when the promise already has a value; the exception is
// caught because one leaving a destructor would end the process.
ProxyAuthWindow::~ProxyAuthWindow() {
    try {
        if (promise_) promise_->set_value(answer_);
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("ProxyAuthWindow: the answer was given already: %1%") % e.what()).str(), 0);
    } catch (...) {
        zumiLog("ProxyAuthWindow: the answer was given already", 0);
    }
}

// Reached by the button and by Enter in either field. An empty field keeps the window open with an
// error; the text is not trimmed, so a single space counts as filled in.
void ProxyAuthWindow::p_OnBtnLogin() {
    const std::string user = editUsername->text().toStdString();
    const std::string password = editPassword->text().toStdString();
    if (user.empty() || password.empty()) {
        labError->setText(paw::Q(::tr("Both fields are required", "proxy auth login fields required")));
        return;
    }
    // Must be stored before close(), since the destructor that follows sends whatever answer_ then
    // holds.
    answer_ = ProxyCredentials{user, password};
    close();
}

// OnClose removes the realm from the pending map before the promise is fulfilled. Deletion is
// deferred because this object is still handling its own event.
void ProxyAuthWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit OnClose();
    deleteLater();
}

// Installed on the application, so it sees the events of other objects too and passes them on
// unchanged. Only another top-level widget being shown matters; child widgets and this window
// itself are left out, the latter so that it does not answer its own show.
bool ProxyAuthWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        QTimer::singleShot(0, this, [this] {
            raise();
            activateWindow();
        });
    return QMainWindow::eventFilter(watched, event);
}

void ProxyAuthWindow::mousePressEvent(QMouseEvent* event) {
    // Frameless: the window manager moves it when asked to.
    if (QWindow* native = windowHandle(); native && native->startSystemMove()) {
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

// Lookup and insertion happen under one lock, so two threads asking for the same realm at once get
// one window. The window shows the detail of the first request; that of a later one joining it is
// not used.
std::shared_future<ProxyAnswer> createProxyAuthWindow(const std::string& realm, const std::string& detail) {
    std::lock_guard<std::mutex> g(paw::gPendingLock);
    if (auto it = paw::gPending.find(realm); it != paw::gPending.end()) return it->second;
    auto promise = std::make_shared<std::promise<ProxyAnswer>>();
    std::shared_future<ProxyAnswer> answer = promise->get_future().share();
    // Stored before the window is posted, so the entry is there when the close handler comes to
    // erase it.
    paw::gPending.emplace(realm, answer);
    QtGUIThread::PostEvent([promise, realm, detail] { paw::OpenWindow(promise, realm, detail); });
    return answer;
}

void RegisterProxyAuthWindow() {
    // The second callable is evaluated when it is called, not at registration, so it judges the
    // calling thread and the quitting flag of that moment.
    SetCreateProxyAuthWindow(createProxyAuthWindow, [] {
        // The window opens on the Qt thread: waiting there would wait for ever. A quitting
        // client answers none, so a transfer waiting for the user lets the shutdown go on.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            return std::string("asked on the user interface's own thread");
        if (gApplicationQuitting.load()) return std::string("the client is quitting");
        return std::string();
    });
}
