#pragma once
// The required-update dialog: a client older than the server allows downloads the required
// package while the dialog shows the progress, and on Update installs it and ends; when it may
// not update itself, the dialog only says so. It runs on the Qt thread; whoever asks for it waits
// until it ends. Its state lives in one shared `zumiUI::UpdateUI`.
#include <QDialog>

#include "UIAbstraction/zumiUIStatics.h"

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
// The process-wide state (UpdateUIInstance), its UI parts filled on first use.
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
