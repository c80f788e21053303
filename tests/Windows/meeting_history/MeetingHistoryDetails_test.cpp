// The Recent Calls details: call lines, durations, participants, the transcript link and its
// saving, and the page itself.
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>

#include "ApplicationLayer/AddressBook/AddressBookWatch.h"
#include "ApplicationLayer/AddressBook/CAddressBookDirectory.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/meeting_history/MeetingHistoryListView.h"
#include "Windows/meeting_history/MeetingHistoryWidget.h"
#include "support/QtWaitUntil.h"
#include "support/TestFolders.h"

namespace {

// Gives a participant one event per type, stamped 1000, 1001 and so on, so that the last type in
// the list is also the latest event. The callers pass the id of the record that the participant
// goes into as the row.
std::shared_ptr<ZumiMeetingZumiUserRecord> Account(int64_t row, const std::string& name, std::vector<int> types) {
    auto p = std::make_shared<ZumiMeetingZumiUserRecord>(row, name);
    ZumiMeetingEventList events;
    uint64_t t = 1000;
    for (int type : types) {
        auto e = std::make_shared<ZumiMeetingUserEventRecord_t>();
        e->type = type;
        e->timestamp = t++;
        events.push_back(e);
    }
    p->SetEvents(events);
    return p;
}

// Start and end are in milliseconds. Equal values make a call that never connected. The name is
// "m" for every record, so only the id tells two of them apart.
std::shared_ptr<ZumiMeetingRecord> Record(int64_t id, uint64_t start, uint64_t end) {
    return std::make_shared<ZumiMeetingRecord>(id, "m", start, end);
}

// Renders the markup as a text document, which drops tags and turns entities back into characters.
// Escaped text therefore comes back as typed, "&lt;b&gt;" as "<b>", while a real tag leaves
// nothing to find.
QString PlainText(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

class MeetingHistoryDetails : public QtTest {};

TEST_F(MeetingHistoryDetails, DurationTexts) {
    // At most two units are shown, and a unit of zero is left out. 3725 seconds are 1 hour, 2
    // minutes and 5 seconds, of which the 5 seconds are dropped; 120 seconds give "2 minutes" with
    // no seconds part. A count of one takes the singular.
    const std::pair<uint64_t, std::string> cases[] = {{3725, "1 hour 2 minutes"}, {61, "1 minute 1 second"},
                                                      {120, "2 minutes"},          {7200, "2 hours"},
                                                      {1, "1 second"},             {75, "1 minute 15 seconds"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(GetCallDurationText(Record(1, 1000000, 1000000 + seconds * 1000)), text) << seconds;
    // A call counts as connected from one full second on: 1000 ms passes, 999 ms does not.
    EXPECT_TRUE(IsConnectedCall(Record(1, 5000, 6000)));
    EXPECT_FALSE(IsConnectedCall(Record(1, 5000, 5999)));
}

TEST_F(MeetingHistoryDetails, OneToOneCallLineWithTranscriptLink) {
    // Cut to 32 bits this id would be 7, so both the link text and the id read back from it would
    // show the loss.
    const int64_t bigId = (int64_t{1} << 40) + 7;  // beyond 32 bits
    // The two times lie 75,000 ms apart, which the line has to show as 1 minute 15 seconds.
    auto record = Record(bigId, 1'700'000'000'000, 1'700'000'075'000);
    record->SetParticipants({{"bob", Account(bigId, "bob", {INCOMING_CALL_ACCEPTED})}});
    record->SetMessageCount(3);
    MeetingHistoryRecordGroup group{{record}};
    QFont font;
    const QString html = MeetingDetailsHtml(group, QFontMetrics(font), 300);
    EXPECT_TRUE(html.contains("(1 minute 15 seconds)")) << html.toStdString();
    EXPECT_TRUE(html.contains("<a href=\"action:downloadTranscript?recordingID=" + QString::number(bigId) +
                              "\">(3 messages)</a>"));
    EXPECT_TRUE(PlainText(html).startsWith("Incoming Call"));
    // The id comes back through the pointer and the return value tells whether there was one. The
    // round trip from link to number must keep the whole 64-bit id.
    uint64_t id = 0;
    ASSERT_TRUE(TranscriptLinkRecordId(QUrl("action:downloadTranscript?recordingID=" + QString::number(bigId)), &id));
    EXPECT_EQ(id, static_cast<uint64_t>(bigId));
    // An empty URL is refused, and so is a web address with the same word and query: the word
    // alone does not make it a transcript link.
    EXPECT_FALSE(TranscriptLinkRecordId(QUrl(), &id));
    EXPECT_FALSE(TranscriptLinkRecordId(QUrl("https://downloadTranscript?recordingID=1"), &id));
    // A missed call: the start alone, no link even with messages.
    auto missed = Record(2, 5000, 5000);
    missed->SetParticipants({{"bob", Account(2, "bob", {INCOMING_CALL_MISSED_EVENT})}});
    missed->SetMessageCount(2);
    const QString missedHtml = MeetingDetailsHtml(MeetingHistoryRecordGroup{{missed}}, QFontMetrics(font), 300);
    EXPECT_FALSE(missedHtml.contains("<a "));
    EXPECT_TRUE(PlainText(missedHtml).startsWith("Missed Call"));
}

TEST_F(MeetingHistoryDetails, GroupCallListsWhoJoinedAndShowsNamesLiterally) {
    auto record = Record(5, 1000, 100000);
    // Only a join event puts a name in the list. Carol has nothing but a missed call, and dave has
    // a leave event with no join before it, so neither is named.
    record->SetParticipants({{"bob", Account(5, "bob", {JOIN_EVENT})},
                             {"carol", Account(5, "carol", {INCOMING_CALL_MISSED_EVENT})},
                             {"dave", Account(5, "dave", {LEAVE_EVENT})}});
    // A phone participant whose name is itself markup. The name has to reach the page escaped.
    auto phone = std::make_shared<ZumiMeetingPhoneUserRecord>(5, "<img src=x>");
    auto e = std::make_shared<ZumiMeetingPhoneUserEventRecord_t>();
    e->type = JOIN_EVENT;
    phone->SetEvents({e});
    record->SetPhoneParticipants({{"<img src=x>", phone}});
    QFont font;
    const QString html = MeetingDetailsHtml(MeetingHistoryRecordGroup{{record}}, QFontMetrics(font), 300);
    const QString text = PlainText(html);
    EXPECT_TRUE(text.contains("Participants (4)")) << text.toStdString();
    EXPECT_TRUE(text.contains("bob"));
    EXPECT_TRUE(text.contains("<img src=x>"));  // shown, not taken as markup
    EXPECT_FALSE(text.contains("carol"));
    EXPECT_FALSE(text.contains("dave"));
    // Checked on the raw markup as well, because the plain text alone cannot show whether an image
    // tag was also written.
    EXPECT_FALSE(html.contains("<img"));
}

TEST_F(MeetingHistoryDetails, PreviewShowsLinesLiterally) {
    auto record = Record(3, 1000, 9000);
    // The second field, the display name, is what the preview shows: "Bob", not "bob". The
    // ampersand in the other name has to survive as well, so names need the same escaping as
    // message text.
    record->SetMessages({{"bob", "Bob", 1, "<b>x</b>"}, {"carol", "Carol & co", 2, "hi"}});
    EXPECT_EQ(PlainText(TranscriptPreviewHtml(*record)), "Bob: <b>x</b>\nCarol & co: hi");
}

TEST_F(MeetingHistoryDetails, SecondSaveTakesANewNamePrivateFile) {
    zumi_test::TempFolder folder("zumi-transcripts");
    const std::string path = folder.path() + "/zumi-transcript-x.txt";
    // The return value is the path really written, which differs from the one asked for when that
    // name is taken. The number goes before the extension and starts at 2.
    EXPECT_EQ(SaveTranscriptToFile("first <b>x</b>", path), path);
    EXPECT_EQ(SaveTranscriptToFile("second", path), folder.path() + "/zumi-transcript-x (2).txt");
    EXPECT_EQ(SaveTranscriptToFile("third", path), folder.path() + "/zumi-transcript-x (3).txt");
    // Read back after the two later saves, so this proves both that they left the first file alone
    // and that the text was written unchanged, tags included.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "first <b>x</b>");
    struct stat st{};
    // Looks at a file saved under a changed name, so that this path keeps the permissions too. The
    // mask drops the file type bits; 0600 means that the owner alone may read and write.
    ASSERT_EQ(::stat((folder.path() + "/zumi-transcript-x (2).txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The parent folder does not exist, so the file cannot be created, and an empty path reports
    // the failure.
    EXPECT_EQ(SaveTranscriptToFile("lost", folder.path() + "/missing/dir.txt"), "");
    // Each result was told in a box that did not hold the thread.
    QApplication::processEvents();
    // Four saves, three written and one failed, must leave four boxes open at once. Had a box
    // blocked its caller, the later saves would not have run.
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "transcriptSaveBox" && w->isVisible()) {
            // The boxes are top-level windows that no object here owns, so they are closed by
            // hand. The list being walked is a copy, which closing a box does not change.
            ++boxes;
            w->close();
        }
    EXPECT_EQ(boxes, 4);
}

TEST_F(MeetingHistoryDetails, PageSelectsARecordAndShowsItsHeader) {
    MeetingHistoryWidget page;
    page.resize(800, 500);
    page.show();
    // Start equals end, so this call never connected. It is also the newer of the two and is given
    // first, which puts it in row 0.
    auto missed = Record(11, 2000, 2000);
    missed->SetParticipants({{"bob", Account(11, "bob", {INCOMING_CALL_MISSED_EVENT})}});
    auto older = Record(10, 1000, 80000);
    older->SetParticipants({{"carol", Account(10, "carol", {OUTGOING_CALL_ACCEPTED})}});
    page.ListModel()->SetRecords({missed, older});
    // The top row is selected as soon as rows arrive.
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return page.labMeetingDetailsHeader->text() == "bob"; }));
    EXPECT_EQ(page.labMeetingDetailsSubHeader->text(), "bob");  // not a contact
    // Selects by record id, not by row: id 10 is the second row. The details follow through the
    // event loop, hence the waiting below.
    page.SelectRecord(10);
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return page.labMeetingDetailsHeader->text() == "carol"; }));
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return page.panelDetails->isVisible(); }));
    // The missed call's row is red, with the missed-call icon.
    auto* row = dynamic_cast<MeetingHistoryRecordWidget*>(page.listView->indexWidget(page.listView->model()->index(0, 0)));
    // The view makes a row's widget while the event loop runs, so the first lookup may give null
    // and is repeated. The assertion after the wait keeps a null pointer from being used below.
    EXPECT_TRUE(zumi_test::PumpUntil([&] {
        row = dynamic_cast<MeetingHistoryRecordWidget*>(page.listView->indexWidget(page.listView->model()->index(0, 0)));
        return row != nullptr;
    }));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->shownEventType, INCOMING_CALL_MISSED_EVENT);
    EXPECT_TRUE(row->labDisplayName->styleSheet().contains("color:#FA0000;"));
    EXPECT_FALSE(row->labIcon->pixmap().isNull());
}

}  // namespace

