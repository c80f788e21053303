/*
 * Builds the page with the call list on the left and the selected group's details on the right.
 * Rows run from listModel through the sorting and filtering proxy to listView, and the stored
 * history arrives later from a background task. Changes of selection, rows, splitter or size lead
 * to p_OnSelectionChanged, which asks SelectedGroup what to show and rewrites or hides the
 * details. Transcript links in the details carry a record id, which is looked up in the selected
 * group again when the link is hovered or clicked.
 */
#include "Windows/meeting_history/MeetingHistoryWidget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCursor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <cerrno>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Platform/Folders.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/QtGUI/DateTexts.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/meeting_history/MeetingHistoryListView.h"

namespace {

// The theme selectors match a dynamic property that the constructor sets from UIThemeName(). A
// theme named in neither rule gets the first two.
const char kButtonStyle[] =
    "QPushButton { border: none; border-radius: 20px; margin: 0px; padding: 5px; background-color: #7EA34A; }"
    "QPushButton:hover { background-color: #8DB553; }"
    "QPushButton[theme=\"lightBlue\"] { background-color: #155197; }"
    "QPushButton[theme=\"lightBlue\"]:hover { background-color: #2477BD; }"
    "QPushButton[theme=\"darkBlue\"] { background-color: #2477BD; }"
    "QPushButton[theme=\"darkBlue\"]:hover { background-color: #155197; }";

QString Q(const std::string& text) { return QString::fromStdString(text); }
// For text put into HTML: names and ids must not be read as markup.
QString Escaped(const std::string& text) { return Q(text).toHtmlEscaped(); }

// Values below 2 take the singular, so 0 gives "0 second", 1 gives "1 second" and 2 gives "2
// seconds".
std::string Unit(int64_t value, const char* one, const char* oneKey, const char* many, const char* manyKey) {
    return (ZumiFormat(value < 2 ? tr(one, oneKey) : tr(many, manyKey)) % value).str();
}

// A box that does not hold the Qt thread: it shows and returns.
void ShowBoxLater(const std::string& message, const std::string& caption, bool error) {
    auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::NoIcon, Q(caption), Q(message),
                                QMessageBox::Ok);
    box->setObjectName("transcriptSaveBox");
    // Nobody keeps a pointer to the box, so it has to free itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

}  // namespace

// A call counts as connected when it lasted at least a second: from 5000, an end of 5999 fails and
// 6000 passes. An end before the start, or a null record, gives false.
bool IsConnectedCall(const std::shared_ptr<ZumiMeetingRecord>& record) {
    return record && record->GetEndTime() >= record->GetStartTime() + 1000;
}

std::string GetCallDurationText(const std::shared_ptr<ZumiMeetingRecord>& record) {
    const auto start = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(record->GetStartTime()));
    const auto end = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(record->GetEndTime()));
    const int64_t d = start.secsTo(end);
    // At most two units are shown, and seconds are dropped once there are hours. 3725 seconds
    // split into 1, 2 and 5 and read "1 hour 2 minutes"; 3605 read "1 hour"; 125 read "2 minutes 5
    // seconds".
    const int64_t h = d / 3600, m = (d - 3600 * h) / 60, s = d - 60 * (d / 60);
    const auto hours = [&] { return Unit(h, "%1% hour", "hour duration", "%1% hours", "hours duration"); };
    const auto minutes = [&] { return Unit(m, "%1% minute", "minute duration", "%1% minutes", "minutes duration"); };
    const auto seconds = [&] { return Unit(s, "%1% second", "second duration", "%1% seconds", "seconds duration"); };
    if (h != 0) return m != 0 ? hours() + " " + minutes() : hours();
    if (m != 0) return s != 0 ? minutes() + " " + seconds() : minutes();
    return seconds();
}

std::string GetCallStartText(const std::shared_ptr<ZumiMeetingRecord>& record) {
    return QtDateTimeToString(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(record->GetStartTime())),
                              kDateTimeShort);
}

