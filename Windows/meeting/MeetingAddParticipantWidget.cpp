/*
 * Runs the panel that picks contacts and invites them to a meeting, with the joining instructions
 * below. Typing filters the contact model into a floating list; a chosen contact becomes an item
 * in the input and goes into the filter's excluded ids until it is removed, invited or the panel
 * hides. Showing the panel in a meeting first writes the details with a loading line, then asks
 * for the dial-in number, whose reply rewrites them if the room is still the same. The host's
 * functions come from AddParticipantServices, and most steps cope with one that is not set.
 */
#include "Windows/meeting/MeetingAddParticipantWidget.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/main/InviteUserList.h"
#include "Windows/meeting/video_master_window.h"

namespace {
QString AddPanelText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

QString AddPanelEscaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// A link the browser may open: http or https with a host; anything else stays text.
bool AddPanelIsWebLink(const std::string& link) {
    // Strict parsing makes a malformed address invalid instead of repairing it, so it ends up as
    // plain text.
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QString AddPanelFill(QString pattern, const QString& first, const QString& second = QString()) {
    // The translated patterns use %1% and %2%; filled in one pass so a value holding "%2%"
    // is never filled again.
    QString out;
    for (int i = 0; i < pattern.size(); ++i) {
        // Needs two more characters after the percent sign, so one at the end of the pattern is
        // copied as it is. So is a marker with another digit, such as %3%.
        if (pattern[i] == '%' && i + 2 < pattern.size() && pattern[i + 2] == '%' &&
            (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            out += pattern[i + 1] == '1' ? first : second;
            // With the loop's own step this passes the three characters of the marker.
            i += 2;
            continue;
        }
        out += pattern[i];
    }
    return out;
}
}  // namespace

MeetingAddParticipantWidget::MeetingAddParticipantWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("MeetingAddParticipantWidget");
    resize(526, 354);
    // A subclass of QWidget does not paint its style sheet background by itself; this attribute
    // makes it do so.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#MeetingAddParticipantWidget { background: white; } * { font-size: 8pt; }"
                  "#MeetingAddParticipantWidget[theme=\"darkBlue\"] { background: #202020; }"
                  "QPushButton { border: none; background: transparent; padding: 6px 15px; color: #70953C; }"
                  "QPushButton:hover { background: #EAEAEA; } QPushButton:pressed { background: #E5E5E5; }"
                  "QPushButton:disabled { color: #444444; }");
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_2");
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    column->setObjectName("verticalLayout");
    column->setSpacing(15);
    outer->addLayout(column);
    auto* header = new QHBoxLayout();
    header->setObjectName("horizontalLayout");
    header->setContentsMargins(25, 16, 25, 0);
    // The buttons take the theme's link colour; the green of the panel's own sheet otherwise.
    const QString buttonStyle = "QPushButton { background: transparent; }\nQPushButton[theme=\"lightBlue\"] { color: "
                                "#155197; }\nQPushButton[theme=\"darkBlue\"] { color: #6CACF6; }";
    btnCancelAddParticipants = new QPushButton(AddPanelText("Cancel"), this);
    btnCancelAddParticipants->setObjectName("btnCancelAddParticipants");
    btnCancelAddParticipants->setStyleSheet(buttonStyle);
    header->addWidget(btnCancelAddParticipants);
    header->addStretch();
    labTitle = new QLabel(AddPanelText("Add Participants", "add participants title"), this);
    labTitle->setObjectName("labTitle");
    labTitle->setStyleSheet("QLabel { font-size: 10pt; font-weight: bold; background: transparent; }");
    labTitle->setAlignment(Qt::AlignCenter);
    header->addWidget(labTitle);
    header->addStretch();
    btnAddParticipantDone = new QPushButton(AddPanelText("Done"), this);
    btnAddParticipantDone->setObjectName("btnAddParticipantDone");
    btnAddParticipantDone->setStyleSheet(buttonStyle);
    header->addWidget(btnAddParticipantDone);
    column->addLayout(header);
    setWindowTitle(labTitle->text());