namespace {

// Keeps the account-information requests, as the signed-in session's directory would send them.
struct AskedDirectory : CAddressBookDirectory {
    // Notes the request and sends nothing. The callback is never called, so the page gets no
    // answer here.
    void RequestAccountInfo(const std::string& account, const std::string& server,
                            std::function<void(bool)>) override {
        asked.insert(account + "@" + server);
    }
    // A set, so that the comparison does not depend on the order in which the rows ask.
    std::set<std::string> asked;
};

}  // namespace

// A row shows callers the address book may not know yet: it asks about each of them once, so
// that their names and presence arrive; a known contact is not asked about.
TEST_F(MeetingHistoryDetails, RowsAskAboutTheCallersTheAddressBookDoesNotKnow) {
    auto book = std::make_shared<CAddressBookModel>();
    auto directory = std::make_shared<AskedDirectory>();
    book->SetDirectory(directory);
    const std::string domain = GetDefaultUserDomain();
    // The one account that the book knows from the start; the other three callers are strangers to
    // it.
    RosterContactEntry erin;
    erin.accountName = "erin";
    erin.server = domain;
    erin.subscribedTo = true;
    book->Reload({erin});
    CAddressBookModel::SetInstance(book);
    {
        MeetingHistoryWidget page;
        page.resize(800, 500);
        page.show();
        // The three rows cover a lone unknown caller, a group that mixes unknown callers with a
        // contact, and a call with the contact alone. Of the four people only bob, carol and dave
        // may be asked about.
        auto single = Record(21, 3000, 3000);
        single->SetParticipants({{"bob", Account(21, "bob", {INCOMING_CALL_MISSED_EVENT})}});
        auto group = Record(20, 2000, 9000);
        group->SetParticipants({{"carol", Account(20, "carol", {JOIN_EVENT})},
                                {"dave", Account(20, "dave", {JOIN_EVENT})},
                                {"erin", Account(20, "erin", {JOIN_EVENT})}});
        auto known = Record(19, 1000, 1000);
        known->SetParticipants({{"erin", Account(19, "erin", {OUTGOING_CALL_ACCEPTED})}});
        page.ListModel()->SetRecords({single, group, known});
        const std::set<std::string> wanted = {"bob@" + domain, "carol@" + domain, "dave@" + domain};
        EXPECT_TRUE(zumi_test::PumpUntil([&] { return directory->asked == wanted; }))
            << directory->asked.size() << " asked";
        EXPECT_EQ(directory->asked.count("erin@" + domain), 0u);
    }
    // Comes after the block, so that the page is destroyed while the address book is still in
    // place.
    CAddressBookModel::SetInstance(nullptr);
}

