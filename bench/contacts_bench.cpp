// The contacts page's search on 10,000 contacts in 50 groups: one keystroke through the sort
// and filter proxy and the empty-group proxy, against a plain fixed-string filter on the same
// names (target: within 3x); and a full rebuild of the tree from the address book.
#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/RosterContactEntry.h"
#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsTreeModel.h"

namespace {

// Builds one contact book on first use and shares it between the benchmarks, which fetch it before
// their timed loops. Contacts pass from the entries into the address book model, through its
// observer into the tree, then through the sorting filter into the empty-group filter; the same
// names also feed a flat list behind a stock proxy. Search text and filter state stay in the book
// from one benchmark to the next, so the rebuild benchmark resets the search first.
constexpr int kContacts = 10000;
constexpr int kGroups = 50;

// QCoreApplication keeps references to argc and argv, so all three are static and live as long as
// the application does.
QCoreApplication& BenchApp() {
    static int argc = 1;
    static char name[] = "contacts_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The offset keeps all numbers five digits wide: i = 0 gives user10000 and i = 9999 gives
// user19999.
std::string BenchAccount(int i) { return "user" + std::to_string(10000 + i); }

struct ContactsBook {
    std::shared_ptr<CAddressBookModel> model = std::make_shared<CAddressBookModel>();
    addressbookModelObserverPtr_t observer = std::make_shared<AddressbookModelObserver>();
    // Sources are declared before the proxies that read them, so destruction in reverse order
    // removes each proxy first.
    ContactsTreeModel tree;
    CContactsSortFilterModel sorted;
    CContactsFilterEmptyGroupProxyModel shown;
    QStringListModel names;
    QSortFilterProxyModel plain;

    ContactsBook() {
        BenchApp();
        std::vector<RosterContactEntry> entries;
        QStringList shownNames;
        for (int i = 0; i < kContacts; ++i) {
            RosterContactEntry e;
            e.accountName = BenchAccount(i);
            e.server = "example.org";
            e.firstName = "First" + std::to_string(i % 977);
            e.lastName = "Last" + std::to_string(i % 113);
            e.subscribedTo = true;
            // Each group gets 200 contacts; contact 123 lands in Group 23.
            e.groups = {"Group " + std::to_string(i % kGroups)};
            entries.push_back(e);
            shownNames << QString::fromStdString(e.accountName + " " + e.firstName + " " + e.lastName);
        }
        model->Reload(entries);
        observer->SetModel(model);
        tree.SetAddressbookModelObserver(observer);
        tree.Rebuild();
        sorted.setDynamicSortFilter(true);
        sorted.setSourceModel(&tree);
        // A QSortFilterProxyModel keeps its source's order until sort() names a column, so dynamic
        // sorting needs this call.
        sorted.sort(0);
        shown.hideEmptyGroups = true;
        shown.setDynamicSortFilter(true);
        shown.setSourceModel(&sorted);
        shown.sort(0);
        names.setStringList(shownNames);
        plain.setFilterCaseSensitivity(Qt::CaseInsensitive);
        plain.setSourceModel(&names);
        plain.sort(0);
    }
    // Runs before any member is destroyed, while both the observer and the model still exist.
    ~ContactsBook() { observer->DetachModel(); }
};

ContactsBook& Book() {
    static ContactsBook book;
    return book;
}

// Two texts typed in turn: every keystroke re-filters all rows.
const char* const kKeystrokes[] = {"user12", "user123"};

void BM_SearchKeystrokeThroughBothProxies(benchmark::State& state) {
    ContactsBook& book = Book();
    size_t turn = 0;
    for (auto _ : state) {
        book.sorted.searchText = kKeystrokes[turn++ % 2];
        book.sorted.RefreshFilter();
        // This proxy reads the rows the first one lets through, so it is refreshed second.
        book.shown.RefreshFilter();
        benchmark::DoNotOptimize(book.shown.rowCount());
    }
}
BENCHMARK(BM_SearchKeystrokeThroughBothProxies)->Unit(benchmark::kMillisecond);

void BM_SearchKeystrokePlainFixedStringFilter(benchmark::State& state) {
    ContactsBook& book = Book();
    size_t turn = 0;
    for (auto _ : state) {
        // By account name, user12 matches 1,000 contacts (user12000 to user12999) and user123
        // matches 100.
        book.plain.setFilterFixedString(kKeystrokes[turn++ % 2]);
        benchmark::DoNotOptimize(book.plain.rowCount());
    }
}
BENCHMARK(BM_SearchKeystrokePlainFixedStringFilter)->Unit(benchmark::kMillisecond);

void BM_RebuildTree(benchmark::State& state) {
    ContactsBook& book = Book();
    book.sorted.searchText.clear();
    book.sorted.invalidate();
    for (auto _ : state) {
        // Both proxies stay attached, so their response to the tree's change signals is timed too.
        book.tree.Rebuild();
        benchmark::DoNotOptimize(book.shown.rowCount());
    }
}
BENCHMARK(BM_RebuildTree)->Unit(benchmark::kMillisecond);

}  // namespace
