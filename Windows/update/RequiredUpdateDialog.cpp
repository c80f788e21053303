/*
 * Runs the required-update dialog from the caller's request to its answer. Run marks the shared
 * state as running, posts the dialog to the Qt thread and blocks until a result arrives. Unless
 * the client may not update itself, the constructor starts the download on a thread of its own,
 * which reports through an atomic byte count and a future; a timer polls both and moves the dialog
 * to ready or failed. The buttons and the close box all end in Finish, which records the answer
 * under the lock. Callers fill the state's version and flags before Run, because the constructor
 * reads them once.
 */
#include "Windows/update/RequiredUpdateDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/main/UpdaterInterface.h"
#include "Windows/update/ZumiUpdater.h"

namespace {

constexpr int kBarMiB = 25;
// A package already in the data folder makes the download return almost at once; the dialog still
// shows progress for this long before it offers Update.
constexpr int64_t kShortestShowMs = 5000;
// Measured from the last bytes that arrived, not from the start, so a slow download that keeps
// moving does not count as stalled.
constexpr int64_t kStallMs = 120000;

// The steady clock does not jump when the system time is changed, so the two limits above stay
// true durations.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An empty value counts as missing, so the texts do not end up with a blank where the address
// belongs.
std::string InstallValueOr(const char* name, const char* fallback) {
    std::string value;
    return ReadClientRegistryStringSilently(name, value) && !value.empty() ? value : fallback;
}
std::string ProductWebSite() { return InstallValueOr("ProductWebSite", "https://www.zumi.com"); }
std::string SupportEmail() { return InstallValueOr("SupportEmail", "support@zumi.com"); }

QString Tr(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("UpdateUI", text, comment);
}

}  // namespace

namespace zumiUI {

void UpdateUI::SetVersion(uint32_t v) {
    std::lock_guard<std::mutex> g(lock);
    version = v;
}

// Only raises a flag, so it may be called from other threads; p_OnTick reads the flag on the Qt
// thread. Without a run the flag stays as it was and cannot leak into the next one.
void UpdateUI::Reveal() {
    std::lock_guard<std::mutex> g(lock);
    if (running) visible = true;
}

// Gives the button's result, or 0 when there is no answer: a run is already in progress, or the
// client began to quit during the wait.
int UpdateUI::Run() {
    {
        std::lock_guard<std::mutex> g(lock);
        if (running) return 0;
        running = true;
        shown = false;
        failed = false;
    }
    auto self = RequiredUpdate();
    // Shared with the dialog's handler, because Run may leave early on quitting; a dialog that
    // finishes later still has a promise to write to.
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    QtGUIThread::PostEvent([self, done] {
        auto* dialog = new RequiredUpdateDialog(self);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QDialog::finished, [dialog, done](int) { done->set_value(dialog->Result()); });
        dialog->open();
    });
    // The caller waits for the user's answer, but never past the client's end.
    while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
        if (gApplicationQuitting) return 0;
    return result.get();
}

std::shared_ptr<UpdateUI> RequiredUpdate() {
    static std::once_flag filled;
    // Filled once per process, under the state's lock; later callers get the same state with
    // whatever they or others have set in it since.
    std::call_once(filled, [] {
        std::lock_guard<std::mutex> g(UpdateUIInstance->lock);
        UpdateUI& ui = *UpdateUIInstance;
        ui.download = [](uint32_t version, std::atomic<uint64_t>& bytes) {
            return ZumiUpdateDownload(version, [&bytes](uint64_t n) { bytes = n; });
        };
        ui.now = SteadyMs;
        ui.quit = zumiQuitApp;
        ui.logout = [] { zumiDoLogout(false); };
    });
    return UpdateUIInstance;
}

}  // namespace zumiUI

RequiredUpdateDialog::RequiredUpdateDialog(std::shared_ptr<zumiUI::UpdateUI> state, QWidget* parent)
    : QDialog(parent), state_(std::move(state)), bytes_(std::make_shared<std::atomic<uint64_t>>(0)) {
    // Copied out so that the lock is not held while the widgets are built.
    bool cannotUpdate, showLogout;
    uint32_t version;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        cannotUpdate = state_->cannotUpdate;
        showLogout = state_->showLogout;
        version = state_->version;
    }
    setObjectName(cannotUpdate ? "UpdateTooOld" : "UpdateProgress");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(this);
    text_->setObjectName("updateText");
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    layout->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    update_ = new QPushButton(this);
    update_->setObjectName("btnUpdate");
    buttons->addWidget(update_);
    if (!cannotUpdate) {
        bar_ = new QProgressBar(this);
        bar_->setObjectName("updateProgress");
        bar_->setRange(0, kBarMiB);
        bar_->setValue(0);
        bar_->setTextVisible(false);
        layout->addWidget(bar_);
        exit_ = new QPushButton(Tr("Exit"), this);
        exit_->setObjectName("btnExit");
        buttons->addWidget(exit_);
        connect(exit_, &QPushButton::clicked, this, [this] { Finish(2); });
    }
    if (showLogout) {
        logout_ = new QPushButton(Tr("Logout", "menu item - logout"), this);
        logout_->setObjectName("btnLogout");
        buttons->addWidget(logout_);
        connect(logout_, &QPushButton::clicked, this, [this] { Finish(8); });
    }
    layout->addLayout(buttons);
    connect(update_, &QPushButton::clicked, this, [this] { Finish(1); });

    if (cannotUpdate) {
        setWindowTitle(Tr("Your Zumi version is too old to run :-("));
        // The web site is already part of the text that is looked up for translation, while %1%
        // stays in it and is replaced by the e-mail address afterwards.
        const std::string body =
            "Your Zumi version is too old to run but cannot be updated automatically.\r\nPlease uninstall Zumi and "
            "reinstall it from " +
            ProductWebSite() + ".\r\nPlease contact your system administrator or %1% for help.";
        text_->setText(Tr(body.c_str()).replace("%1%", QString::fromStdString(SupportEmail())));
        update_->setText(Tr("OK"));
        update_->setDefault(true);
        zumiLog("UpdateUI: the too-old notice is shown", 2);
        return;
    }
    setWindowTitle(Tr("Update Progress", "progress while downloading an update"));
    text_->setText(Tr("A Zumi update is required. Please wait while it is being downloaded."));
    update_->setText(Tr("Update", "verb"));
    update_->setEnabled(false);
    update_->setDefault(true);
    {
        std::lock_guard<std::mutex> g(state_->lock);
        gUpdateDialogStarted = true;
        // The task holds its own copies of the function, the version and the byte counter, and
        // nothing of the dialog. The thread is detached, so closing the dialog neither waits for
        // the download nor leaves it with a dangling counter.
        auto task = std::make_shared<std::packaged_task<bool()>>(
            [download = state_->download, version, bytes = bytes_] { return download(version, *bytes); });
        // Shared, because p_OnTick calls get() on each tick until the shortest show time is over,
        // and a plain future allows that only once.
        download_ = task->get_future().share();
        std::thread([task] { (*task)(); }).detach();
    }
    startTick_ = state_->now();
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &RequiredUpdateDialog::p_OnTick);
    timer_->start();
    zumiLog((ZumiFormat("UpdateUI: downloading version %1%") % version).str(), 2);
}