namespace {

// The roster push that makes an account a contact, as the XMPP thread applies it.
void RosterAdds(CAddressBookModel& book, const std::string& account) {
    // The join means that both changes are in the book when this returns. It also keeps the
    // arguments alive for as long as the thread uses them, since the lambda holds them by
    // reference.
    std::thread network([&] {
        book.AddContactLocal(account, GetDefaultUserDomain(), "", "", "", true);
        book.AddContactToGroup(account, GetDefaultUserDomain(), "Friends", true);
    });
    network.join();
}

// Renders at the row's own pixel ratio, because a picture made for another ratio has another size
// in pixels and would never equal the label's.
QImage StatusPicture(const std::string& file, double ratio) {
    return LoadSvgPixmap(":/user_status/images/user_status/" + file, QSize(16, 16), ratio).toImage();
}

}  // namespace

// A caller whom the server's roster makes a contact while their call is shown: the raw id under
// the header goes and the row's presence picture follows, without reselecting the row; another
// account becoming a contact changes neither.
TEST_F(MeetingHistoryDetails, ACallerWhoBecomesAContactLosesTheRawIdWithoutReselecting) {
    auto book = std::make_shared<CAddressBookModel>();
    book->SetDirectory(std::make_shared<AskedDirectory>());
    // The group that the roster push later puts its accounts in.
    book->AddGroup("Friends", true);
    CAddressBookModel::SetInstance(book);
    // The hooks are shared by the whole program. The old set is kept to be put back at the end,
    // and the copy changes the contact watch alone.
    const MainWindowCollaborators before = MainWindowCollaborators::Get();
    MainWindowCollaborators hooks = before;
    // Looks up the book when a watch is asked for, so the book must be installed by then. The hook
    // itself is set before the page is built.
    hooks.watchContacts = [](MainWindowCollaborators::ContactChanges changes) {
        return WatchAddressBook(CAddressBookModel::Instance(), std::move(changes));
    };
    MainWindowCollaborators::Set(hooks);
    {
        MeetingHistoryWidget page;
        page.resize(800, 500);
        page.show();
        auto call = Record(31, 3000, 9000);
        call->SetParticipants({{"bob", Account(31, "bob", {INCOMING_CALL_ACCEPTED})}});
        page.ListModel()->SetRecords({call});
        ASSERT_TRUE(zumi_test::PumpUntil([&] { return page.labMeetingDetailsHeader->text() == "bob"; }));
        EXPECT_EQ(page.labMeetingDetailsSubHeader->text(), "bob");
        MeetingHistoryRecordWidget* row = nullptr;
        ASSERT_TRUE(zumi_test::PumpUntil([&] {
            row = dynamic_cast<MeetingHistoryRecordWidget*>(page.listView->indexWidget(page.listView->model()->index(0, 0)));
            return row != nullptr;
        }));
        const double ratio = row->devicePixelRatioF();
        const QImage unknown = StatusPicture("statusUnknown.svg", ratio);
        const QImage offline = StatusPicture("statusOffline.svg", ratio);
        // If both pictures were equal, for instance because neither had loaded, the change from
        // one to the other could not be seen.
        ASSERT_NE(unknown, offline);
        EXPECT_EQ(row->labStatusIcon->pixmap().toImage(), unknown);

        // Control: someone else becomes a contact. A marker posted after the change's delivery
        // runs once everything queued before it has run.
        RosterAdds(*book, "carol");
        bool settled = false;
        QTimer::singleShot(0, &page, [&] { settled = true; });
        ASSERT_TRUE(zumi_test::PumpUntil([&] { return settled; }));
        EXPECT_EQ(page.labMeetingDetailsSubHeader->text(), "bob");

        RosterAdds(*book, "bob");
        EXPECT_TRUE(zumi_test::PumpUntil([&] { return page.labMeetingDetailsSubHeader->text().isEmpty(); }))
            << page.labMeetingDetailsSubHeader->text().toStdString();
        EXPECT_EQ(page.labMeetingDetailsHeader->text(), "bob");
        // The row's widget is looked up again on each try, since the view may have replaced the
        // one found earlier. Bob is now a contact with no presence received, so the picture goes
        // from unknown to offline.
        EXPECT_TRUE(zumi_test::PumpUntil([&] {
            auto* shown =
                dynamic_cast<MeetingHistoryRecordWidget*>(page.listView->indexWidget(page.listView->model()->index(0, 0)));
            return shown && shown->labStatusIcon->pixmap().toImage() == offline;
        }));
    }
    // Hooks and book are put back only once the block has destroyed the page that used them.
    MainWindowCollaborators::Set(before);
    CAddressBookModel::SetInstance(nullptr);
}

