/*
 * Shows the two update dialogs of the client: a notice that offers or demands a new version, and a
 * plain message box that can open the update page. Both entry points may return before anything is
 * visible, because they post their work as an event to the GUI thread. In the notice, Install Now
 * runs the download on its own thread while a timer polls the result. Success sets the restart
 * mode and ends the client, so the install itself happens at shutdown. Each way the notice closes
 * leads to one OnClose, which deletes the window and lets the next notice open.
 */
#include "Windows/updateWarning/UpdateWarningWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <thread>

#include "ApplicationLayer/Startup/ZumiSignedLinks.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Tools/URL/zumiVersion.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/UpdaterInterface.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/update/ZumiUpdater.h"

namespace {

// The notice now standing, read and set only inside the posted event. As a QPointer it turns null
// by itself once the window is deleted, so nobody has to reset it.
QPointer<UpdateWarningWindow> gWarningWindow;

// The centre of a widget on the screen, "x,y", for the log.
QString UpdateNoticeScreenCentre(QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return QString("%1,%2").arg(c.x()).arg(c.y());
}

// Replaces each "Zumi" in an already translated text: with the application name "Acme", "Exit
// Zumi" becomes "Exit Acme". Without a name the text stays as it is.
QString WithAppName(QString text) {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? text : text.replace("Zumi", name);
}

// Taken from the steady clock, so a change of the system time cannot disturb it. Only differences
// between two values mean anything.
int64_t WarningNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

UpdateWarningWindow::UpdateWarningWindow(bool mandatory, bool noInstall, const std::string& releaseNotes,
                                         const std::string& additionalInstructions, const std::string&,
                                         int versionNumber, QWidget* parent)
    : QDialog(parent), mandatory_(mandatory), versionNumber_(versionNumber) {
    setObjectName("UpdateWarningWindow");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    resize(437, 510);
    setMinimumWidth(220);
    setMaximumWidth(600);
    // These four are looked up when a button is clicked or the timer ticks, so replacing them
    // after construction still takes effect. download and now must hold a callable by the time
    // Install Now is clicked.
    download = [](uint32_t version) { return ZumiUpdateDownload(version); };
    now = WarningNowMs;
    exitApplication = zumiUI::ExitApplication;
    quit = zumiQuitApp;

    auto* layout = new QVBoxLayout(this);
    auto* titleBar = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setObjectName("labTitle");
    close_ = new QPushButton("x", this);
    close_->setObjectName("btnClose");
    close_->setFixedSize(25, 25);
    titleBar->addWidget(title_);
    titleBar->addStretch();
    titleBar->addWidget(close_);
    layout->addLayout(titleBar);
    message_ = new QLabel(this);
    message_->setObjectName("labWarningMsg");
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    notes_ = new QTextEdit(this);
    notes_->setObjectName("editRelNotes");
    notes_->setReadOnly(true);
    notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(notes_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    installNow_ = new QPushButton(tr("Install Now"), this);
    installNow_->setObjectName("btnInstallNow");
    installNow_->setFixedWidth(100);
    remindLater_ = new QPushButton(tr("Remind Me Later"), this);
    remindLater_->setObjectName("btnRemindLater");
    exit_ = new QPushButton(WithAppName(tr("Exit Zumi")), this);
    exit_->setObjectName("btnExit");
    buttons->addWidget(installNow_);
    buttons->addWidget(remindLater_);
    buttons->addWidget(exit_);
    layout->addLayout(buttons);

    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    connect(remindLater_, &QPushButton::clicked, this, &UpdateWarningWindow::p_OnBtnRemindMeLater);
    connect(exit_, &QPushButton::clicked, this, &UpdateWarningWindow::p_OnBtnExit);
    connect(installNow_, &QPushButton::clicked, this, &UpdateWarningWindow::p_OnBtnInstallNow);

    // Exit and Remind Me Later exclude each other: a required notice keeps only Exit, an optional
    // one keeps Remind Me Later and the close button.
    if (mandatory) {
        title_->setText(tr("Update Required"));
        message_->setText(WithAppName(
            tr("An update is required. Please update to the newest version to continue using Zumi Messenger.")));
        remindLater_->hide();
        close_->hide();
    } else {
        title_->setText(tr("Update Available"));
        message_->setText(WithAppName(tr("A new version of Zumi Messenger is available. We recommend that you update "
                                         "to experience the newest features and fixes.")));
        exit_->hide();
    }
    setWindowTitle(title_->text());
    // There is nothing to install unless the offered version is higher: on build 120 an offer of
    // 120 hides the button, an offer of 121 leaves it.
    if (noInstall || GetAppBuildNumber() >= versionNumber) installNow_->hide();
    // The server's texts are shown as they are, never as markup.
    QString notes = tr("Release Notes:") + "\n\n" + QString::fromStdString(releaseNotes);
    if (!additionalInstructions.empty()) notes += "\n" + QString::fromStdString(additionalInstructions);
    notes_->setPlainText(notes);
    // Only prepared here; it starts with the download and runs ten times a second until the result
    // is in.
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &UpdateWarningWindow::p_OnTimerTick);
}

// The three buttons report their choice as 0 for Install Now, 1 for this one and 2 for Exit. The
// title bar's close button and Escape report none.
void UpdateWarningWindow::p_OnBtnRemindMeLater() {
    VavaSendUpdatePromptEvent(1);
    close();
}

void UpdateWarningWindow::p_OnBtnExit() {
    VavaSendUpdatePromptEvent(2);
    if (quit) quit();
}

// Disabling the button keeps a second click from starting another download and replacing
// download_. The task holds copies of the function and the version and is itself kept alive by the
// thread's shared_ptr, so the detached thread never touches the window, which may be closed and
// deleted before the download ends.
void UpdateWarningWindow::p_OnBtnInstallNow() {
    VavaSendUpdatePromptEvent(0);
    installStart_ = now();
    installNow_->setEnabled(false);
    auto task = std::make_shared<std::packaged_task<bool()>>(
        [fetch = download, version = static_cast<uint32_t>(versionNumber_)] { return fetch(version); });
    download_ = task->get_future().share();
    std::thread([task] { (*task)(); }).detach();
    timer_->start();
    zumiLog("UpdateWarningWindow: Install Now, downloading", 2);
}

void UpdateWarningWindow::p_OnTimerTick() {
    // A wait of zero seconds only asks whether the result is there, so the GUI thread never blocks
    // on the download.
    if (download_.valid() && download_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        timer_->stop();
        if (download_.get()) {
            zumiLog("UpdateWarningWindow: the update is ready, installing as the client ends", 2);
            // Must be set before the exit starts: restart_with_update reads it at the end of the
            // client and installs the pending package only for 3.
            gRestartMode = 3;
            if (exitApplication) exitApplication();
        } else {
            zumiLog("UpdateWarningWindow: the download failed", 0);
            // After a failure the notice stays open with its remaining buttons, but offers no
            // second try.
            installNow_->hide();
        }
        return;
    }
    const int64_t elapsed = now() - installStart_;
    // The dots grow from one to three and start over, a step each 500 ms: at 1200 ms, 1200 / 500
    // is 2 and gives three dots; at 1500 ms, 3 % 3 is 0 and gives one.
    installNow_->setText(tr("Installing") + QString((elapsed / 500) % 3 + 1, '.'));
}

// For a visible dialog QDialog::closeEvent calls reject(), so ReportClosed is often reached twice
// during one close.
void UpdateWarningWindow::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted()) ReportClosed();
}