// Builds the details from two sources: the list of calls covers the whole group, while the event
// text and the participants come from its first record. The metrics and width serve to cut long
// names. A group without a first record gives an empty string.
QString MeetingDetailsHtml(const MeetingHistoryRecordGroup& group, const QFontMetrics& metrics, int width) {
    const auto first = group.GetFirstRecord();
    if (!first) return QString();
    QString calls;
    // The newest record is at the back, so walking backwards puts it on top.
    for (auto it = group.records.rbegin(); it != group.records.rend(); ++it) {
        const auto& record = *it;
        if (IsConnectedCall(record)) {
            calls += Escaped(GetCallStartText(record)) + " (" + Escaped(GetCallDurationText(record)) + ")";
            // TranscriptLinkRecordId reads this link back, so the scheme, the path and the name
            // recordingID must stay the same in both places. Record 42 gives
            // action:downloadTranscript?recordingID=42.
            if (const uint64_t count = record->GetMessageCount(); count > 0)
                calls += " <a href=\"action:downloadTranscript?recordingID=" +
                         QString::number(static_cast<qulonglong>(record->GetId())) + "\">(" +
                         QString::number(static_cast<qulonglong>(count)) + " messages)</a>";
        } else {
            calls += Escaped(GetCallStartText(record));
        }
        calls += "<br/>";
    }
    const auto participants = first->GetAllParticipants();
    QString document;
    // With one participant or none, the text of the first event serves as the heading; NONE_EVENT
    // stands in when there is no event. Larger calls get a general heading and a list of names.
    if (participants.size() <= 1) {
        int type = NONE_EVENT;
        if (!participants.empty())
            if (const auto events = participants.begin()->second.second->GetEvents(); !events.empty() && events.front())
                type = events.front()->type;
        document = "<p><span style=\"font-weight: 300; font-size: 10pt;\">" + Escaped(GetMeetingEventText(type)) +
                   "</span><br/><br style=\"line-height: 3px;\"/>" + calls + "</p>";
    } else {
        document = "<p><span style=\"font-weight: 300; font-size: 10pt; line-height:200%;\">" +
                   Escaped(::tr("Call Info", "call info title")) + "</span><br/>" + calls + "</p>";
        const std::string heading =
            (ZumiFormat(::tr("Participants (%1%)", "participants title")) % participants.size()).str();
        document += "<p><span style=\"font-weight: 300; font-size: 10pt;\">" + Escaped(heading) +
                    "</span><br/><br style=\"line-height: 3px;\"/>";
        // Names are listed for those who joined: kind 0 is looked up among the accounts and kind 1
        // among the phones, whose id is shown as it is. Others are skipped.
        const auto joined = first->GetJoinedParticipants();
        const auto phones = first->GetJoinedPhoneParticipants();
        for (const auto& [id, entry] : participants) {
            std::string name;
            if (entry.first == 0 && joined.count(id))
                name = GetUserDisplayName(id, false, "Zumi User");
            else if (entry.first == 1 && phones.count(id))
                name = id;
            else
                continue;
            // Cut first, escaped second. The other way round, the markup would count towards the
            // width, and an entity such as &amp; could be cut in half.
            document += metrics.elidedText(Q(name), Qt::ElideRight, width).toHtmlEscaped() + "<br/>";
        }
        document += "</p>";
    }
    return "<center>" + document + "</center>";
}

// Writes the text to a new file and returns the path used, or an empty string on failure. The user
// is told of the outcome either way by a box that does not block, so callers need not report it.
std::string SaveTranscriptToFile(const std::string& text, const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // The dot must belong to the file name and not start it. In /d/a.txt the slash is at 2 and the
    // dot at 4, so .txt is the extension; /d/.notes and /a.b/notes have none.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    for (int n = 1; n < 1000; ++n) {
        // The number goes before the extension: after /d/a.txt comes /d/a (2).txt, and so on up to
        // 999.
        const std::string candidate = n == 1 ? path : stem + " (" + std::to_string(n) + ")" + extension;
        // O_EXCL makes the open fail if the name is taken, even by a symbolic link, so an existing
        // file is not overwritten. Mode 0600 keeps the transcript readable by its owner alone.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A taken name is worth another try. Other errors, such as a missing folder, would
            // meet the next name as well, so they end the loop.
            if (errno == EEXIST) continue;
            break;
        }
        size_t written = 0;
        while (written < text.size()) {
            const ssize_t n2 = ::write(fd, text.data() + written, text.size() - written);
            // A signal can interrupt the write before anything is written, and then it is
            // repeated. A short write just moves the offset, and the loop sends the rest.
            if (n2 < 0 && errno == EINTR) continue;
            if (n2 <= 0) break;
            written += static_cast<size_t>(n2);
        }
        const bool ok = written == text.size() && ::close(fd) == 0;
        // A partly written transcript is removed, and no further name is tried.
        if (!ok) {
            ::unlink(candidate.c_str());
            break;
        }
        const std::string message = "Transcript successfully saved to " + candidate;
        zumiLog((ZumiFormat("SaveTranscriptToFile: %1%") % message).str(), 2);
        ShowBoxLater(message, "Save Transcript", false);
        return candidate;
    }
    // Reached when a file could not be opened or written, and when all 999 names are taken.
    const std::string message = "Could not open file: " + path;
    zumiLog((ZumiFormat("SaveTranscriptToFile: %1%") % message).str(), 0);
    ShowBoxLater(message, "Error", true);
    return std::string();
}

