/*
 * Runs the chat pane of a meeting: a message view with an input bar beside a sorted participant
 * list. It reaches the meeting only through the InCallChatServices callbacks, which
 * RegisterInCallChatFactory binds to the real services and which may be unset. Meeting state and
 * role changes come in through observers that only emit this widget's signals, and the p_On slots
 * then update the member model, the count and the input. Incoming content goes through the Receive
 * methods to p_AddRow, while outgoing text goes through SendText and uploaded images or files
 * through the upload results. The member model and m_meetingActive together decide whether the
 * user may type.
 */
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/ChatInputPreview.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"
#include "Windows/Chat/chat_widget/MentionList.h"
#include "Windows/Chat/chat_widget/groupchat/MUCMemberList.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {
QString InCallText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// The two participant states the widget reacts to; the state observer ignores any other value, and
// the initial list takes in kRunning users only.
constexpr int kRunning = 3;
constexpr int kEnded = 5;
}  // namespace

// A constant id with an empty domain: it does not depend on which meeting is running, so a chat is
// recognised as this kind by its type, ChatTypeInCall.
ChatItemId_t InCallChat::ChatId() { return ChatItemId_t{UID(kAccount, ""), ChatTypeInCall}; }

// Turns the meeting's affiliation number into the one handed to the member model. The two scales
// have admin and owner the other way round, so 3 becomes 4 and 4 becomes 3; 0 to 2 stay as they
// are, and anything else, such as -1 or 7, becomes 5. Convert a value once only: a second pass
// would swap admin and owner back.
int InCallChat::ConvertAffiliation(int a) {
    switch (a) {
        case 0: case 1: case 2: return a;
        case 3: return 4;  // admin
        case 4: return 3;  // owner
        default: return 5;
    }
}

// Roles 0 to 3 pass unchanged; any value outside that range, such as -1 or 9, becomes 4.
int InCallChat::ConvertRole(int r) { return r >= 0 && r <= 3 ? r : 4; }