    auto* picker = new QWidget(this);
    picker->setObjectName("widget");
    auto* pickerLayout = new QVBoxLayout(picker);
    pickerLayout->setObjectName("verticalLayout_4");
    pickerLayout->setContentsMargins(25, 0, 25, 0);
    multiSelectInviteUsers = new QtMultiSelectInput(picker);
    multiSelectInviteUsers->setObjectName("multiSelectInviteUsers");
    multiSelectInviteUsers->setMinimumSize(20, 0);
    // The product name in the translated text is replaced by the application's name, so a
    // translation has to keep the word for this to take effect.
    multiSelectInviteUsers->SetPlaceholderText(
        AddPanelText("Search Zumi Contacts", "[input placeholder text] search zumi contacts")
            .replace("Zumi", QCoreApplication::applicationName()));
    pickerLayout->addWidget(multiSelectInviteUsers);
    pickerLayout->addStretch();
    footerFillIn = new QWidget(picker);
    footerFillIn->setObjectName("footerFillIn");
    footerFillIn->setFixedHeight(20);
    // A strip at the bottom of the picker that stands in for the details panel; showEvent shows
    // one or the other.
    pickerLayout->addWidget(footerFillIn);
    column->addWidget(picker, 1);

    panelMeetingInfo = new QWidget(this);
    panelMeetingInfo->setObjectName("panelMeetingInfo");
    panelMeetingInfo->setAttribute(Qt::WA_StyledBackground);
    panelMeetingInfo->setStyleSheet("#panelMeetingInfo\n{\n\tbackground-color: #515A6C;\n}");
    auto* info = new QVBoxLayout(panelMeetingInfo);
    info->setObjectName("verticalLayout_3");
    info->setContentsMargins(25, 16, 25, 16);
    labMeetingExplaination = new QLabel(panelMeetingInfo);
    labMeetingExplaination->setObjectName("labMeetingExplaination");
    labMeetingExplaination->setTextFormat(Qt::RichText);
    const QString theme = QString::fromStdString(UIThemeName());
    const bool blueTheme = theme == "lightBlue" || theme == "darkBlue";
    QString explanation =
        AddPanelText("<span style='color:white'>Or <a href='a'><span style='color:#8AC93B'>copy the meeting instruction</span>"
             "</a> below and send to participants</span>",
             "meeting explaination on add participant window");
    // The blue themes draw their links blue, as every other link of theirs.
    if (blueTheme) explanation.replace("#8AC93B", "#50AFFF");
    // The link's target is a dummy: the label reports the activation, and the handler connected
    // below copies the details whatever the target says.
    labMeetingExplaination->setText(explanation);
    info->addWidget(labMeetingExplaination);
    labMeetingDetails = new QTextBrowser(panelMeetingInfo);
    labMeetingDetails->setObjectName("labMeetingDetails");
    labMeetingDetails->setMinimumHeight(20);
    labMeetingDetails->setStyleSheet("#labMeetingDetails\n{\n\tbackground: transparent;\n\tborder: 1px solid "
                                     "#6C7380;\n\tcolor: white;\n\tpadding: 10px;\n}");
    labMeetingDetails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    labMeetingDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Links in the details open outside the application, which is why ComposeDetails makes an
    // anchor just for web addresses.
    labMeetingDetails->setOpenExternalLinks(true);
    labMeetingDetails->document()->setDefaultStyleSheet("a {color:white;}");
    info->addWidget(labMeetingDetails);
    column->addWidget(panelMeetingInfo);

    m_list = new CInviteUserListView(this);
    // The flags make this child a window of its own, so it can reach beyond the panel's edges. It
    // is placed in global coordinates for the same reason, and the panel still owns it.
    m_list->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    // Showing the list must not take the focus from the input, or typing would stop at the first
    // suggestion.
    m_list->setAttribute(Qt::WA_ShowWithoutActivating);
    m_list->setMaximumHeight(200);
    // The rows hold contact records, which only the chat lists' delegate draws (a name and
    // a picture); the default one would leave every row blank.
    m_list->setItemDelegate(new CChatListItemDelegate(m_list));
    // Both the provider and the model may be absent. Then there is no filter and no suggestions,
    // and the later uses of m_filter test for it.
    if (const auto model = AddParticipantServices::Get().contactModel)
        if (QAbstractItemModel* contacts = model()) {
            m_filter = new CInviteUserListProxyModel(this);
            m_filter->setSourceModel(contacts);
            m_filter->setDynamicSortFilter(true);
            m_filter->sort(0, Qt::AscendingOrder);
            m_list->setModel(m_filter);
        }

    for (QWidget* themed : std::initializer_list<QWidget*>{this, btnCancelAddParticipants, btnAddParticipantDone,
                                                            multiSelectInviteUsers, m_list}) {
        // Selectors on a property are matched when a widget is polished, so a property set later
        // has no effect until the style is taken off and applied again.
        themed->setProperty("theme", theme);
        themed->style()->unpolish(themed);
        themed->style()->polish(themed);
    }