// Puts a line of name and text for each message; pre-wrap makes the newlines count in the tooltip.
// Trimming takes off the last newline.
QString TranscriptPreviewHtml(const ZumiMeetingRecord& record) {
    QString text;
    for (const auto& line : record.GetMessages()) text += Q(line.DisplayName) + ": " + Q(line.Message) + "\n";
    // A tooltip takes text that looks like markup as markup: it goes out escaped, as rich text.
    return "<p style='white-space:pre-wrap'>" + text.trimmed().toHtmlEscaped() + "</p>";
}

// Accepts the links written by MeetingDetailsHtml. Without slashes after the scheme,
// downloadTranscript is the path of the URL. A missing, negative or too large number fails the
// conversion, and *id is set on success alone.
bool TranscriptLinkRecordId(const QUrl& url, uint64_t* id) {
    if (url.scheme() != "action" || url.path() != "downloadTranscript") return false;
    bool ok = false;
    const qulonglong value = QUrlQuery(url).queryItemValue("recordingID").toULongLong(&ok);
    if (!ok) return false;
    *id = value;
    return true;
}

// ---- the panel ----

MeetingHistoryWidget::MeetingHistoryWidget(QWidget* parent) : QWidget(parent) {
    // Comes first, because the connections below need the widgets it creates.
    p_BuildForm();
    listModel = std::make_shared<CMeetingHistoryListModel>();
    proxy = new CMeetingHistorySortFilterModel(listModel.get());
    proxy->setDynamicSortFilter(true);
    proxy->setSourceModel(listModel.get());
    proxy->sort(0, Qt::AscendingOrder);
    // Setting the model gives the view its selection model, so this must come before the
    // connection to selectionModel() below.
    listView->setModel(proxy);

    // The history is read off the Qt thread, after the writes of every event logged so far;
    // the task holds the model, never the panel.
    ZumiMeetingHistoryStoreTask([model = listModel] {
        std::vector<std::shared_ptr<ZumiMeetingRecord>> records;
        if (auto db = DatabaseService::Instance())
            records = db->GetMeetingRecordsBeforeTimestamp(static_cast<int64_t>(CurrentUtcMilliseconds()), 100);
        // The model feeds a view, so it is filled on the Qt thread. Without a database the list is
        // empty but still handed over.
        QtGUIThread::PostEvent([model, records] { model->SetRecords(records); });
    });

    connect(searchInput, &QLineEdit::textChanged, this, &MeetingHistoryWidget::p_OnSearchTextChanged);
    // Contact reports can come from another thread and are queued to this one. That needs
    // std::string registered with Qt, which the list's delegate did while the form was built.
    connect(this, &MeetingHistoryWidget::UpdateUserName, this, &MeetingHistoryWidget::p_OnUpdateUserName);
    // Names and titles are cut to the width of the pane, so moving the splitter calls for a new
    // layout of the text.
    connect(splitter, &QSplitter::splitterMoved, this, [this](int, int) { p_OnSelectionChanged(); });
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { p_OnSelectionChanged(); });
    // The proxy connected to the model earlier, in setSourceModel, and Qt runs slots in the order
    // of connection. So SelectRecord can already find the new rows through the proxy.
    connect(listModel.get(), &QAbstractItemModel::rowsInserted, this, [this] {
        if (pendingSelection != 0) SelectRecord(pendingSelection);
        p_OnSelectionChanged();
    });
    connect(listModel.get(), &QAbstractItemModel::rowsRemoved, this, [this] { p_OnSelectionChanged(); });
    meetingDetailsTextBrowser->setOpenExternalLinks(false);
    // Otherwise the browser would try to load the action: address as a page and lose the details.
    // anchorClicked is still emitted.
    meetingDetailsTextBrowser->setOpenLinks(false);
    connect(meetingDetailsTextBrowser, &QTextBrowser::anchorClicked, this,
            &MeetingHistoryWidget::p_OnTranscriptLinkClicked);
    connect(meetingDetailsTextBrowser, &QTextBrowser::highlighted, this,
            &MeetingHistoryWidget::p_OnTranscriptLinkHovered);
    connect(btnCall, &QPushButton::clicked, this, &MeetingHistoryWidget::p_OnCallClicked);
    connect(btnChat, &QPushButton::clicked, this, &MeetingHistoryWidget::p_OnChatClicked);
    QTimer::singleShot(0, panelDetails, [details = panelDetails] { details->hide(); });

    const MainWindowCollaborators hooks = MainWindowCollaborators::Get();
    if (hooks.watchContacts) {
        MainWindowCollaborators::ContactChanges changes;
        changes.names = [this](const std::string& id, const std::string&, const std::string&) { emit UpdateUserName(id); };
        // A caller who becomes a contact loses the raw id under the header.
        changes.added = [this](const std::string& id) { emit UpdateUserName(id); };
        contactWatch = hooks.watchContacts(std::move(changes));
    }
    // In a right-to-left layout Qt mirrors AlignRight to the left; AlignAbsolute stops that.
    if (layoutDirection() == Qt::RightToLeft) searchInput->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    labRecentCalls->setText(Q(::tr("Recent Calls", "")));
    searchInput->setPlaceholderText(Q(::tr("Search...", "")));
    for (QPushButton* button : {btnCall, btnChat}) {
        button->setProperty("theme", Q(UIThemeName()));
        // The property is set after the style sheet was applied, and Qt does not check property
        // selectors again by itself. Polishing anew makes the theme rules take hold.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

MeetingHistoryWidget::~MeetingHistoryWidget() {
    // Ends the reports while the panel is still whole, since the callbacks hold a bare pointer to
    // it.
    contactWatch.reset();
    // The view lets go of the proxy before the model that owns it goes.
    listView->setModel(nullptr);
}

void MeetingHistoryWidget::p_BuildForm() {
    setObjectName("MeetingHistoryWidget");
    resize(691, 414);
    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("splitter");
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    splitter->setStyleSheet("#splitter { background: transparent; }");
    splitter->setHandleWidth(1);
    // Dragging the handle cannot shrink a pane to nothing; resizeEvent deals with the zero sizes
    // that arise otherwise.
    splitter->setChildrenCollapsible(false);
    horizontalLayout->addWidget(splitter);

    auto* left = new QWidget(splitter);
    left->setObjectName("widget");
    left->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* verticalLayout_3 = new QVBoxLayout(left);
    auto* headerWidget = new QWidget(left);
    headerWidget->setObjectName("headerWidget");
    auto* verticalLayout_4 = new QVBoxLayout(headerWidget);
    labRecentCalls = new QLabel("Recent Calls", headerWidget);
    labRecentCalls->setObjectName("labRecentCalls");
    labRecentCalls->setStyleSheet("font-size: 11pt;\nfont-weight: bold;");
    labRecentCalls->setAlignment(Qt::AlignCenter);
    verticalLayout_4->addWidget(labRecentCalls);
    auto* searchInputContainer = new QWidget(headerWidget);
    searchInputContainer->setObjectName("searchInputContainer");
    searchInputContainer->setMinimumSize(0, 31);
    searchInputContainer->setMaximumSize(16777215, 31);
    searchInputContainer->setAttribute(Qt::WA_StyledBackground);
    searchInputContainer->setStyleSheet(
        "#searchInputContainer { background: #FFFFFF; border: 1px solid #F3F3F3; border-radius: 10px; }");
    auto* horizontalLayout_3 = new QHBoxLayout(searchInputContainer);
    horizontalLayout_3->setSpacing(3);
    horizontalLayout_3->setContentsMargins(8, 0, 3, 0);
    auto* searchIcon = new QLabel(searchInputContainer);
    searchIcon->setObjectName("searchIcon");
    searchIcon->setMaximumSize(12, 13);
    searchIcon->setPixmap(QPixmap(":/images/images/Search@3x.png"));
    searchIcon->setScaledContents(true);
    horizontalLayout_3->addWidget(searchIcon);
    searchInput = new QLineEdit(searchInputContainer);
    searchInput->setObjectName("searchInput");
    searchInput->setStyleSheet("background: transparent; border: none;");
    searchInput->setMaxLength(200);
    searchInput->setClearButtonEnabled(true);
    searchInput->setPlaceholderText("Search...");
    horizontalLayout_3->addWidget(searchInput);
    verticalLayout_4->addWidget(searchInputContainer);
    verticalLayout_3->addWidget(headerWidget);
    listView = new MeetingHistoryListView(left);
    listView->setObjectName("listView");
    listView->setStyleSheet("#listView\n{\n\tborder: none;\n\tbackground: transparent;\n}");
    listView->setResizeMode(QListView::Adjust);
    verticalLayout_3->addWidget(listView);
    splitter->addWidget(left);

    panelDetails = new QWidget(splitter);
    panelDetails->setObjectName("panelDetails");
    panelDetails->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* verticalLayout = new QVBoxLayout(panelDetails);
    verticalLayout->setContentsMargins(30, 10, 30, 10);
    labMeetingDetailsHeader = new QLabel("TextLabel", panelDetails);
    labMeetingDetailsHeader->setObjectName("labMeetingDetailsHeader");
    labMeetingDetailsHeader->setStyleSheet("font-size: 11pt;");
    // Headers show names and titles from other people, so markup in them must stay visible text.
    labMeetingDetailsHeader->setTextFormat(Qt::PlainText);
    labMeetingDetailsHeader->setAlignment(Qt::AlignCenter);
    labMeetingDetailsHeader->setWordWrap(true);
    verticalLayout->addWidget(labMeetingDetailsHeader);
    labMeetingDetailsSubHeader = new QLabel("TextLabel", panelDetails);
    labMeetingDetailsSubHeader->setObjectName("labMeetingDetailsSubHeader");
    labMeetingDetailsSubHeader->setStyleSheet("color: grey;");
    labMeetingDetailsSubHeader->setTextFormat(Qt::PlainText);
    labMeetingDetailsSubHeader->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(labMeetingDetailsSubHeader);
    verticalLayout->addSpacing(10);
    auto* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->addStretch();
    btnCall = new QPushButton(panelDetails);
    btnCall->setObjectName("btnCall");
    btnCall->setFixedSize(40, 40);
    btnCall->setIcon(QIcon(":/images/images/meeting_history/call.png"));
    btnCall->setIconSize(QSize(24, 24));
    btnCall->setStyleSheet(kButtonStyle);
    horizontalLayout_2->addWidget(btnCall);
    horizontalLayout_2->addSpacing(10);
    btnChat = new QPushButton(panelDetails);
    btnChat->setObjectName("btnChat");
    btnChat->setFixedSize(40, 40);
    btnChat->setIcon(QIcon(":/images/images/meeting_history/chat.png"));
    btnChat->setIconSize(QSize(24, 24));
    btnChat->setStyleSheet(kButtonStyle);
    horizontalLayout_2->addWidget(btnChat);
    horizontalLayout_2->addStretch();
    verticalLayout->addLayout(horizontalLayout_2);
    verticalLayout->addSpacing(15);
    meetingDetailsTextBrowser = new QTextBrowser(panelDetails);
    meetingDetailsTextBrowser->setObjectName("meetingDetailsTextBrowser");
    meetingDetailsTextBrowser->setStyleSheet("background: transparent; border: none;");
    verticalLayout->addWidget(meetingDetailsTextBrowser);
    splitter->addWidget(panelDetails);
}

// Null when nothing is selected or the group has no first record. Callers rely on this and use
// GetFirstRecord() without checking it again.
meetingHistoryRecordGroupPtr_t MeetingHistoryWidget::SelectedGroup() const {
    if (!listView->selectionModel()) return nullptr;
    const QModelIndexList selected = listView->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return nullptr;
    auto group = MeetingHistoryGroupOf(selected.first());
    return group && group->GetFirstRecord() ? group : nullptr;
}

void MeetingHistoryWidget::p_OnSearchTextChanged(const QString& text) {
    // Spaces around the words do not count, so a search of blanks is the same as an empty one.
    proxy->SetFilterText(text.trimmed().toStdString());
}

void MeetingHistoryWidget::p_OnSelectionChanged() {
    if (const auto group = SelectedGroup()) {
        p_ShowHeader(group);
        // Showing and hiding are both posted to the event loop, so they take place in the order
        // they were asked for and the latest one wins. With the panel as context, nothing runs
        // once it is destroyed.
        QTimer::singleShot(0, panelDetails, [details = panelDetails] { details->show(); });
    } else {
        p_ClearDetails();
        QTimer::singleShot(0, panelDetails, [details = panelDetails] { details->hide(); });
    }
}

void MeetingHistoryWidget::p_ClearDetails() {
    labMeetingDetailsHeader->setText(QString());
    labMeetingDetailsSubHeader->setText(QString());
    meetingDetailsTextBrowser->clear();
}

// Gives the room for text: a pane of 500 leaves 350. While the details are hidden their size is 0,
// and the estimate comes from the whole page, so 691 leaves 391. A pane of 100 gives -50, which
// the callers raise to 0.
int MeetingHistoryWidget::p_AvailableWidth() const {
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() > 1 && sizes[1] > 0) return sizes[1] - 150;
    return width() - 300;
}