// The order matters: the form is built first because everything after it uses its widgets, the
// models come next, then the signal connections, and only then the meeting observers, so that no
// observer can emit before a slot is connected. The list of present users is read last.
InCallChat::InCallChat(QWidget* parent) : ChatWidget(parent), m_idSuffix(GenerateRandomLetters()) {
    setObjectName("InCallChat");
    setAcceptDrops(true);
    // A queued signal copies its arguments by type name, so these types must be registered before
    // a signal carrying them crosses threads.
    qRegisterMetaType<UIDBare>("UIDBare");
    qRegisterMetaType<std::string>("std::string");
    p_BuildForm();
    SetInputPreview(m_preview);
    labInCallChatTitle->setText(InCallText("In Call Chat"));
    m_model = new ChatMessageListModel(this);
    // The meeting's chat has many speakers, and no reactions under its messages.
    if (auto* delegate = m_view->Delegate()) {
        delegate->showSenderNames = true;
        delegate->reactionsAllowed = false;
    }
    m_view->setModel(m_model);
    m_inputBar->SetChatSendInterface(this);
    m_memberModel = new MUCChatMemberListModel(UIDBare(), this);
    // The list view shows this sorted proxy, while the mention box and the rest of the class work
    // on the source model. A row number from the view is therefore not a row number in
    // m_memberModel.
    m_memberProxy = new CMUCMemberListSortFilterModel(this);
    m_memberProxy->setDynamicSortFilter(true);
    m_memberProxy->setSourceModel(m_memberModel);
    m_memberProxy->sort(0, Qt::AscendingOrder);
    m_inputBar->inputbox->SetMentionMemberModel(m_memberModel);
    m_memberList->setModel(m_memberProxy);

    // A growing input box takes height from the message view. The view follows only if it already
    // stood at the bottom, so someone reading older messages is not pulled away.
    connect(m_inputBar->inputbox, &ChatInputBox::heightUpdated, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        if (bar->value() == bar->maximum()) m_view->scrollToBottom();
    });
    connect(m_inputBar->inputbox, &ChatInputBox::OnInsertFromMimeData, this,
            [this](const QMimeData* data) { AddPreviewsFromMimeData(this, data); });
    // Closing the preview also drops the pending reply; otherwise the next message would still be
    // sent as an answer to it. The bar is the context object, so the connection ends with it.
    connect(m_preview, &ChatInputPreview::OnHide, m_inputBar, [bar = m_inputBar] { bar->ClearReplyMessage(); });
    connect(m_view, &ChatDisplayBox::moreOptionsForMsg, this, &InCallChat::p_MoreOptionsForMessage);
    // The widget's signals are connected to its own slots on purpose. An automatic connection
    // queues the call when the signal is emitted on another thread, so the models and widgets are
    // touched on the GUI thread only.
    connect(this, &InCallChat::OnUserJoin, this, &InCallChat::p_OnUserJoin);
    connect(this, &InCallChat::OnUserLeave, this, &InCallChat::p_OnUserLeave);
    connect(this, &InCallChat::OnMeetingStarted, this, &InCallChat::p_OnMeetingStarted);
    connect(this, &InCallChat::OnMeetingEnded, this, &InCallChat::p_OnMeetingEnded);
    connect(this, &InCallChat::OnUserAffiliationRoleChanged, this, &InCallChat::p_OnUserAffiliationRoleChanged);

    const auto services = InCallChatServices::Get();
    // The meeting's threads: signals only, queued to this widget.
    if (services.addMeetingStateCallback)
        m_stateObserver = services.addMeetingStateCallback([this](const UIDBare& user, int state) {
            // The services are fetched again for each change, and their answers describe the
            // meeting at that moment, not at construction.
            const auto s = InCallChatServices::Get();
            if (state == kRunning) {
                // This return skips both the join and the start. Leaves are not filtered the same
                // way, but p_OnUserLeave ignores users who were never added.
                if (s.meetingChatJid && !s.meetingChatJid().empty()) return;  // the room has a chat of its own
                emit OnUserJoin(user);
                if (s.isInMeeting && s.isInMeeting()) emit OnMeetingStarted();
            } else if (state == kEnded) {
                emit OnUserLeave(user);
                // One participant leaving does not end the chat while the local user is still in
                // the meeting. With no isInMeeting service the meeting counts as over.
                if (!s.isInMeeting || !s.isInMeeting()) emit OnMeetingEnded();
            }
        });
    if (services.addRoleCallback)
        m_roleObserver = services.addRoleCallback([this](const UIDBare& user, int affiliation, int role) {
            emit OnUserAffiliationRoleChanged(user, affiliation, role);
        });
    // The form opens in its active look without asking isInMeeting. The member model is still
    // empty here, so the input state is worked out again once the users below are in.
    p_OnMeetingStarted();
    // The users are read after the observers are registered, so a change in between is not lost:
    // it arrives later as a queued signal. A join for someone already listed here is then dropped
    // by p_OnUserJoin.
    if (services.users)
        for (const auto& user : services.users()) {
            if (user.state != kRunning) continue;
            m_memberModel->AddMember(user.user);
            m_memberModel->SetMemberRoleAffiliation(user.user, ConvertRole(user.role),
                                                    ConvertAffiliation(user.affiliation));
        }
    p_UpdateParticipantCount();
    p_UpdateInputEnabled();
    p_UpdateDelegateParticipants();
    labParticipant->setText(InCallText("Participants ", "participants header of participants list"));
}

// The observers captured this, so they have to be unregistered before the widget goes. A negative
// id means that registering did not succeed, as when the meeting service was absent and -1 came
// back.
InCallChat::~InCallChat() {
    const auto services = InCallChatServices::Get();
    if (m_stateObserver >= 0 && services.removeMeetingStateCallback) services.removeMeetingStateCallback(m_stateObserver);
    if (m_roleObserver >= 0 && services.removeRoleCallback) services.removeRoleCallback(m_roleObserver);
    DetachUploads();
}