// A rejection (Escape, the sign-out's sweep of open dialogs) only hides a dialog: the notice
// is closed then as well, so it goes and the next notice may open.
void UpdateWarningWindow::reject() {
    QDialog::reject();
    ReportClosed();
}

// Lets OnClose out once per window. The flag is set before the signal, so a slot that closes the
// window again finds it already set.
void UpdateWarningWindow::ReportClosed() {
    if (closeReported_) return;
    closeReported_ = true;
    emit OnClose();
}

void UpdateWarningWindow::keyPressEvent(QKeyEvent* event) {
    // A required notice has no way out but Exit: Escape leaves it open.
    if (mandatory_ && event->matches(QKeySequence::Cancel)) {
        event->accept();
        zumiLog("UpdateWarningWindow: Escape, the required notice stays", 2);
        return;
    }
    QDialog::keyPressEvent(event);
}

// The event runs later, when the caller's strings may be gone, so it captures copies of all
// arguments.
void showUpdateWarningWindow(bool mandatory, bool noInstall, const std::string& releaseNotes,
                             const std::string& additionalInstructions, const std::string& latestVersion,
                             const int& latestVersionNumber) {
    const int version = latestVersionNumber;
    QtGUIThread::PostEvent([=] {
        // While a notice stands, a further one is dropped rather than queued, even if it names a
        // newer version.
        if (gWarningWindow) return;
        // A child of the main window: modal to it, and kept above it by the window manager.
        auto* window = new UpdateWarningWindow(mandatory, noInstall, releaseNotes, additionalInstructions,
                                               latestVersion, version, ZumiMainWindow::Current());
        gWarningWindow = window;
        // OnClose is emitted from inside the window's own close handling, so deletion has to wait
        // for the event loop; deleting at once would destroy the object while its method still
        // runs.
        QObject::connect(window, &UpdateWarningWindow::OnClose, window, [window] { window->deleteLater(); });
        // Centres by the size set in the constructor: 437 x 510 on a free area of 1920 x 1040 at
        // 0,0 gives 959 - 218 = 741 and 519 - 254 = 265.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
        // Unlike exec(), open() returns at once, so the rest of this event still runs while the
        // notice is up.
        window->open();
        // Where its buttons stand on the screen, once laid out.
        if (QLayout* layout = window->layout()) layout->activate();
        // Begins with its own separator, so it can follow "shown" directly, and stays empty when
        // no button is left to list.
        std::string where;
        for (const char* name : {"btnInstallNow", "btnRemindLater", "btnExit"})
            if (auto* button = window->findChild<QPushButton*>(name); button && !button->isHidden())
                where += std::string(where.empty() ? ", " : "; ") + name + " at " +
                         UpdateNoticeScreenCentre(button).toStdString();
        zumiLog("UpdateWarningWindow: shown" + where, 2);
    });
}