// Expects a group with a first record, as SelectedGroup returns it. It ends in ShowDetails, so the
// header and the body are drawn from the same group.
void MeetingHistoryWidget::p_ShowHeader(const meetingHistoryRecordGroupPtr_t& group) {
    const auto first = group->GetFirstRecord();
    const auto participants = first->GetAllParticipants();
    if (participants.size() <= 1) {
        QString header = Q(first->GetTitle()), sub;
        if (!participants.empty()) {
            const auto& [id, entry] = *participants.begin();
            if (entry.first == 0) {
                auto book = CAddressBookModel::Instance();
                // The raw id appears below the title when the account is not a contact, and also
                // when there is no address book to ask.
                if (!(book && book->IsContact(id, GetDefaultUserDomain(), false))) sub = Q(id);
            } else if (entry.first == 1) {
                // For a phone participant the id itself becomes the header in place of the title.
                header = Q(id);
            }
        }
        labMeetingDetailsHeader->setText(header);
        labMeetingDetailsSubHeader->setText(sub);
    } else {
        labMeetingDetailsHeader->setText(Q(::tr("Group Call", "group call title")));
        labMeetingDetailsSubHeader->setText(meetingDetailsTextBrowser->fontMetrics().elidedText(
            Q(first->GetTitle()), Qt::ElideRight, std::max(p_AvailableWidth(), 0)));
    }
    ShowDetails(group);
}