RequiredUpdateDialog::~RequiredUpdateDialog() = default;

void RequiredUpdateDialog::p_OnTick() {
    const int64_t now = state_->now();
    bool bringToFront = false;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        // visible is the request and shown records that it was met, so the dialog is raised once
        // and not on every tick.
        if (state_->visible && !state_->shown) bringToFront = state_->shown = true;
    }
    if (bringToFront) raise();
    const uint64_t bytes = bytes_->load();
    if (bytes > lastBytes_) {
        lastProgressTime_ = now;
        lastBytes_ = bytes;
        // Whole MiB, capped at the bar's end: 7,900,000 bytes give 7, and a package of 30 MiB
        // leaves the bar full from 25 on. The value changes at most once per MiB, which also keeps
        // the log short.
        const int mib = static_cast<int>(std::min<uint64_t>(bytes >> 20, kBarMiB));
        if (bar_->value() != mib) {
            bar_->setValue(mib);
            zumiLog((ZumiFormat("UpdateUI: %1% MiB downloaded") % mib).str(), 2);
        }
    }
    // A download fails either by its own result or by stalling. lastProgressTime_ is 0 until the
    // first bytes arrive, so a download that has brought nothing yet is judged by its result
    // alone.
    bool failed = false;
    if (download_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        if (download_.get()) {
            // The timer keeps running, so a later tick comes back here with the same result.
            if (now - startTick_ < kShortestShowMs) return;
            bar_->setValue(kBarMiB);
            timer_->stop();
            text_->setText(Tr("A Zumi update is required. Please click Update to install."));
            update_->setEnabled(true);
            exit_->setEnabled(false);
            // Windows opened meanwhile (the welcome window) must not hide the one way on.
            raise();
            activateWindow();
            const QPoint centre = update_->mapToGlobal(update_->rect().center());
            zumiLog((ZumiFormat("UpdateUI: the update is ready, Update enabled at %1%,%2%") % centre.x() % centre.y())
                        .str(),
                    2);
            return;
        }
        failed = true;
    } else if (lastProgressTime_ != 0 && now - lastProgressTime_ > kStallMs) {
        zumiLog("UpdateUI: the download stalled", 0);
        failed = true;
    }
    if (failed) {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->failed = true;
    }
    if (failed) ShowFailure();
}

// Stopping the timer keeps the failure from being handled again on the next tick. Update stays
// disabled as the constructor left it, so what remains is to leave.
void RequiredUpdateDialog::ShowFailure() {
    timer_->stop();
    const std::string body =
        "Update download failed!\r\n\r\nCheck your network connection and try again.\r\nIf the issue persists, please "
        "uninstall Zumi and reinstall it from " +
        ProductWebSite() + ".\r\nPlease contact your system administrator or " + SupportEmail() + " for help.";
    text_->setText(Tr(body.c_str(), "update download failed description"));
    zumiLog("UpdateUI: the download failed", 0);
}

void RequiredUpdateDialog::reject() { Finish(2); }

// Results are 1 for Update or OK, 2 for Exit, Esc and the close box, and 8 for Logout; 0 means not
// ended. Only the first call counts, so the promise in Run is set once.
void RequiredUpdateDialog::Finish(int result) {
    if (result_ != 0) return;
    result_ = result;
    if (timer_) timer_->stop();
    bool exitAfter, install;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        // The too-old notice uses the same button as its OK and also gives 1, but must not lead to
        // an installation.
        state_->install = result == 1 && !state_->cannotUpdate;
        state_->visible = state_->failed = state_->shown = false;
        exitAfter = state_->exitAfter;
        install = state_->install;
        if (exitAfter) state_->running = false;
    }
    zumiLog((ZumiFormat("UpdateUI: ended with %1%") % result).str(), 2);
    done(result);
    if (!exitAfter) return;
    // The package installs and its program starts as the client ends.
    if (install) gRestartMode = 3;
    // Comes after the restart mode is set, because the restart hook reads that mode when the
    // client ends.
    if (state_->quit) state_->quit();
    if (result == 8 && state_->logout) state_->logout();
}
