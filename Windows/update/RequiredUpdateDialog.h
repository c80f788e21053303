#pragma once
// The required-update dialog: a client older than the server allows downloads the required
// package while the dialog shows the progress, and on Update installs it and ends; when it may
// not update itself, the dialog only says so. It runs on the Qt thread; whoever asks for it waits
// until it ends. Its state lives in one shared `zumiUI::UpdateUI`.
#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zumiUI {

class UpdateUI {
public:
    virtual ~UpdateUI() = default;

    // Downloads the package of a version; bytes receives the count so far.
    using Download = std::function<bool(uint32_t version, std::atomic<uint64_t>& bytes)>;

    void SetVersion(uint32_t version);
    // Shows the dialog and waits until it ends (returns at once while one is up); the result
    // is the button's: 1 Update or OK, 2 Exit, 8 Logout; 0 when it was not shown.
    int Run();
    // Makes a running dialog visible.
    void Reveal();

    std::mutex lock;
    uint32_t version = 0;
    bool running = false;
    bool visible = false;
    bool failed = false;
    bool install = false;
    bool shown = false;
    bool showLogout = false;
    bool cannotUpdate = false;
    bool exitAfter = true;
    // What the dialog's buttons end with; replaced by tests.
    Download download;
    std::function<int64_t()> now;       // milliseconds of a steady clock
    std::function<void()> quit;         // ends the client
    std::function<void()> logout;       // signs out (not an explicit sign-out)
};

// The process-wide one.
std::shared_ptr<UpdateUI> RequiredUpdate();

}  // namespace zumiUI

// The dialog itself, on the Qt thread.
class RequiredUpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit RequiredUpdateDialog(std::shared_ptr<zumiUI::UpdateUI> state, QWidget* parent = nullptr);
    ~RequiredUpdateDialog() override;

    // The button's result once it ended (see UpdateUI::Run).
    int Result() const { return result_; }

protected:
    void reject() override;  // Esc and the close box: Exit

private slots:
    void p_OnTick();

private:
    void Finish(int result);
    void ShowFailure();

    std::shared_ptr<zumiUI::UpdateUI> state_;
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* exit_ = nullptr;
    QPushButton* logout_ = nullptr;
    QTimer* timer_ = nullptr;
    std::shared_ptr<std::atomic<uint64_t>> bytes_;
    std::shared_future<bool> download_;
    int64_t startTick_ = 0;
    uint64_t lastBytes_ = 0;
    int64_t lastProgressTime_ = 0;
    int result_ = 0;
};