namespace {

// Counts the rows for which the view holds a widget; a row without one gives null.
int OpenRows(MeetingHistoryListView& list) {
    int open = 0;
    for (int r = 0; r < list.model()->rowCount(); ++r)
        if (list.indexWidget(list.model()->index(r, 0))) ++open;
    return open;
}

// The rows the viewport shows, top to bottom.
std::pair<int, int> ShownRows(MeetingHistoryListView& list) {
    // When the rows end above the lower edge, the point there hits no row and the last row is
    // taken: three rows in a tall view give 0 and 2. With no rows the top is -1, which the caller
    // tests for.
    const QRect area = list.viewport()->contentsRect();
    const QModelIndex top = list.indexAt(area.topLeft());
    QModelIndex bottom = list.indexAt(area.bottomLeft());
    if (!bottom.isValid()) bottom = list.model()->index(list.model()->rowCount() - 1, 0);
    return {top.row(), bottom.row()};
}

}  // namespace

// Of a long list only the rows in view keep a row widget once painting has settled, also after
// a scroll to the end; an empty list has none.
TEST_F(MeetingHistoryDetails, OnlyTheRowsInViewKeepTheirRowWidgets) {
    MeetingHistoryWidget page;
    page.resize(700, 300);
    page.show();
    MeetingHistoryListView& list = *page.listView;
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return list.isVisible(); }));
    EXPECT_EQ(OpenRows(list), 0);
    std::vector<std::shared_ptr<ZumiMeetingRecord>> records;
    // Newest first, each with a caller of its own, so that no two rows group.
    for (int i = 0; i < 30; ++i) {
        // Ids run from 100 down to 71 and start times from 100000 down to 71000, so the list is
        // already in order, newest first.
        auto record = Record(100 - i, uint64_t(100000 - i * 1000), uint64_t(100000 - i * 1000));
        const std::string who = "caller" + std::to_string(i);
        record->SetParticipants({{who, Account(100 - i, who, {OUTGOING_CALL_ACCEPTED})}});
        records.push_back(record);
    }
    page.ListModel()->SetRecords(records);
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return list.model()->rowCount() == 30; }));
    // Holds when each row has a widget exactly if it is in view, so both a missing and a left-over
    // widget make it fail. It is polled, as the view makes and drops widgets while events run.
    const auto settledOnView = [&] {
        const auto [top, bottom] = ShownRows(list);
        if (top < 0) return false;
        for (int r = 0; r < 30; ++r) {
            const bool open = list.indexWidget(list.model()->index(r, 0)) != nullptr;
            if (open != (r >= top && r <= bottom)) return false;
        }
        return true;
    };
    EXPECT_TRUE(zumi_test::PumpUntil(settledOnView)) << OpenRows(list) << " open";
    // Makes sure that the list is longer than the view; with all 30 rows in view the check above
    // would prove little.
    EXPECT_LT(OpenRows(list), 30);
    list.scrollToBottom();
    // The last row must be in view as well. Without that condition the state from before the
    // scroll could satisfy the wait at once.
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return ShownRows(list).second == 29 && settledOnView(); }))
        << OpenRows(list) << " open, rows " << ShownRows(list).first << "-" << ShownRows(list).second;
    EXPECT_EQ(list.indexWidget(list.model()->index(0, 0)), nullptr);
}