    connect(btnCancelAddParticipants, &QPushButton::clicked, this, &MeetingAddParticipantWidget::p_OnBtnCancel);
    connect(btnAddParticipantDone, &QPushButton::clicked, this, &MeetingAddParticipantWidget::p_OnBtnAddParticipantDone);
    connect(m_list, &CInviteUserListView::onContactSelected, this, &MeetingAddParticipantWidget::p_onInviteUserSelected);
    connect(multiSelectInviteUsers, &QtMultiSelectInput::OnItemRemoved, this,
            [this](const std::shared_ptr<multiSelectInputItemInfo_t>& item) {
                // Lets the removed contact be suggested again. The item's value holds the id, put
                // there by p_onInviteUserSelected.
                if (m_filter && item) m_filter->excludedIds.erase(item->value.toString().toStdString());
                p_Refilter();
                btnAddParticipantDone->setEnabled(!multiSelectInviteUsers->GetItems().empty());
                p_ResizeLater();
            });
    connect(multiSelectInviteUsers, &QtMultiSelectInput::textChanged, this,
            &MeetingAddParticipantWidget::p_InviteUserInputTextChanged);
    // Reports focus changes of the whole application, so the handler has to sort out the ones that
    // concern the input.
    connect(qApp, &QApplication::focusChanged, this, &MeetingAddParticipantWidget::p_OnInputFocusChanged);
    connect(labMeetingExplaination, &QLabel::linkActivated, this, [this](const QString&) {
        // Taken as plain text, so the clipboard gets what the user reads and no markup.
        QApplication::clipboard()->setText(labMeetingDetails->document()->toPlainText());
        QToolTip::showText(QCursor::pos(), AddPanelText("Copied to clipboard", "copy meeting instruction to clipboard successful"),
                           nullptr, QRect(), 2000);
    });
    // Nothing is chosen yet; picking a contact enables the button.
    btnAddParticipantDone->setEnabled(false);
}

MeetingAddParticipantWidget::~MeetingAddParticipantWidget() {
    // The children give up the focus while QWidget's destructor runs, after this one: the
    // application must no longer call into what is left of the panel.
    disconnect(qApp, nullptr, this, nullptr);
}

// Builds the details as HTML from two parts, the web line and the dial-in line. Loading comes
// before everything else about the phone. Otherwise the phone line needs both number and PIN, and
// noPhone suppresses it. With the web line hidden the phone line stands alone, in a wording
// without the leading break: number 123 and PIN 45 give "Dial in: 123 PIN 45", and "Or dial in:
// 123 PIN 45" on a second line otherwise.
QString MeetingAddParticipantWidget::ComposeDetails(const std::string& webLink, const std::string& phone,
                                                    const std::string& pin, bool loading, bool noPhone,
                                                    bool hideJoinUrl) {
    QString phoneLine;
    if (loading) {
        phoneLine = AddPanelText("Loading dial in number...", "Loading meeting dial number");
        if (!hideJoinUrl) phoneLine = "<br/>" + phoneLine;
    } else if (!noPhone && !phone.empty() && !pin.empty()) {
        // Number and PIN come from outside the panel and land in HTML, so both are escaped before
        // they are filled in.
        phoneLine = AddPanelFill(hideJoinUrl ? AddPanelText("Dial in: %1% PIN %2%", "join meeting dial in instructions")
                                     : AddPanelText("<br/>Or dial in: %1% PIN %2%", "join meeting dial in instructions"),
                         AddPanelEscaped(phone), AddPanelEscaped(pin));
    }
    if (hideJoinUrl) return phoneLine;
    // The link as it reads on screen. The anchor's target is made separately below,
    // percent-encoded first and then escaped for the attribute.
    const QString shown = AddPanelEscaped(webLink);
    QString web;
    if (AddPanelIsWebLink(webLink))
        web = AddPanelFill(AddPanelText("Join from the web: <a href='%1%'>%2%</a>", "join meeting url instructions"),
                   QString::fromUtf8(QUrl(QString::fromStdString(webLink)).toEncoded()).toHtmlEscaped(), shown);
    else
        web = AddPanelText("Join from the web: ") + shown;
    // The break between the two lines is part of phoneLine, so an empty one leaves no blank line
    // behind.
    return web + phoneLine;
}

void MeetingAddParticipantWidget::SetDetails(const std::string& webLink, const std::string& phone,
                                             const std::string& pin, bool loading, bool noPhone) {
    // The function may be missing, which counts as showing the web line.
    const auto hide = AddParticipantServices::Get().hideJoinUrl;
    labMeetingDetails->setHtml(ComposeDetails(webLink, phone, pin, loading, noPhone, hide && hide()));
    // The scroll bars are off, so the box has to be as high as its text. The added 20 matches the
    // style sheet's padding of 10 above and below.
    labMeetingDetails->setFixedHeight(static_cast<int>(labMeetingDetails->document()->size().height()) + 20);
    // The panel's size hint changes with the fixed height just set.
    p_ResizeLater();
}

