#pragma once
// The statistics window: a small frameless window with a Network page (the client's
// connections) and a Users page (one row per user of the call, details of the selected users
// and the CPU and delay history graphs of the first selected one). At most one is open.
#include <QMainWindow>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ApplicationLayer/AutoPerformance/APModel.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/settings/stats_history_graph.h"

class QCheckBox;
class QGroupBox;
class QItemSelection;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class StatisticsModelView;
namespace zmt::dispatch::internal {
class sequential_queue;
}

// How the core feeds the window its samples.
class IUIStatsWindow {
public:
    virtual ~IUIStatsWindow() = default;
    virtual void AddCPUSample(uint64_t userId, int32_t value) = 0;
    virtual void AddDelaySample(uint64_t userId, int32_t value) = 0;
};

class StatisticsWindow : public CQtWindow, public IUIStatsWindow {
    Q_OBJECT
public:
    // Histories kept at most; the one fed longest ago makes room for a new user.
    static constexpr size_t kMaxHistories = 256;

    StatisticsWindow();
    ~StatisticsWindow() override;

    void* QueryInterface(const std::type_index& type) override;
    void AddCPUSample(uint64_t userId, int32_t value) override;
    void AddDelaySample(uint64_t userId, int32_t value) override;

    // Qt thread: the open window, or null.
    static StatisticsWindow* Current();
    // Qt thread: opens the window (or raises the open one).
    static void Open();

    bool Advanced() const { return advanced_; }
    uint64_t SelectedUser() const { return selectedUser_; }
    size_t HistoryCount() const { return histories_.size(); }
    const UserStatsHistory* HistoryOf(uint64_t user) const;
    // The latest sample of the performance model the window shows (empty before the first).
    const APSystemSnapshot& Status() const { return status_; }
    // True while the window follows the performance sampler's model.
    bool Attached() const;

    QLabel* labTitle = nullptr;
    QPushButton* btnMinimize = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* panelTabBackground = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* pageNetwork = nullptr;
    QWidget* pageUsers = nullptr;
    QLabel* valPublicIP = nullptr;
    QLabel* valDirectory = nullptr;
    QLabel* valXmpp = nullptr;
    QLabel* valClientIdentifier = nullptr;
    QLabel* valBuild = nullptr;
    QGroupBox* grpAddress = nullptr;
    QGroupBox* grpJitsiMeeting = nullptr;
    QGroupBox* grpMeeting = nullptr;
    QLabel* labDirectoryAddrTbl = nullptr;
    QLabel* labTURN = nullptr;
    QLabel* labXMPP = nullptr;
    QLabel* valDirectoryAddress = nullptr;
    QLabel* valTURNAddress = nullptr;
    QLabel* valXmppAddress = nullptr;
    QLabel* valJitsiMeetingId = nullptr;
    QLabel* valJitsiMeetingIP = nullptr;
    QLabel* valJitsiMeetingParticipants = nullptr;
    QLabel* valMeetingStatus = nullptr;
    QLabel* valMeetingParticipants = nullptr;
    QLabel* valSendPerSec = nullptr;
    QLabel* valRecvPerSec = nullptr;
    QTableWidget* tableUsers = nullptr;
    QTabWidget* tabDetails = nullptr;
    QTextEdit* txtUserNetworkDetails = nullptr;
    QTextEdit* txtUserWebrtcNetwork = nullptr;
    CPUHistoryGraphWidget* cpuHistoryGraphWidget = nullptr;
    DelayHistoryGraphWidget* delayHistoryGraphWidget = nullptr;
    QCheckBox* checkBoxAdvanced = nullptr;

signals:
    void OnClose();

public slots:
    // Qt thread: a new sample of the performance model; the current page shows it.
    void p_OnStatsChange(const APSystemSnapshot& status);
    void p_OnTabChange(int index);
    void p_ToggleAdvanceStats();
    void p_StartMeasureTCPBandwidth() {}
    void p_SimulateCrash();
    void p_SimulateBWExceeded() {}
    void p_OnUserTableSelectionChange();
    void p_OnCheckBoxAdvanceStats(int nState);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        UserStatsHistory history;
        uint64_t lastFed = 0;
    };
    // The user's history, made if new; `evicted` names the user whose history made room.
    UserStatsHistory& p_HistoryFor(uint64_t userId, std::optional<uint64_t>& evicted);
    // A sample of a user reached its history: the users page follows it row by row.
    void p_OnUserFed(uint64_t userId, std::optional<uint64_t> evicted);
    void p_FillUserRow(int row, uint64_t id);
    void p_ResizeColumnsSoon();
    void p_SetTexts();
    void p_ApplyAdvanceStats();
    void p_UpdateNetworkPage();
    void p_UpdateUsersPage();
    void p_UpdateSummaryDetails();
    void p_UpdateWebrtcDetails();
    uint64_t p_UserAtRow(int row) const;
    const APUserPerformance* p_StatusOf(uint64_t user) const;
    void p_Detach();

    APSystemSnapshot status_;
    // Set by the first sample of the model: from then on the rows are its users.
    bool statusSeen_ = false;
    // The users of the table's rows, in row order.
    std::vector<uint64_t> rows_;
    std::shared_ptr<StatisticsModelView> view_;
    bool advanced_ = false;
    std::map<uint64_t, Entry> histories_;
    uint64_t feedCounter_ = 0;
    // The columns' widths follow the rows once a batch of samples has been taken in.
    bool resizePending_ = false;
    uint64_t selectedUser_ = 0;
    CQtResizeControls* resizeControls_ = nullptr;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
    std::shared_ptr<bool> closed_;
};

// Replaces the plain text of a read-only text edit, keeping the reader's selection, scroll
// position and a drag of its scroll bar.
void ReplaceTextKeepingView(bool rightToLeft, QTextEdit* edit, const QString& text);

// Qt thread: registers the window as the core's statistics window.
void RegisterStatisticsWindow();