// Creates the widgets and stores the pointers the other methods use, so it must run before any of
// them. Qt's parent links own everything built here. The header lies on top; below it a splitter
// holds the messages, preview and input on the left and the participants on the right.
void InCallChat::p_BuildForm() {
    auto* top = new QVBoxLayout(this);
    top->setObjectName("verticalLayout");
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName("groupChatHeader");
    header->setFixedHeight(48);
    // The id selector keeps the border on the header itself; a rule without a selector would also
    // apply to the widgets inside it. It matches the object name, so the two must change together.
    header->setStyleSheet("#groupChatHeader { border-bottom: 1px solid #E1E3E2; }");
    auto* row = new QHBoxLayout(header);
    row->setObjectName("horizontalLayout_2");
    row->setContentsMargins(9, 0, 8, 0);
    labGroupIcon = new QLabel(header);
    labGroupIcon->setObjectName("labGroupIcon");
    labInCallChatTitle = new QPushButton("In Call Chat", header);
    labInCallChatTitle->setObjectName("labInCallChatTitle");
    labInCallChatTitle->setFlat(true);
    labInCallChatTitle->setMinimumHeight(46);
    labInCallChatTitle->setCursor(Qt::PointingHandCursor);
    labInCallChatTitle->setStyleSheet("#labInCallChatTitle { text-align: left; border: none; font-size: 11pt; }");
    row->addWidget(labGroupIcon);
    row->addWidget(labInCallChatTitle);
    row->addStretch();
    top->addWidget(header);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("splitter");
    splitter->setHandleWidth(1);
    auto* left = new QWidget(splitter);
    left->setObjectName("leftPane");
    left->setMinimumWidth(250);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setObjectName("verticalLayout_2");
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new ChatDisplayBox(left);
    m_view->setObjectName("displaybox");
    m_preview = new ChatInputPreview(left);
    m_preview->setObjectName("previewWidget");
    m_preview->setFixedHeight(100);
    m_inputBar = new ChatInputBoxBar(left);
    m_inputBar->setObjectName("chatInputBoxBar");
    m_inputBar->setMinimumHeight(40);
    leftLayout->addWidget(m_view, 1);
    leftLayout->addWidget(m_preview);
    leftLayout->addWidget(m_inputBar);
    auto* info = new QWidget(splitter);
    info->setObjectName("incallInfoSection");
    info->setMinimumWidth(150);
    auto* infoLayout = new QVBoxLayout(info);
    infoLayout->setObjectName("verticalLayout_3");
    infoLayout->setContentsMargins(0, 0, 0, 0);
    auto* participantHeader = new QWidget(info);
    participantHeader->setObjectName("participantHeader");
    auto* headerRow = new QHBoxLayout(participantHeader);
    headerRow->setObjectName("horizontalLayout");
    headerRow->setContentsMargins(6, 0, 3, 0);
    labParticipant = new QLabel("Participants ", participantHeader);
    labParticipant->setObjectName("labParticipant");
    labParticipantCount = new QLabel("(0)", participantHeader);
    labParticipantCount->setObjectName("labParticipantCount");
    headerRow->addWidget(labParticipant);
    headerRow->addWidget(labParticipantCount);
    headerRow->addStretch();
    m_memberList = new MUCMemeberListView(info);
    m_memberList->setObjectName("memberList");
    m_memberList->setFrameShape(QFrame::NoFrame);
    infoLayout->addWidget(participantHeader);
    infoLayout->addWidget(m_memberList, 1);
    splitter->addWidget(left);
    splitter->addWidget(info);
    // Neither pane can be dragged down to nothing, and extra width goes to the messages because
    // only the left pane has a stretch factor.
    splitter->setChildrenCollapsible(false);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    top->addWidget(splitter, 1);
}

void InCallChat::SetXMPPConnected(bool connected) { m_inputBar->inputbox->SetConnected(connected); }

// Waits for the next turn of the event loop, so that focus changes still under way are finished
// first. With this as context, the call is dropped if the widget is destroyed before then.
void InCallChat::autoFocus() {
    QTimer::singleShot(0, this, [this] {
        // A button held down keeps the keyboard until it is let go.
        if (auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget()); button && button->isDown()) return;
        m_inputBar->inputbox->setFocus();
    });
}

// Typing needs both an active meeting and at least one listed member: an active meeting with 0
// rows leaves the box disabled. Nothing triggers this by itself, so call it after changing either
// of the two.
void InCallChat::p_UpdateInputEnabled() {
    m_inputBar->inputbox->setEnabled(m_meetingActive && m_memberModel->rowCount() > 0);
}

// The signal carries only the user, so affiliation and role are looked up in the meeting's current
// list. If the user is no longer there, both stay 0. A repeated join returns early and leaves the
// existing row as it is.
void InCallChat::p_OnUserJoin(UIDBare user) {
    if (m_memberModel->IsMember(user)) return;
    m_memberModel->AddMember(user);
    int affiliation = 0, role = 0;
    if (const auto users = InCallChatServices::Get().users)
        for (const auto& u : users())
            if (u.user == user) {
                affiliation = u.affiliation;
                role = u.role;
            }
    m_memberModel->SetMemberRoleAffiliation(user, ConvertRole(role), ConvertAffiliation(affiliation));
    p_UpdateInputEnabled();
    p_UpdateDelegateParticipants();
    p_UpdateParticipantCount();
}