// Redraws the body and leaves the header alone; the hook for a call's end uses it too, once the
// duration is known.
void MeetingHistoryWidget::ShowDetails(const meetingHistoryRecordGroupPtr_t& group) {
    if (!group) return;
    meetingDetailsTextBrowser->setHtml(
        MeetingDetailsHtml(*group, meetingDetailsTextBrowser->fontMetrics(), std::max(p_AvailableWidth(), 0)));
}

void MeetingHistoryWidget::p_OnCallClicked() {
    const auto group = SelectedGroup();
    if (!group) return;
    for (const auto& [id, participant] : group->GetFirstRecord()->GetParticipants()) {
        // The call is started from a worker queue so that the button does not hold up the window.
        // The task keeps its own pointer to the participant, and the mesh is looked up when it
        // runs. For a group call, each participant is called separately.
        zmt::dispatch::global_queue(1)->submit([participant = participant] {
            if (auto mesh = ZumiMesh::Instance()) mesh->CallUser(UID(participant->GetName(), GetDefaultUserDomain()));
        });
    }
}

void MeetingHistoryWidget::p_OnChatClicked() {
    const auto group = SelectedGroup();
    if (!group) return;
    std::vector<std::string> users;
    for (const auto& [id, participant] : group->GetFirstRecord()->GetParticipants()) users.push_back(id);
    p_StartChat(users);
}

