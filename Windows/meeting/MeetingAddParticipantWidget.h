#pragma once
// The panel that adds people to a running meeting: contacts picked in a multi-select input
// are called when Done is pressed; below, how others join without an invitation (the
// meeting's web link and, once fetched, the dial-in number with its PIN), which a link copies
// to the clipboard. The main meeting window makes it once and shows it over itself. Qt
// thread only; the conference service's replies are brought back to it.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class CInviteUserListProxyModel;
class CInviteUserListView;
class QAbstractItemModel;
class QLabel;
class QPushButton;
class QTextBrowser;
class QtMultiSelectInput;
struct multiSelectInputItemInfo_t;

struct AddParticipantServices : RegisteredHooks<AddParticipantServices> {
    std::function<std::string()> meetingJid;
    std::function<std::string()> meetingUrl;
    // Either callback may run on any thread, or at once.
    std::function<void(std::function<void(std::string room, std::string phone, std::string pin)> done,
                       std::function<void(std::string error)> failed)>
        getPhoneBridgeInfo;
    std::function<void(const std::string& contactId)> callUser;  // on a worker
    std::function<std::string(const std::string& contactId)> displayName;
    std::function<QAbstractItemModel*()> contactModel;
    std::function<bool()> hideJoinUrl;

    ZUMI_SLOTS(AddParticipantServices, meetingJid, meetingUrl, getPhoneBridgeInfo, callUser, displayName,
               contactModel, hideJoinUrl)
};

class MeetingAddParticipantWidget : public QWidget {
    Q_OBJECT
public:
    explicit MeetingAddParticipantWidget(QWidget* parent = nullptr);
    ~MeetingAddParticipantWidget() override;

    // The details' rich text. Every server text is escaped; only an http or https link is
    // made clickable, anything else shows as plain text.
    static QString ComposeDetails(const std::string& webLink, const std::string& phone, const std::string& pin,
                                  bool loading, bool noPhone, bool hideJoinUrl);
    void SetDetails(const std::string& webLink, const std::string& phone, const std::string& pin, bool loading,
                    bool noPhone);
    // The conference service's replies, on the Qt thread.
    void OnPhoneBridgeInfo(const std::string& room, const std::string& phone, const std::string& pin);
    void OnPhoneBridgeFailed(const std::string& askedRoom, const std::string& error);

    QTextBrowser* Details() const { return labMeetingDetails; }
    QPushButton* DoneButton() const { return btnAddParticipantDone; }
    QPushButton* CancelButton() const { return btnCancelAddParticipants; }
    QtMultiSelectInput* Input() const { return multiSelectInviteUsers; }
    QWidget* MeetingInfo() const { return panelMeetingInfo; }
    CInviteUserListView* SuggestionList() const { return m_list; }

signals:
    void OnInviteUsers(std::vector<std::string> usernames);
    void OnCancel();
    void OnHide();

public slots:
    void p_OnBtnAddParticipantDone();
    void p_OnBtnCancel();
    void p_onInviteUserSelected(const std::string& zumiid);
    // The typed text filters the contacts; the list drops below the input while it shows any.
    void p_InviteUserInputTextChanged();
    // The list belongs to the input: it comes back with the focus and goes when the focus
    // leaves for anything but the list itself.
    void p_OnInputFocusChanged(QWidget* oldFocus, QWidget* newFocus);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_InviteUsers(const std::vector<std::string>& ids);
    void p_Refilter();
    void p_ResizeLater();
    void p_HideList();

    QPushButton* btnCancelAddParticipants = nullptr;
    QLabel* labTitle = nullptr;
    QPushButton* btnAddParticipantDone = nullptr;
    QtMultiSelectInput* multiSelectInviteUsers = nullptr;
    QWidget* footerFillIn = nullptr;
    QWidget* panelMeetingInfo = nullptr;
    QLabel* labMeetingExplaination = nullptr;
    QTextBrowser* labMeetingDetails = nullptr;
    CInviteUserListView* m_list = nullptr;
    CInviteUserListProxyModel* m_filter = nullptr;
    // Counts the list's hides: a show put off to the next turn is dropped when one came between.
    int m_listHides = 0;
};