// The selected row filtered away by the search: both header lines and the details go, and the
// details pane hides; the search cleared again brings a selection back only when rows come.
TEST_F(MeetingHistoryDetails, FilteringAwayTheSelectedRowClearsAndHidesTheDetails) {
    MeetingHistoryWidget page;
    page.resize(800, 500);
    page.show();
    auto bob = Record(41, 2000, 2000);
    bob->SetParticipants({{"bob", Account(41, "bob", {INCOMING_CALL_MISSED_EVENT})}});
    auto carol = Record(40, 1000, 80000);
    carol->SetParticipants({{"carol", Account(40, "carol", {OUTGOING_CALL_ACCEPTED})}});
    page.ListModel()->SetRecords({bob, carol});
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return page.labMeetingDetailsHeader->text() == "bob"; }));
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return page.panelDetails->isVisible(); }));
    // The selected row is bob's, so this search removes it. The spaces around the word must not
    // count, or carol's row would not match either.
    page.searchInput->setText("  carol ");
    EXPECT_TRUE(zumi_test::PumpUntil([&] { return !page.panelDetails->isVisible(); }));
    EXPECT_EQ(page.labMeetingDetailsHeader->text(), "");
    EXPECT_EQ(page.labMeetingDetailsSubHeader->text(), "");
    EXPECT_TRUE(page.meetingDetailsTextBrowser->toPlainText().isEmpty());
    // Carol's row is left, yet the header and details above are empty: the selection does not move
    // to a remaining row.
    EXPECT_EQ(page.listView->model()->rowCount(), 1);
}