// Returns the box unshown. It deletes itself when closed, so a caller that shows it must not
// delete it or keep a plain pointer beyond that.
QtMessageBox* BuildNeedToUpdateBox(const std::string& message, const std::string& title, bool updatesAllowed) {
    auto* box = new QtMessageBox(QPixmap(), QString::fromStdString(title), QString::fromStdString(message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->setModal(false);
    // The peer's words are shown as they are, never as markup.
    box->Form().labDescription->setTextFormat(Qt::PlainText);
    QPushButton* dismiss = box->p_CreateButton(QObject::tr("Dismiss"), QtMessageBox::kRoleCancel);
    dismiss->setObjectName("btnDismiss");
    dismiss->setDefault(true);
    box->SetEnterButton(dismiss);
    if (!updatesAllowed) return box;
    QPushButton* check = box->p_CreateButton(QObject::tr("Check for Updates"), QtMessageBox::kRoleConfirm);
    check->setObjectName("btnCheckForUpdates");
    check->setStyleSheet("color:#64A134;");
    // The signal comes for whichever button was clicked, so Dismiss has to be filtered out here.
    QObject::connect(box, &QtMessageBox::buttonClicked, box, [check](QAbstractButton* clicked) {
        if (clicked != check) return;
        const std::string page = PortalPageUrl("/update");
        zumiLog("ShowNeedToUpdateMessage: Check for Updates, opening the update page", 2);
        if (page.empty() || !OpenLink(page)) zumiLog("ShowNeedToUpdateMessage: the update page did not open", 0);
    });
    return box;
}

// Unlike the update notice there is no guard against a second box: each call opens its own.
// Whether updates are allowed is asked when the event runs, not when the call is made.
void ShowNeedToUpdateMessage(const std::string& message, const std::string& title) {
    zumiLog((ZumiFormat("ShowNeedToUpdateMessage(%1%, %2%)") % message % 1).str(), 2);
    QtGUIThread::PostEvent([message, title] {
        QtMessageBox* box = BuildNeedToUpdateBox(message, title, ZumiUpdatesAllowed());
        box->adjustSize();
        box->show();
        box->raise();
        if (QLayout* layout = box->layout()) layout->activate();
        QString where;
        // The second button is missing when updates are not allowed; findChild then gives null and
        // the name is skipped.
        for (const char* name : {"btnDismiss", "btnCheckForUpdates"})
            if (auto* button = box->findChild<QPushButton*>(name))
                where += QString(where.isEmpty() ? "" : ", ") + button->text() + " at " + UpdateNoticeScreenCentre(button);
        zumiLog("ShowNeedToUpdateMessage: shown, " + where.toStdString(), 2);
    });
}