void InCallChat::p_OnUserLeave(UIDBare user) {
    if (!m_memberModel->IsMember(user)) return;
    m_memberModel->RemoveMember(user);
    p_UpdateInputEnabled();
    p_UpdateDelegateParticipants();
    p_UpdateParticipantCount();
}

void InCallChat::p_UpdateDelegateParticipants() {
    // The bubbles word who has read a message by how many others there are: with one other
    // person the meeting's chat reads like a one-to-one chat ("Seen"), with more it names them.
    auto* delegate = m_view->Delegate();
    if (!delegate) return;
    // One row is taken off for the user's own entry: 3 rows give 2 others and 1 row gives 0. The
    // lower bound keeps an empty list at 0 instead of -1.
    delegate->chatKind = std::max(m_memberModel->rowCount() - 1, 0);
    // Setting a delegate field tells the view nothing, so the visible bubbles are repainted by
    // hand.
    m_view->viewport()->update();
}

// The raw numbers are converted here just as on a join, so the model receives values of one scale
// only.
void InCallChat::p_OnUserAffiliationRoleChanged(UIDBare user, int affiliation, int role) {
    m_memberModel->SetMemberRoleAffiliation(user, ConvertRole(role), ConvertAffiliation(affiliation));
}

// The state observer may emit the start once for each participant who begins running, so repeated
// calls are normal and the guard makes them do nothing.
void InCallChat::p_OnMeetingStarted() {
    if (m_meetingActive) return;
    m_meetingActive = true;
    p_UpdateInputEnabled();
    // Enabling the bar does not enable a text box that was disabled explicitly, so the result of
    // p_UpdateInputEnabled holds even with the whole bar switched on.
    m_inputBar->setEnabled(true);
    m_inputBar->inputbox->setPlaceholderText(InCallText("Type your messages here"));
    labGroupIcon->setPixmap(LoadSvgPixmap(":images/images/statusInCall.svg", QSize(16, 16), devicePixelRatioF()));
}

// Empties the participant list but leaves the message rows, so the conversation can still be read.
// The input and the count are refreshed after the rows are gone and the flag is cleared, which
// gives a disabled box and "(0)". A later start switches the same widget back on.
void InCallChat::p_OnMeetingEnded() {
    if (!m_meetingActive) return;
    if (const int rows = m_memberModel->rowCount(); rows > 0) m_memberModel->removeRows(0, rows);
    m_meetingActive = false;
    p_UpdateInputEnabled();
    p_UpdateParticipantCount();
    labGroupIcon->setPixmap(LoadSvgPixmap(":images/images/statusInCallInactive.svg", QSize(16, 16), devicePixelRatioF()));
    m_inputBar->setEnabled(false);
    m_inputBar->inputbox->setPlaceholderText(
        InCallText("This chat is no longer active", "meeting chat ended placeholder text"));
}

void InCallChat::p_UpdateParticipantCount() {
    labParticipantCount->setText(QString("(%1)").arg(m_memberModel->rowCount()));
}

