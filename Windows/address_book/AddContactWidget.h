#pragma once
// The frameless "Add Contact" dialog: the user types an e-mail address or a user name, the
// directory is searched a second after the last keystroke, and a found user can be sent a
// contact request with a personal message, or an address nobody uses can be invited by
// e-mail. The search and the invitation run on a worker queue; the dialog polls their
// futures with timers, so the GUI thread never waits on the network.
#include <QPointer>
#include <QWidget>

#include <boost/thread/future.hpp>
#include <cstdint>
#include <string>

#include "ApplicationLayer/AddressBook/AddressBookSearch.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class QTextEdit;
class QTimer;
class QVBoxLayout;

class AddContactWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTypingPauseMs = 1000;
    static constexpr int kSearchPollMs = 1000;
    static constexpr uint32_t kSearchLimitMs = 60000;
    static constexpr int kInvitePollMs = 200;
    static constexpr uint32_t kInviteLimitMs = 10000;
    static constexpr char kInvitationSource[] = "WinAddContactInvite";

    explicit AddContactWidget(QWidget* parent = nullptr);
    ~AddContactWidget() override;

    // The form; its owners and tests reach the children by these names.
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labAddContact = nullptr;
    QPushButton* btnCancel = nullptr;
    QLineEdit* editSearchContact = nullptr;
    QWidget* userNotFoundContainer = nullptr;
    QLabel* labMessage = nullptr;
    QPushButton* btnInviteToZumi = nullptr;
    QWidget* loadingGifContainer = nullptr;
    QLabel* labLoadingAnimation = nullptr;
    QWidget* foundUserContainer = nullptr;
    QLabel* labDisplayname = nullptr;
    QLabel* labUsername = nullptr;
    QTextEdit* labPersonalMessage = nullptr;
    QPushButton* btnSendContactRequest = nullptr;

    // The account the contact request goes to: the found user's, empty when none is shown.
    const std::string& FoundAccount() const { return foundAccount_; }
    bool SearchRunning() const { return pendingSearch_.valid(); }

signals:
    void ContactRequestSent();
    void AddContactCancel();
    void OnResize();

private slots:
    void p_OnBtnSendContactRequest();
    void p_OnBtnCancel();
    void p_SearchContactTextChanged(const QString& text);
    void p_StartSearch();
    void p_CheckSearchComplete();
    void p_CheckInviteResult();
    void p_OnBtnInviteToZumi();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void p_BuildForm();
    void p_Fit();
    void ShowMessage(const QString& text);
    void ShowLoading(bool on);
    // Step 3 of the cycle: true when a search was posted.
    bool p_TryStartSearch();
    void p_ShowResult(const AddressBookSearch::SearchResults& results);
    void p_ShowInviteProblem();

    QTimer* searchTimer_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    QTimer* inviteTimer_ = nullptr;
    QMovie* loading_ = nullptr;
    uint32_t searchStart_ = 0;
    std::string searchText_;
    std::string inviteAddress_;
    std::string foundAccount_;
    boost::unique_future<AddressBookSearch::SearchResults> pendingSearch_;
    uint32_t inviteDeadline_ = 0;
    QPoint dragStart_;
    bool fitQueued_ = false;
};

// Opens the add-contact dialog over `parent`'s window (a single one: an open dialog is raised
// and gets the new text) with `initialText` in its search field, which starts a search. The
// dialog deletes itself when the user closes it or sends a request.
AddContactWidget* OpenAddContactWidget(QWidget* parent, const QString& initialText);