// Prepares the panel each time it appears. The details panel shows while there is a meeting room,
// the footer strip while there is none.
void MeetingAddParticipantWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    btnAddParticipantDone->setEnabled(!multiSelectInviteUsers->GetItems().empty());
    // Moves the focus into the input, which also brings p_OnInputFocusChanged into play.
    multiSelectInviteUsers->setFocus();
    const auto services = AddParticipantServices::Get();
    const std::string room = services.meetingJid ? services.meetingJid() : std::string();
    panelMeetingInfo->setVisible(!room.empty());
    footerFillIn->setVisible(room.empty());
    if (!room.empty()) {
        // The web line can be shown at once; the loading text holds the place of the dial-in line.
        // It is written before the request, so a reply that comes immediately is not overwritten
        // by it.
        SetDetails(services.meetingUrl ? services.meetingUrl() : std::string(), {}, {}, true, false);
        if (services.getPhoneBridgeInfo) {
            // The replies come from any thread, or at once: each is brought to the Qt thread
            // and delivered to the panel the meeting window holds then.
            auto deliver = [](std::function<void(MeetingAddParticipantWidget*)> step) {
                QtGUIThread::PostEvent([step] {
                    CVideoMasterWindow* window = CVideoMasterWindow::GetVideoMasterWindow();
                    if (MeetingAddParticipantWidget* panel = window ? window->AddParticipantPanel() : nullptr) step(panel);
                });
            };
            // The success reply names its own room, while the failure reply gets the room captured
            // here.
            services.getPhoneBridgeInfo(
                [deliver](std::string replyRoom, std::string phone, std::string pin) {
                    deliver([replyRoom, phone, pin](MeetingAddParticipantWidget* panel) {
                        panel->OnPhoneBridgeInfo(replyRoom, phone, pin);
                    });
                },
                [deliver, room](std::string error) {
                    deliver([room, error](MeetingAddParticipantWidget* panel) { panel->OnPhoneBridgeFailed(room, error); });
                });
        }
    }
    p_ResizeLater();
}

void MeetingAddParticipantWidget::OnPhoneBridgeInfo(const std::string& room, const std::string& phone,
                                                    const std::string& pin) {
    const auto services = AddParticipantServices::Get();
    const std::string current = services.meetingJid ? services.meetingJid() : std::string();
    if (room.empty() || room != current) return;  // a reply for a room the user has left
    // Replaces the loading text. If the reply has an empty number or PIN, only the web line
    // remains.
    SetDetails(services.meetingUrl ? services.meetingUrl() : std::string(), phone, pin, false, false);
}

void MeetingAddParticipantWidget::OnPhoneBridgeFailed(const std::string& askedRoom, const std::string&) {
    const auto services = AddParticipantServices::Get();
    // A failure names no room: it stands only while the user is still in the room it was
    // asked for, else it would take the dial-in line of the room the user is in now.
    const std::string current = services.meetingJid ? services.meetingJid() : std::string();
    if (askedRoom.empty() || askedRoom != current) return;
    // Sets noPhone, so the loading text goes away and the web line stays.
    SetDetails(services.meetingUrl ? services.meetingUrl() : std::string(), {}, {}, false, true);
    zumiLog("Failed to load phone dial in information.", 0);
}

// Turns a suggestion into an item of the input. Without a name function the id itself is shown.
void MeetingAddParticipantWidget::p_onInviteUserSelected(const std::string& zumiid) {
    auto item = std::make_shared<multiSelectInputItemInfo_t>();
    const auto name = AddParticipantServices::Get().displayName;
    item->displayName = name ? name(zumiid) : zumiid;
    // The id travels in the item's value; Done and the removal handler read it back from there, so
    // the displayed name need not be unique.
    item->value = QString::fromStdString(zumiid);
    multiSelectInviteUsers->AddItem(item);
    btnAddParticipantDone->setEnabled(true);
    multiSelectInviteUsers->setFocus();
    multiSelectInviteUsers->ClearText();
    // Chosen contacts are kept in the exclusion set, and the refilter after it makes the proxy
    // look at the set again.
    if (m_filter) m_filter->excludedIds.insert(zumiid);
    p_Refilter();
    p_ResizeLater();
}