// Returns null for an index of another model and for a row without a message id. The menu deletes
// itself after it hides, so a caller must not delete it or keep the pointer.
QMenu* InCallChat::CreateMessageMenu(const QModelIndex& index) {
    if (!index.isValid() || index.model() != m_model) return nullptr;
    const auto message = m_model->MessageAt(index.row());
    if (!message || message->msgId.empty()) return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName("messageActionsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    QAction* reply = menu->addAction(InCallText("Reply"));
    reply->setObjectName("actionReply");
    // Rows can arrive while the menu is open. A persistent index follows its row, and turns
    // invalid if the row is removed, in which case the reply does nothing.
    const QPersistentModelIndex kept(index);
    connect(reply, &QAction::triggered, this, [this, kept] {
        if (kept.isValid()) m_inputBar->SetReplyMessage(kept);
    });
    // Deletion waits for the event loop because the menu hides before the chosen action has
    // finished firing; deleting it at once would destroy the action too.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    return menu;
}

void InCallChat::p_MoreOptionsForMessage(const QModelIndex& index) {
    if (QMenu* menu = CreateMessageMenu(index)) menu->popup(QCursor::pos());
}

// A drag-enter event is also a drag-move event, so both go through one test: only drags that carry
// URLs are accepted.
void InCallChat::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void InCallChat::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void InCallChat::dragLeaveEvent(QDragLeaveEvent*) {}

void InCallChat::dropEvent(QDropEvent* event) {
    if (event->mimeData()) AddPreviewsFromMimeData(this, event->mimeData());
}

// The random letters keep ids of different widgets apart, and the counter keeps those of one
// widget apart: with letters "abcd" and the counter at 7 the id is "iccabcd7", then "iccabcd8".
std::string InCallChat::NewMessageId() { return "icc" + m_idSuffix + std::to_string(m_counter++); }

// Sorting has to come first, since std::unique drops only neighbouring duplicates.
std::vector<UIDBare> InCallChat::GetMemberIds() {
    std::vector<UIDBare> ids = m_memberModel->GetMemberIds();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Uploads are filed under the current meeting's id; the result is empty when no service supplies
// one.
std::string InCallChat::UploadRoomAddress() {
    const auto meeting = InCallChatServices::Get().currentMeetingId;
    return meeting ? meeting() : std::string();
}

// Deferred so that a row just added is laid out first and the bottom is the new one.
void InCallChat::scrollToBottom() {
    QTimer::singleShot(0, this, [this] { m_view->scrollToBottom(); });
}

// Outside a room the message's row is added here under the sender's own account; inside a room no
// row is added here, and it has to come through a Receive method. The local row and the outgoing
// message share one id, so later changes by id find that row.
void InCallChat::SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) {
    const std::string msgId = NewMessageId();
    const auto services = InCallChatServices::Get();
    if (!services.isInRoom || !services.isInRoom()) {
        const std::string own = UID::myself().account_name();
        if (markup.mentions.empty())
            ReceiveMessage(own, text, msgId);
        else
            ReceiveStyledMessage(own, text, msgId, markup);
    }
    if (services.sendMessage) services.sendMessage(text, msgId, markup);
    scrollToBottom();
}

// The common end of the Receive methods. The sender's account is placed on the default user
// domain, and the row gets the present time in UTC and counts as delivered at once; no time of
// sending is passed in.
void InCallChat::p_AddRow(const std::string& from, const MessageContent& content, const std::string& msgId) {
    m_model->InsertOrUpdateMessage(UIDBare(from, GetDefaultUserDomain()), &content, msgId,
                                   QDateTime::currentDateTimeUtc(), kDeliveryDelivered, PriorityInfo{}, false);
}

void InCallChat::ReceiveMessage(const std::string& from, const std::string& text, const std::string& msgId) {
    if (text.empty()) return;
    p_AddRow(from, TextContent{text}, msgId);
}

void InCallChat::ReceiveStyledMessage(const std::string& from, const std::string& text, const std::string& msgId,
                                      const XMPP::ChatMessageMarkup& styling) {
    if (text.empty()) return;
    // A row whose mentions cannot be read still shows what was said, unstyled.
    MessageContent content = TextContent{text};
    try {
        std::vector<XMPP::ReceivedMention> received;
        for (const auto& m : styling.mentions) received.push_back({m.jid, m.begin, m.end});
        MUCChatMemberListModel* members = m_memberModel;
        // Resolving mentions can change the text, for instance when a name of another length is
        // put in, which moves the positions. The mentions are therefore cleared and filled again
        // from the result, so that they fit the text shown.
        const MentionDisplayText shown = ResolveMentionsForDisplay(
            [members](const UIDBare& user) { return members->GetMember(user); }, text, received);
        StyledTextContent styled{shown.text, styling};
        styled.styling.mentions.clear();
        for (const auto& m : shown.mentions) styled.styling.mentions.push_back({m.jid, m.begin, m.end});
        // Assigned only once everything has succeeded: an exception earlier leaves content as the
        // plain text set above.
        content = std::move(styled);
    } catch (const std::exception&) {
        zumiLog("Incall in_call_room: Error in received mention message", 2);
    }
    p_AddRow(from, content, msgId);
}

void InCallChat::ReceiveImageMessage(const std::string& from, const std::string& imageUrl, const std::string& msgId) {
    if (imageUrl.empty()) return;
    ImageContent image;
    image.url = imageUrl;
    p_AddRow(from, image, msgId);
}

void InCallChat::ReceiveFileMessage(const std::string& from, const FileMessageData& file, const std::string& msgId) {
    FileContent content;
    content.file = file;
    p_AddRow(from, content, msgId);
}

// A finished upload only sends the message, under the id given to the upload, and does not touch
// its row. A failed one sends nothing and marks the row with that id as failed.
void InCallChat::OnImageUploaded(const std::string& url, const std::string& messageId) {
    if (const auto send = InCallChatServices::Get().sendImage) send(url, messageId);
}
void InCallChat::OnImageUploadFailed(const std::string& messageId) {
    m_model->UpdateMessageStatus(kDeliveryFailed, messageId);
}
void InCallChat::OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                                int64_t fileSize, const std::string& messageId) {
    if (const auto send = InCallChatServices::Get().sendFile) send(url, fileName, fileType, fileSize, messageId);
}
void InCallChat::OnFileUploadFailed(const std::string& messageId) {
    m_model->UpdateMessageStatus(kDeliveryFailed, messageId);
}

