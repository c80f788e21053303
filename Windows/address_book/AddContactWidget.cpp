/*
 * Runs a directory search and an e-mail invitation for one dialog, with timers on the GUI thread
 * that poll for their results. A keystroke restarts the typing pause; when that ends a search is
 * posted, and the poll either shows its result, starts again because the text has changed, or
 * gives up after a minute. The result decides which panel appears: a message, a message with an
 * invite button, or the found user with a send button. Sending and cancelling leave as signals,
 * which the opening function connects to closing, and closing deletes the dialog.
 */
#include "Windows/address_book/AddContactWidget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/main/CoverWidget.h"

namespace {

using zumiqt::Q;

// The border rule matches the object name set in p_BuildForm, so renaming the widget loses the
// border. The plain QWidget rule also reaches the children, which is why the containers inside set
// a transparent background of their own.
const char kAddContactStyle[] =
    "#AddContactWidget { border: 1px solid #828282; }\n"
    "QWidget { background: white; }\n"
    "QWidget[theme=\"darkBlue\"] { background: #202020; }";
const char kAddContactCancelStyle[] =
    "QPushButton { image: url(:/welcome/images/welcome/close.svg); background: transparent; border: none; }\n"
    "QPushButton:hover { background: #D8D8D8; }\nQPushButton:pressed { background: #E2E2E2; }";
const char kAddContactSearchStyle[] =
    "QLineEdit { background: #F1F1F1; border: 1px solid #F3F3F3; border-radius: 10px; padding-left: 10px; }";
// Shared by the invite and send buttons. Without a matching theme property a button stays green;
// "lightBlue" and "darkBlue" override that. The disabled rule has to stay last: it weighs the same
// as the plain theme rules, so the later one wins, and a disabled themed button turns grey.
const char kAddContactInviteStyle[] =
    "QPushButton { color: white; background: #4E9600; padding: 6px 35px 6px 35px; border: none; }\n"
    "QPushButton:hover { background: #58A500; }\nQPushButton:pressed { background: #498900; }\n"
    "QPushButton[theme=\"lightBlue\"] { background: #155197; }\n"
    "QPushButton[theme=\"lightBlue\"]:hover { background: #2477BD; }\n"
    "QPushButton[theme=\"darkBlue\"] { background: #2477BD; }\n"
    "QPushButton[theme=\"darkBlue\"]:hover { background: #155197; }\n"
    "QPushButton[theme=\"lightBlue\"]:pressed, QPushButton[theme=\"darkBlue\"]:pressed { background: #50AFF7; }\n"
    "QPushButton:disabled { background: #AAAAAA; }";
const char kAddContactTransparent[] = "background: transparent;";

// Used both when a search starts and when the poll compares texts, so adding a space at either end
// never counts as a new search.
std::string AddContactTrimmed(const QString& text) { return text.trimmed().toStdString(); }

// Compares as QString rather than byte by byte, so letters outside ASCII are matched without
// regard to case too.
bool AddContactSameIgnoringCase(const std::string& a, const std::string& b) {
    return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

// The pattern is translated first and the value filled in afterwards, so the lookup key stays
// constant and a translation can put %1% wherever its grammar needs it.
QString AddContactFormat(const char* text, const char* comment, const std::string& value) {
    return Q((ZumiFormat(::tr(text, comment)) % value).str());
}

std::string OwnAccountName() { return ZumiRuntimeSettings::Instance().userName.get(); }

// True once `deadline` lies in the past (32-bit ticks that wrap).
bool AddContactPast(uint32_t deadline) { return static_cast<int32_t>(zplat::MonotonicMs32() - deadline) > 0; }

// Holds the single open dialog. The QPointer turns null by itself when the dialog is deleted, so
// the next opening builds a new one without any cleanup on closing.
QPointer<AddContactWidget>& OpenAddContact() {
    static QPointer<AddContactWidget> open;
    return open;
}

}  // namespace

AddContactWidget::AddContactWidget(QWidget* parent) : QWidget(parent) {
    // Has to come first: everything below works on the children created here.
    p_BuildForm();
    btnSendContactRequest->setText(Q(::tr("Send Contact Request", "button - send contact request")));
    labAddContact->setText(Q(::tr("Add Contact", "")));
    btnInviteToZumi->setText(Q(::tr("Invite", "verb")));
    labPersonalMessage->setPlaceholderText(
        Q(::tr("Add a personal message", "add contact add a personal message placeholder text")));
    QString placeholder = Q(::tr("Enter email address or Zumi username...", "add contact - search placeholder text"));
    // Runs on the translated text, so the application's own name also appears in translations that
    // keep the word "Zumi".
    placeholder.replace("Zumi", QCoreApplication::applicationName());
    editSearchContact->setPlaceholderText(placeholder);
    const QString theme = Q(UIThemeName());
    setProperty("theme", theme);
    // The style sheets were set in p_BuildForm, before the theme property existed. Selectors such
    // as [theme="darkBlue"] are not evaluated again when a property changes, so each button is
    // unpolished and polished to pick them up.
    for (QPushButton* button : {btnInviteToZumi, btnSendContactRequest}) {
        button->setProperty("theme", theme);
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    // A QWidget subclass does not paint the background and border of its style sheet without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);

    // The slot uses searchTimer_, which is created further down, so the constructor must not put
    // text into the field before that point.
    connect(editSearchContact, &QLineEdit::textChanged, this, &AddContactWidget::p_SearchContactTextChanged);
    connect(btnSendContactRequest, &QPushButton::clicked, this, &AddContactWidget::p_OnBtnSendContactRequest);
    connect(btnCancel, &QPushButton::clicked, this, &AddContactWidget::p_OnBtnCancel);
    connect(btnInviteToZumi, &QPushButton::clicked, this, &AddContactWidget::p_OnBtnInviteToZumi);

    foundUserContainer->hide();
    ShowMessage(QString());

    searchTimer_ = new QTimer(this);
    // One shot per typing pause: each keystroke restarts it, so typing five letters quickly leads
    // to one timeout, a second after the fifth.
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(kTypingPauseMs);
    connect(searchTimer_, &QTimer::timeout, this, &AddContactWidget::p_StartSearch);
    inviteTimer_ = new QTimer(this);
    connect(inviteTimer_, &QTimer::timeout, this, &AddContactWidget::p_CheckInviteResult);
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kSearchPollMs);
    connect(pollTimer_, &QTimer::timeout, this, &AddContactWidget::p_CheckSearchComplete);

    loading_ = new QMovie(":/loading/images/loading/loading.gif", QByteArray(), labLoadingAnimation);
    labLoadingAnimation->setMovie(loading_);
    loadingGifContainer->hide();
    loading_->stop();
    p_Fit();

    if (layoutDirection() == Qt::RightToLeft) {
        // In a right-to-left layout Qt mirrors AlignRight to the left edge; AlignAbsolute switches
        // the mirroring off, so the text really sits on the right.
        editSearchContact->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        labPersonalMessage->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    }
}

// A search still running finishes on its queue; its result goes nowhere.
AddContactWidget::~AddContactWidget() = default;

// Creates the children and their layouts without texts in the user's language, signals or timers,
// which the constructor adds. The order of the addWidget calls is the order on screen: title,
// search field, message, loading animation, found user. The last three are containers, so hiding
// one also hides what it holds and frees its space for p_Fit.
void AddContactWidget::p_BuildForm() {
    setObjectName("AddContactWidget");
    setWindowTitle("Form");
    resize(400, 495);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setStyleSheet(kAddContactStyle);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(20, 15, 20, 15);

    auto* top = new QHBoxLayout;
    top->setObjectName("horizontalLayout_4");
    top->setContentsMargins(0, 0, 0, 12);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Balances the 24 pixel cancel button at the other end of the row, so the title is centred in
    // the dialog and not just in the space left over.
    top->addItem(new QSpacerItem(24, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    labAddContact = new QLabel(this);
    labAddContact->setObjectName("labAddContact");
    QFont titleFont = labAddContact->font();
    titleFont.setPointSize(11);
    titleFont.setBold(true);
    labAddContact->setFont(titleFont);
    labAddContact->setAlignment(Qt::AlignCenter);
    labAddContact->setStyleSheet(kAddContactTransparent);
    top->addWidget(labAddContact);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setFixedSize(24, 24);
    btnCancel->setStyleSheet(kAddContactCancelStyle);
    // Clicking the button leaves the keyboard focus where it was, and Tab skips it.
    btnCancel->setFocusPolicy(Qt::NoFocus);
    top->addWidget(btnCancel);
    verticalLayout->addLayout(top);

    editSearchContact = new QLineEdit(this);
    editSearchContact->setObjectName("editSearchContact");
    editSearchContact->setMinimumHeight(30);
    editSearchContact->setMaxLength(200);
    editSearchContact->setStyleSheet(kAddContactSearchStyle);
    verticalLayout->addWidget(editSearchContact);

    userNotFoundContainer = new QWidget(this);
    userNotFoundContainer->setObjectName("userNotFoundContainer");
    userNotFoundContainer->setStyleSheet(kAddContactTransparent);
    auto* notFound = new QVBoxLayout(userNotFoundContainer);
    notFound->setObjectName("verticalLayout_3");
    labMessage = new QLabel("User not found", userNotFoundContainer);
    labMessage->setObjectName("labMessage");
    labMessage->setAlignment(Qt::AlignCenter);
    labMessage->setWordWrap(true);
    // The message carries what the user typed.
    labMessage->setTextFormat(Qt::PlainText);
    notFound->addWidget(labMessage);
    auto* inviteRow = new QHBoxLayout;
    inviteRow->setObjectName("horizontalLayout_5");
    inviteRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnInviteToZumi = new QPushButton(userNotFoundContainer);
    btnInviteToZumi->setObjectName("btnInviteToZumi");
    btnInviteToZumi->setStyleSheet(kAddContactInviteStyle);
    inviteRow->addWidget(btnInviteToZumi);
    inviteRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    notFound->addLayout(inviteRow);
    verticalLayout->addWidget(userNotFoundContainer);

    loadingGifContainer = new QWidget(this);
    loadingGifContainer->setObjectName("loadingGifContainer");
    loadingGifContainer->setStyleSheet(kAddContactTransparent);
    auto* loadingRow = new QHBoxLayout(loadingGifContainer);
    loadingRow->setObjectName("horizontalLayout");
    loadingRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labLoadingAnimation = new QLabel(loadingGifContainer);
    labLoadingAnimation->setObjectName("labLoadingAnimation");
    labLoadingAnimation->setTextInteractionFlags(Qt::NoTextInteraction);
    loadingRow->addWidget(labLoadingAnimation);
    loadingRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(loadingGifContainer);

    foundUserContainer = new QWidget(this);
    foundUserContainer->setObjectName("foundUserContainer");
    foundUserContainer->setStyleSheet(kAddContactTransparent);
    auto* found = new QVBoxLayout(foundUserContainer);
    found->setObjectName("verticalLayout_2");
    auto* names = new QHBoxLayout;
    names->setObjectName("horizontalLayout_2");
    // Directory names are shown as text, never interpreted as markup.
    labDisplayname = new QLabel(foundUserContainer);
    labDisplayname->setObjectName("labDisplayname");
    labDisplayname->setTextFormat(Qt::PlainText);
    names->addWidget(labDisplayname);
    names->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labUsername = new QLabel(foundUserContainer);
    labUsername->setObjectName("labUsername");
    labUsername->setTextFormat(Qt::PlainText);
    names->addWidget(labUsername);
    found->addLayout(names);
    labPersonalMessage = new QTextEdit(foundUserContainer);
    labPersonalMessage->setObjectName("labPersonalMessage");
    labPersonalMessage->setMaximumHeight(150);
    labPersonalMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    labPersonalMessage->setAcceptRichText(false);
    // Tab leaves the message for the send button, as in any form.
    labPersonalMessage->setTabChangesFocus(true);
    labPersonalMessage->setStyleSheet("background: white;");
    found->addWidget(labPersonalMessage);
    auto* sendRow = new QHBoxLayout;
    sendRow->setObjectName("horizontalLayout_3");
    sendRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnSendContactRequest = new QPushButton(foundUserContainer);
    btnSendContactRequest->setObjectName("btnSendContactRequest");
    btnSendContactRequest->setStyleSheet(kAddContactInviteStyle);
    sendRow->addWidget(btnSendContactRequest);
    sendRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    found->addLayout(sendRow);
    verticalLayout->addWidget(foundUserContainer);
}

// Fits the height to the visible panels and keeps the width. The work waits for the event loop
// because the size hint is meant to reflect shows and hides that are still going on. fitQueued_
// merges requests: ShowMessage and ShowLoading called in one slot cause a single resize. With
// `this` as context the call is dropped if the dialog is deleted first.
void AddContactWidget::p_Fit() {
    if (fitQueued_) return;
    fitQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        fitQueued_ = false;
        resize(width(), sizeHint().height());
    });
}

// An empty text hides the whole container, including the invite button inside it. A text shows the
// container but leaves the button's own visibility as it was, so callers that want the button set
// it themselves.
void AddContactWidget::ShowMessage(const QString& text) {
    if (text.isEmpty()) {
        userNotFoundContainer->hide();
    } else {
        userNotFoundContainer->show();
        labMessage->setText(text);
    }
    p_Fit();
}

void AddContactWidget::ShowLoading(bool on) {
    loadingGifContainer->setVisible(on);
    if (on)
        loading_->start();
    else
        loading_->stop();
    p_Fit();
}

void AddContactWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ShowMessage(QString());
    editSearchContact->setFocus();
}

void AddContactWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit OnResize();
}

void AddContactWidget::mousePressEvent(QMouseEvent* event) {
    // A window of its own is moved by the window system, which knows the screen's edges.
    if (event->button() == Qt::LeftButton && isWindow() && windowHandle() && windowHandle()->startSystemMove()) return;
    // Reached when the system move is not available. The position is relative to the widget, and
    // mouseMoveEvent measures from it.
    dragStart_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void AddContactWidget::mouseMoveEvent(QMouseEvent* event) {
    // The widget follows the cursor, so dragStart_ need not be updated. Pressed at x = 10 and
    // moved to x = 15, the widget shifts by 5; the cursor is then over x = 10 again and the next
    // difference starts from zero.
    if (event->buttons() != Qt::NoButton) move(pos() + (event->position().toPoint() - dragStart_));
    QWidget::mouseMoveEvent(event);
}

void AddContactWidget::p_SearchContactTextChanged(const QString&) {
    ShowMessage(QString());
    // Runs while a search is under way as well. That search is not cancelled here; the poll
    // notices the new text and replaces it.
    searchTimer_->stop();
    searchTimer_->start();
}

void AddContactWidget::p_StartSearch() { p_TryStartSearch(); }

// Returns false and changes nothing when the field is blank, a search is still running, or the
// text is the user's own account name. Otherwise it clears what the previous search left on screen
// and in the members, posts the new search and starts the poll. p_CheckSearchComplete relies on
// the false result to stop the animation.
bool AddContactWidget::p_TryStartSearch() {
    const std::string text = AddContactTrimmed(editSearchContact->text());
    if (text.empty()) return false;
    // The poll restarts it once the running search ends, when the text still differs.
    if (pendingSearch_.valid() && !pendingSearch_.is_ready()) return false;
    const std::string own = OwnAccountName();
    if (AddContactSameIgnoringCase(text, own)) return false;
    // Kept apart from the field, which the user can go on editing: the poll compares the two, and
    // the result messages name the text that was really searched.
    searchText_ = text;
    // Cleared together with hiding the panel, so the send button cannot go on addressing the
    // previous user while the new search runs.
    foundAccount_.clear();
    foundUserContainer->hide();
    btnInviteToZumi->hide();
    // An invitation from the previous search is no longer followed. Otherwise its outcome would
    // appear over the new search, with the address that is cleared on the next line.
    inviteTimer_->stop();
    inviteAddress_.clear();
    ShowLoading(true);
    pendingSearch_ = AddressBookSearch::StartSearch(text, own);
    searchStart_ = zplat::MonotonicMs32();
    pollTimer_->start();
    return true;
}

// One tick of the poll. The text is compared before the future is looked at, so a result that has
// arrived for an outdated text is thrown away unseen.
void AddContactWidget::p_CheckSearchComplete() {
    const std::string text = AddContactTrimmed(editSearchContact->text());
    if (!AddContactSameIgnoringCase(text, searchText_)) {
        // Emptied before the new attempt, because p_TryStartSearch refuses to start while it holds
        // a valid future that is not ready.
        pendingSearch_ = {};
        // Refused when the field is now blank or holds the own account name; nothing is left to
        // wait for, so poll and animation end.
        if (!p_TryStartSearch()) {
            pollTimer_->stop();
            ShowLoading(false);
        }
        return;
    }
    if (!pendingSearch_.valid()) return;
    if (!pendingSearch_.is_ready()) {
        // Checked once per tick, so the search is given up on the first tick after 60 seconds, not
        // exactly at the limit.
        if (zplat::ElapsedMs32(searchStart_, zplat::MonotonicMs32()) > kSearchLimitMs) {
            pendingSearch_ = {};
            ShowMessage(Q(::tr("Search contact timeout", "contact search timeout")));
            pollTimer_->stop();
            ShowLoading(false);
        }
        return;
    }
    AddressBookSearch::SearchResults results;
    try {
        // The future is ready, so this does not block. It can still rethrow what the task threw,
        // or report a broken promise, and an exception must not escape from a slot into Qt's event
        // loop.
        results = pendingSearch_.get();
    } catch (...) {
        results = {};  // a task that never ran found nobody
    }
    pendingSearch_ = {};
    p_ShowResult(results);
    pollTimer_->stop();
    loadingGifContainer->hide();
    loading_->stop();
    p_Fit();
}

// Covers four outcomes: failure, nobody found, already a contact, and a new user. The found-user
// panel is already hidden when this runs, since p_TryStartSearch hid it, so only the last case has
// to show it.
void AddContactWidget::p_ShowResult(const AddressBookSearch::SearchResults& results) {
    if (!results.success) {
        zumiLog("AddContactWidget: the search failed", 2);
        ShowMessage(Q(::tr("Unable to search user.", "contact search failed")));
        return;
    }
    if (results.users.empty()) {
        zumiLog("AddContactWidget: nobody found", 2);
        foundUserContainer->hide();
        ShowMessage(AddContactFormat("%1% was not found.", "contact not found message", searchText_));
        // An earlier invitation may have left the button disabled and reading "Sending invite...",
        // so text, visibility and enabled state are all set again here.
        btnInviteToZumi->setText(Q(::tr("Invite", "verb")));
        inviteAddress_ = searchText_;
        btnInviteToZumi->setVisible(AddressBookSearch::IsValidEmailAddress(inviteAddress_) &&
                                    !ZumiRuntimeSettings::Instance().disableInvite);
        btnInviteToZumi->setEnabled(true);
        return;
    }
    // Just the first match is looked at; further ones are ignored.
    const AddressBookSearch::UserT& user = results.users.front();
    if (user.inAddressBook) {
        zumiLog("AddContactWidget: the user is a contact already", 2);
        ShowMessage(AddContactFormat("%1% is already in your addressbook.", "contact already in addressbook", searchText_));
        return;
    }
    zumiLog("AddContactWidget: a user was found", 2);
    // The request goes to the account from the directory, not to the typed text, which may be an
    // e-mail address.
    foundAccount_ = user.user;
    foundUserContainer->show();
    const QString name = Q(GetSearchResultName(user.firstName, user.lastName, "Zumi User", user.user));
    const QString typed = Q(searchText_);
    // Avoids showing the same name twice: typing "anna" for a user called "Anna" gives one label
    // reading "anna" and an empty second one.
    if (name.isEmpty() || name.compare(typed, Qt::CaseInsensitive) == 0) {
        labDisplayname->setText(typed);
        labDisplayname->setToolTip(QString());
        labUsername->setText(QString());
    } else {
        const QFontMetrics metrics(labDisplayname->font());
        // Leaves room for the typed name beside it: at the initial width of 400 the limit is 400 /
        // 2 - 32 = 168 pixels. A longer name ends in an ellipsis and is complete in the tooltip.
        labDisplayname->setText(metrics.elidedText(name, Qt::ElideRight, width() / 2 - 32));
        labDisplayname->setToolTip(zumiqt::PlainToolTip(name));
        labUsername->setText(typed);
    }
    ShowMessage(QString());
}

void AddContactWidget::p_OnBtnSendContactRequest() {
    if (foundAccount_.empty()) return;
    const std::string message = labPersonalMessage->toPlainText().toStdString();
    // Refused (editing disabled): the user was told, and nothing was sent.
    if (!AddressBookSearch::AddFoundUserToAddressBook(foundAccount_, message)) {
        emit AddContactCancel();
        return;
    }
    zumiLog("AddContactWidget: contact request handed over", 2);
    emit ContactRequestSent();
}

void AddContactWidget::p_OnBtnCancel() { emit AddContactCancel(); }

void AddContactWidget::p_OnBtnInviteToZumi() {
    if (inviteAddress_.empty()) return;
    btnInviteToZumi->setText(Q(::tr("Sending invite...", "sending invite message")));
    // The invitation state belongs to AddressBookSearch, not to this dialog. Dropping the old one
    // first keeps its late result from being taken for the answer to this invitation.
    AddressBookSearch::DropPendingInvite();
    AddressBookSearch::inviteUser(OwnAccountName(), inviteAddress_, kInvitationSource);
    // The sum may wrap, which the signed difference in AddContactPast allows for. From 0xFFFFF000,
    // adding 10000 gives 0x1710; the difference is then -10000, so not past, and it becomes
    // positive at 0x1711.
    inviteDeadline_ = zplat::MonotonicMs32() + kInviteLimitMs;
    inviteTimer_->start(kInvitePollMs);
    btnInviteToZumi->setEnabled(false);
}

// Used for a timeout and for a reported failure. inviteAddress_ is kept and the button enabled
// again, so another click retries the same address.
void AddContactWidget::p_ShowInviteProblem() {
    ShowMessage(AddContactFormat("There was a problem sending the invitation to %1%. Please try again in a while.",
                                 "There was a problem sending the invitation.", inviteAddress_));
    btnInviteToZumi->show();
    btnInviteToZumi->setEnabled(true);
}

void AddContactWidget::p_CheckInviteResult() {
    switch (AddressBookSearch::PendingInviteState()) {
    case AddressBookSearch::InviteState::None:
        return;
    case AddressBookSearch::InviteState::Waiting:
        if (AddContactPast(inviteDeadline_)) {
            // Dropped so that an answer arriving after the timeout is not picked up later.
            AddressBookSearch::DropPendingInvite();
            zumiLog("AddContactWidget: the invitation timed out", 2);
            p_ShowInviteProblem();
            inviteTimer_->stop();
        } else {
            inviteTimer_->start(kInvitePollMs);
        }
        return;
    case AddressBookSearch::InviteState::Ready:
        break;
    }
    // A missing value counts as a failure, so success is reported only on an explicit true.
    const bool sent = AddressBookSearch::TakeInviteResult().value_or(false);
    if (sent) {
        zumiLog("AddContactWidget: invitation sent", 2);
        ShowMessage(AddContactFormat("Email invitation successfully sent to %1%.", "Successful send invitation.",
                                     inviteAddress_));
        btnInviteToZumi->hide();
    } else {
        zumiLog("AddContactWidget: the invitation failed", 2);
        p_ShowInviteProblem();
    }
    inviteTimer_->stop();
}

AddContactWidget* OpenAddContactWidget(QWidget* parent, const QString& initialText) {
    QPointer<AddContactWidget>& open = OpenAddContact();
    if (!open) {
        auto* dialog = new AddContactWidget(parent);
        // A window of its own over the caller's, frameless; the caller's window waits meanwhile,
        // dimmed by a cover that goes with the dialog.
        dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setWindowTitle(Q(::tr("Add Contact", "")));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Both outcomes just close the window; WA_DeleteOnClose then deletes it, which also clears
        // the QPointer. Callers must not keep the returned pointer beyond that.
        QObject::connect(dialog, &AddContactWidget::AddContactCancel, dialog, &QWidget::close);
        QObject::connect(dialog, &AddContactWidget::ContactRequestSent, dialog, &QWidget::close);
        if (parent) {
            QWidget* top = parent->window();
            QWidget* cover = CreateCoverWidget(top);
            QObject::connect(dialog, &QObject::destroyed, cover, &QObject::deleteLater);
            const QRect over = top->frameGeometry();
            // Centred across the caller's window, 50 pixels below its top edge. For a window at x
            // = 100 that is 1000 wide, a 400 wide dialog lands at 100 + 500 - 200 = 400.
            dialog->move(over.left() + over.width() / 2 - dialog->width() / 2, over.top() + 50);
            EnsureWidgetOnScreen(dialog);
        }
        open = dialog;
        zumiLog("AddContactWidget: opened", 2);
    }
    open->show();
    open->raise();
    open->activateWindow();
    // Comes after show(), whose showEvent clears the message. QLineEdit signals a change only if
    // the text differs, so passing the text already in an open dialog starts no new search.
    if (!initialText.isEmpty()) open->editSearchContact->setText(initialText);
    return open;
}