void MeetingHistoryWidget::p_StartChat(const std::vector<std::string>& users) {
    if (users.empty()) {
        zumiLog("MeetingHistoryWidget::p_StartChat Empty Users", 0);
        return;
    }
    std::vector<UIDBare> ids;
    for (const auto& user : users) ids.emplace_back(user, GetDefaultUserDomain());
    // One user opens a direct chat; several lead to the window that asks for a new group's name.
    if (ids.size() == 1) {
        if (auto manager = ChatWindowManager::Instance()) manager->StartChat(ids.front());
        return;
    }
    newGroupEnterNameWindow(nullptr, ids);
}

void MeetingHistoryWidget::p_OnUpdateUserName(const std::string& zumiId) {
    const auto group = SelectedGroup();
    // Other names do not appear in the details, so a change to someone outside the selected call's
    // participants is ignored.
    if (group && group->GetFirstRecord()->GetParticipants().count(zumiId)) p_ShowHeader(group);
}

void MeetingHistoryWidget::OnNewParticipantEvent(const std::shared_ptr<ZumiMeetingRecord>& record) {
    listModel->AddRecord(record);
    const auto group = SelectedGroup();
    // An event on a call already listed may add no row, and then the rowsInserted connection does
    // not redraw. The details are therefore refreshed here if the record is in the selected group.
    if (group && std::find(group->records.begin(), group->records.end(), record) != group->records.end())
        ShowDetails(group);
}