// Each function below looks its service up when called, so the widget also works while a service
// is absent: it then gets -1, false, an empty string or an empty list, and sends do nothing. The
// services are set before the factory, so a widget the factory creates finds them in place.
void RegisterInCallChatFactory() {
    InCallChatServices services;
    services.addMeetingStateCallback = [](std::function<void(const UIDBare&, int)> changed) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting) return -1;
        // The adapter passes on only the new state, which is what the widget compares with
        // kRunning and kEnded.
        return meeting->AddMeetingStateCallback(ZumiMeeting::BareStateCallback(
            [changed](const UIDBare& user, ZumiMeeting::meetingStateChange_t change) { changed(user, change.newState); }));
    };
    services.removeMeetingStateCallback = [](int id) {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->RemoveMeetingStateCallback(id);
    };
    services.addRoleCallback = [](std::function<void(const UIDBare&, int, int)> changed) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting) return -1;
        return meeting->AddAffiliationRoleCallback(ZumiMeeting::BareRoleCallback(
            [changed](const UIDBare& user, const affiliationRoleChange_t& change) {
                changed(user, change.newAffiliation, change.newRole);
            }));
    };
    services.removeRoleCallback = [](int id) {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->RemoveAffiliationRoleCallback(id);
    };
    services.users = [] {
        std::vector<InCallChatServices::User> users;
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting) return users;
        for (const auto& [user, entry] : meeting->GetBareMeetingUsers())
            users.push_back({user, entry.state, entry.affiliation, entry.role});
        return users;
    };
    services.isInMeeting = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->IsInMeeting();
    };
    // An empty string, also returned without the service, tells the state observer that the
    // meeting has no chat room of its own, so joins are shown here.
    services.meetingChatJid = [] {
        auto service = ZumiService<ZumiJitsiMeetService>::Instance();
        return service ? service->GetMeetingChatJid() : std::string();
    };
    services.currentMeetingId = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting ? meeting->GetCurrentMeetingId() : std::string();
    };
    services.isInRoom = [] {
        auto chat = ZumiService<ZumiMeetingChat>::Instance();
        return chat && chat->IsInRoom();
    };
    // The meeting chat picks the room (or the participants) as the meeting stands at the send.
    services.sendMessage = [](const std::string& text, const std::string& msgId, const XMPP::ChatMessageMarkup& markup) {
        if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) chat->SendMessage("", text, msgId, markup);
    };
    services.sendImage = [](const std::string& url, const std::string& msgId) {
        if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) chat->SendImage("", url, "", msgId);
    };
    services.sendFile = [](const std::string& url, const std::string& name, const std::string& type, int64_t size,
                           const std::string& msgId) {
        if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) chat->SendFile("", url, name, type, size, msgId);
    };
    InCallChatServices::Set(std::move(services));

    ChatWidgetFactory factory = ChatWidgetFactory::Get();
    // The earlier create function is copied into the lambda before it is replaced, so factories
    // form a chain: this one answers for ChatTypeInCall and hands other types to the one before.
    // The result is null if there was none.
    factory.create = [other = factory.create](const ChatItemId_t& chat, QWidget* parent) -> ChatWidget* {
        if (chat.type == ChatTypeInCall) return new InCallChat(parent);
        return other ? other(chat, parent) : nullptr;
    };
    ChatWidgetFactory::Set(std::move(factory));
}
