#pragma once
// The Recent Calls page: the search box and the list of call and meeting groups on the left,
// and the selected group's details on the right (header, Call and Chat, and the calls with
// their durations and transcript links). Qt thread only.
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Windows/meeting_history/MeetingHistoryListModel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTextBrowser;
class MeetingHistoryListView;
struct ZumiMeetingUserEventRecord_t;

// True when the call lasted at least one whole second.
bool IsConnectedCall(const std::shared_ptr<ZumiMeetingRecord>& record);
// "1 minute 15 seconds", "2 hours", ...
std::string GetCallDurationText(const std::shared_ptr<ZumiMeetingRecord>& record);
std::string GetCallStartText(const std::shared_ptr<ZumiMeetingRecord>& record);
// The details pane's document for a group; `width` elides the participants' names.
QString MeetingDetailsHtml(const MeetingHistoryRecordGroup& group, const QFontMetrics& metrics, int width);
// Writes the transcript in a new file (0600) at the path, or at "<name> (2).<ext>", "(3)" ...
// when that is taken; never over a file. The path written, empty on failure.
std::string SaveTranscriptToFile(const std::string& text, const std::string& path);
// The hover preview of a record's first lines, "name: text" each; rich text that shows the
// lines literally, whatever they look like.
QString TranscriptPreviewHtml(const ZumiMeetingRecord& record);
// The record id a transcript link names; nullopt for any other link.
bool TranscriptLinkRecordId(const QUrl& url, uint64_t* id);

class MeetingHistoryWidget : public QWidget {
    Q_OBJECT
public:
    explicit MeetingHistoryWidget(QWidget* parent = nullptr);
    ~MeetingHistoryWidget() override;

    void OnNewParticipantEvent(const std::shared_ptr<ZumiMeetingRecord>& record);
    void SelectRecord(uint64_t recordId);
    void ShowDetails(const meetingHistoryRecordGroupPtr_t& group);
    CMeetingHistoryListModel* ListModel() const { return listModel.get(); }
    meetingHistoryRecordGroupPtr_t SelectedGroup() const;

    // The form's parts, named as the form names them.
    QSplitter* splitter = nullptr;
    QLabel* labRecentCalls = nullptr;
    QLineEdit* searchInput = nullptr;
    MeetingHistoryListView* listView = nullptr;
    QWidget* panelDetails = nullptr;
    QLabel* labMeetingDetailsHeader = nullptr;
    QLabel* labMeetingDetailsSubHeader = nullptr;
    QPushButton* btnCall = nullptr;
    QPushButton* btnChat = nullptr;
    QTextBrowser* meetingDetailsTextBrowser = nullptr;

signals:
    void UpdateUserName(const std::string& zumiId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_BuildForm();
    void p_OnSearchTextChanged(const QString& text);
    void p_OnSelectionChanged();
    void p_ShowHeader(const meetingHistoryRecordGroupPtr_t& group);
    void p_ClearDetails();
    void p_OnCallClicked();
    void p_OnChatClicked();
    void p_StartChat(const std::vector<std::string>& users);
    void p_OnUpdateUserName(const std::string& zumiId);
    void p_OnTranscriptLinkClicked(const QUrl& url);
    void p_OnTranscriptLinkHovered(const QUrl& url);
    std::shared_ptr<ZumiMeetingRecord> p_LinkTarget(const QUrl& url) const;
    int p_AvailableWidth() const;

    std::shared_ptr<CMeetingHistoryListModel> listModel;
    CMeetingHistorySortFilterModel* proxy = nullptr;
    std::shared_ptr<void> contactWatch;
    // A record asked for before the history was loaded: selected once its row arrives.
    uint64_t pendingSelection = 0;
};
