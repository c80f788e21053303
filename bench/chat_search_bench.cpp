// One keystroke of the chats pane's search over 10,000 contacts and 500 rooms of 20 members:
// through the search tree that stacks the recent chats, contacts and groups proxies, and
// through the same three proxies alone (what the tree adds should be little), plus the member
// search of every room.
#include <benchmark/benchmark.h>

#include <QAbstractListModel>
#include <QCoreApplication>
#include <memory>
#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace {

// The counts are tied together: 500 rooms of 20 seats make 10,000, so the member numbering below
// places each contact in exactly one room.
constexpr int kContacts = 10000;
constexpr int kRooms = 500;
constexpr int kMembers = 20;

// A flat, read-only model over `rows`. It sends no insert or change signals, so the rows must be
// complete before a proxy takes it as its source.
class SearchBenchContacts : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A valid parent is a contact row, and a list's rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Contacts are served under the display role alone, as shared pointers in a QVariant.
        // Other roles get an invalid QVariant, and the row number is not checked against the size
        // of `rows`.
        if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
        return QVariant::fromValue(rows[static_cast<size_t>(index.row())]);
    }
    std::vector<contactInfoPtr_t> rows;
};

// The models shared by the benchmarks. `recent` gets no chats here, so the search work lies in the
// contacts and groups.
struct SearchBenchWorld {
    SearchBenchWorld() {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these are static rather than locals of the constructor.
        static int argc = 1;
        static char name[] = "chat_search_bench";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
        SetCurrentXmppDomain("localhost");
        GroupChatListHooks hooks;
        hooks.environment = GroupChatListEnvironment{};
        GroupChatListHooks::Set(hooks);
        for (int i = 0; i < kContacts; ++i) {
            auto c = std::make_shared<contactInfo_t>();
            c->account = "user" + std::to_string(i);
            c->server = GetDefaultUserDomain();
            // 7919 shares no factor with 10,000, so the first names are all different but out of
            // row order: contact 1 gets First7919, contact 2 gets First5838 (15838 % 10000).
            // Sorting by them has real work to do.
            c->firstName = "First" + std::to_string(i * 7919 % kContacts);
            c->lastName = "Last" + std::to_string(i);
            c->groups = {"All"};
            contacts.rows.push_back(c);
        }
        for (int r = 0; r < kRooms; ++r) {
            const UIDBare room("room" + std::to_string(r) + "_chat", GetDefaultConferenceDomain());
            groups.AddGroupChat(room);
            groups.SetGroupChatInfo(room, {true, "Room " + std::to_string(r)});
            std::vector<UIDBare> members;
            // Consecutive blocks of contacts: room 3 holds user60 to user79.
            for (int m = 0; m < kMembers; ++m)
                members.emplace_back("user" + std::to_string((r * kMembers + m) % kContacts), GetDefaultUserDomain());
            groups.GetMemberListModel(room)->SetParticipants(members);
        }
        CChatListSortFilterModel::SetPaneRecentModel(&recent);
    }
    // The pane's model pointer is static and would outlive `recent`, so it is cleared before the
    // members are destroyed.
    ~SearchBenchWorld() { CChatListSortFilterModel::SetPaneRecentModel(nullptr); }

    std::unique_ptr<QCoreApplication> app;
    SearchBenchContacts contacts;
    GroupChatListModel groups;
    RecentChatListModel recent;
};

// Built on the first call, whichever benchmark makes it. Callers fetch it before their timed loop,
// which keeps the construction out of the figures.
SearchBenchWorld& World() {
    static SearchBenchWorld world;
    return world;
}

// Each benchmark call gets its own proxies over the shared models, so no filter text carries over
// from one to the next.
struct SearchBenchProxies {
    explicit SearchBenchProxies(bool withTree) {
        SearchBenchWorld& w = World();
        recentProxy.setDynamicSortFilter(true);
        recentProxy.setSourceModel(&w.recent);
        for (CChatListSortFilterModel* p : {&contactsProxy, &groupsProxy}) {
            p->setDynamicSortFilter(true);
            p->SetNoLaunchAddressBookMode(false);
            p->SetHideRecentChats(true);
        }
        contactsProxy.setSourceModel(&w.contacts);
        contactsProxy.SetShowKinds(2);
        contactsProxy.sort(0);
        groupsProxy.setSourceModel(&w.groups);
        groupsProxy.SetShowKinds(1);
        groupsProxy.SetRecentChatListModel(&w.recent);
        groupsProxy.SetGroupSortByActivity(true, true);
        groupsProxy.sort(0);
        // The tree stacks the proxies, not the source models, so both variants filter through
        // identically configured proxies.
        if (withTree) {
            tree = std::make_unique<MergedListModelsIntoTreeModel>();
            tree->AddSourceModel("Recent Chats", &recentProxy);
            tree->AddSourceModel("Contacts", &contactsProxy);
            tree->AddSourceModel("Groups", &groupsProxy);
        }
    }
    // The tree is not called here; it can only learn of a new text through what the proxies
    // signal.
    void Type(const QString& text) {
        recentProxy.SetFilterText(text);
        contactsProxy.SetSearchText(text);
        groupsProxy.SetSearchText(text);
    }
    CRecentChatSortFilterModel recentProxy;
    CChatListSortFilterModel contactsProxy, groupsProxy;
    // Declared last, so it is destroyed before the proxies it was given.
    std::unique_ptr<MergedListModelsIntoTreeModel> tree;
};

// A keystroke that narrows ("use" -> "user1") and one that widens back.
void SearchKeystroke(benchmark::State& state, bool withTree) {
    SearchBenchProxies proxies(withTree);
    bool narrow = true;
    for (auto _ : state) {
        // The text differs on every pass, so each one changes the filter. By account name, "user1"
        // begins 1,111 contacts (1, 10-19, 100-199, 1000-1999) and "user12" 111 of those.
        proxies.Type(narrow ? "user12" : "user1");
        narrow = !narrow;
        benchmark::DoNotOptimize(proxies.contactsProxy.rowCount());
    }
    // Counts for the last text typed: "user12" after an odd number of iterations, "user1" after an
    // even one.
    state.counters["contacts shown"] = proxies.contactsProxy.rowCount();
}

void BM_SearchKeystrokeThroughTree(benchmark::State& state) { SearchKeystroke(state, true); }
void BM_SearchKeystrokeProxiesOnly(benchmark::State& state) { SearchKeystroke(state, false); }

void BM_MatchesSearchAllRooms(benchmark::State& state) {
    SearchBenchWorld& w = World();
    int matched = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the rooms of one pass and not a sum over the
        // iterations.
        matched = 0;
        // Accounts beginning with "user99" sit in rooms 4, 49 and 495 to 499. Each room is asked
        // directly through the source model, with no proxy involved.
        for (int row = 0; row < w.groups.rowCount(); ++row)
            if (w.groups.index(row, 0).data().value<groupChatItemInfoPtr_t>()->members->MatchesSearch("user99"))
                ++matched;
        benchmark::DoNotOptimize(matched);
    }
    state.counters["rooms matched"] = matched;
}

}  // namespace

BENCHMARK(BM_SearchKeystrokeThroughTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeProxiesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchesSearchAllRooms)->Unit(benchmark::kMillisecond);