void MeetingAddParticipantWidget::p_OnBtnAddParticipantDone() {
    // The ids are collected before the input is cleared, as clearing it discards the items they
    // are read from.
    std::vector<std::string> ids;
    for (const auto& item : multiSelectInviteUsers->GetItems())
        if (item) ids.push_back(item->value.toString().toStdString());
    if (!ids.empty()) {
        multiSelectInviteUsers->Clear();
        if (m_filter) m_filter->excludedIds.clear();
        p_Refilter();
    }
    // Called after the input has been emptied, so whatever reacts to the invitation finds the
    // panel ready for the next choice. With no ids the signal still goes out with an empty list.
    p_InviteUsers(ids);
    btnAddParticipantDone->setEnabled(false);
}

void MeetingAddParticipantWidget::p_InviteUsers(const std::vector<std::string>& ids) {
    // The signal comes before the calls, so directly connected receivers have run before the first
    // user is called. Without a call function the signal is all that happens.
    emit OnInviteUsers(ids);
    const auto call = AddParticipantServices::Get().callUser;
    if (!call) return;
    for (const std::string& id : ids) call(id);
}

void MeetingAddParticipantWidget::p_InviteUserInputTextChanged() {
    if (!m_filter) return;
    // Set before the refilter, and the row count below is read after it, so the decision rests on
    // the new text.
    m_filter->filterText = multiSelectInviteUsers->Text().toStdString();
    p_Refilter();
    // An empty input hides the list even if the filter lets contacts through; otherwise it would
    // offer contacts before anything was typed.
    if (m_filter->rowCount() == 0 || m_filter->filterText.empty()) {
        p_HideList();
        return;
    }
    // The lower left corner of the input on the screen, since the list is a window of its own.
    const QPoint below = multiSelectInviteUsers->mapToGlobal(QPoint(0, multiSelectInviteUsers->height()));
    // Keeps the current hide count. If p_HideList runs before this turn, the count moves from,
    // say, 5 to 6, the comparison fails and the list stays hidden. The panel as context cancels
    // the call if it is destroyed first.
    QTimer::singleShot(0, this, [this, below, request = m_listHides] {
        // The focus left, or the text emptied, before this turn came: that hide stands.
        if (request != m_listHides) return;
        m_list->move(below);
        // As wide as the input and as high as its rows, up to 200: four rows of 30 give 122, ten
        // would give 302 and are cut to 200.
        m_list->resize(multiSelectInviteUsers->width(),
                       std::min(200, m_list->sizeHintForRow(0) * m_filter->rowCount() + 2));
        m_list->show();
    });
}

void MeetingAddParticipantWidget::p_OnInputFocusChanged(QWidget* oldFocus, QWidget* newFocus) {
    // True for the container itself or a widget inside it. A null widget, as when the application
    // loses the focus, is inside nothing.
    auto within = [](QWidget* container, QWidget* w) { return w && (w == container || container->isAncestorOf(w)); };
    if (within(multiSelectInviteUsers, newFocus)) {
        // Coming back to the input with text still in it brings the suggestions back without
        // another key press.
        p_InviteUserInputTextChanged();
        return;
    }
    // A click on a suggestion moves the focus to the list: it must stay for the click to land.
    if (within(multiSelectInviteUsers, oldFocus) && !within(m_list, newFocus)) p_HideList();
}

void MeetingAddParticipantWidget::p_HideList() {
    // Counted even when the list is already hidden, because a show may still be waiting for its
    // turn.
    ++m_listHides;
    m_list->hide();
}

void MeetingAddParticipantWidget::p_OnBtnCancel() { emit OnCancel(); }

// Drops the choices and the exclusions together, so the next showing starts empty and with no
// contact held back. Hiding the list is a step of its own because it is a separate window. The
// signal goes last, when the panel is already reset.
void MeetingAddParticipantWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    multiSelectInviteUsers->Clear();
    if (m_filter) m_filter->excludedIds.clear();
    p_Refilter();
    p_HideList();
    emit OnHide();
}

void MeetingAddParticipantWidget::p_Refilter() {
    // The filter text and the excluded ids are plain members, so changing them tells the proxy
    // nothing; this makes it filter and sort again.
    if (m_filter) m_filter->invalidate();
}

void MeetingAddParticipantWidget::p_ResizeLater() {
    // The size hint is read when the timer fires, so it takes in layout changes made after the
    // request. Several requests in a row just repeat the resize, and a panel destroyed in the
    // meantime gets none.
    QTimer::singleShot(10, this, [this] { resize(sizeHint()); });
}