void MeetingHistoryWidget::SelectRecord(uint64_t recordId) {
    const QModelIndex index = proxy->FindRecordIndex(recordId);
    // An id that is not in the list is kept, and the rowsInserted connection tries it again; 0
    // means nothing is waiting. A later request replaces an earlier one.
    pendingSelection = index.isValid() ? 0 : recordId;
    if (index.isValid()) listView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

void MeetingHistoryWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QList<int> sizes = splitter->sizes();
    // A pane of size 0 has not been laid out or is hidden. The list gets 300, the handle takes 1
    // and the details get the rest: 390 of 691.
    if (sizes.size() > 1 && (sizes[0] == 0 || sizes[1] == 0)) splitter->setSizes({300, width() - 301});
    p_OnSelectionChanged();
}

// Finds the record a link names, but just within the selected group, so a link from details no
// longer selected gives null. Unconnected calls are passed over, as MeetingDetailsHtml gives them
// no link.
std::shared_ptr<ZumiMeetingRecord> MeetingHistoryWidget::p_LinkTarget(const QUrl& url) const {
    uint64_t id = 0;
    if (!TranscriptLinkRecordId(url, &id)) return nullptr;
    const auto group = SelectedGroup();
    if (!group) return nullptr;
    for (const auto& record : group->records)
        if (IsConnectedCall(record) && static_cast<uint64_t>(record->GetId()) == id) return record;
    return nullptr;
}

void MeetingHistoryWidget::p_OnTranscriptLinkClicked(const QUrl& url) {
    uint64_t id = 0;
    if (!TranscriptLinkRecordId(url, &id)) return;
    zumiLog((ZumiFormat("Download transcript for recording ID %1%") % id).str(), 2);
    const auto record = p_LinkTarget(url);
    if (!record) return;
    // If the name is taken on the desktop, SaveTranscriptToFile picks a numbered one; it also
    // reports the result, so the returned path is not needed.
    SaveTranscriptToFile(record->GetTranscript(), zplat::Folders::Desktop() + "/" + record->GetTranscriptFileName());
}

void MeetingHistoryWidget::p_OnTranscriptLinkHovered(const QUrl& url) {
    uint64_t id = 0;
    // Qt sends an empty URL when the pointer leaves a link, and that ends here.
    if (!TranscriptLinkRecordId(url, &id)) return;
    zumiLog((ZumiFormat("Preview transcript for recording ID %1%") % id).str(), 2);
    const auto record = p_LinkTarget(url);
    if (!record) return;
    QToolTip::showText(QCursor::pos(), TranscriptPreviewHtml(*record));
}
