/*
 * Puts a GroupChatListModel on top of in-memory tables and gives tests the means to fill it and
 * find its rows again. SetUp installs hooks whose two lambdas read storedInfo and storedMembers
 * straight from the fixture, so a table has to be filled before the step that makes the model ask
 * for it. AddRoom and RowOfRoom both turn a plain name into a room id through Room, which is why
 * the same short name works for adding and for finding. ContactRows stands apart from the fixture:
 * a list model that tests can hand to anything reading contact rows.
 */
#pragma once
// The group lists' ground: the own account "alice" on "localhost", an address book with a few
// contacts, a group list whose stored names and members come from tables the test fills (read
// inline, as the pane's worker would), and helpers that make contact rows and rooms.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QStandardItemModel>
#include <cstdlib>
#include <set>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace groupstest {

inline UIDBare User(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }
// Room("team") has the account name "team_chat", so ids and log entries show that longer form
// while tests pass the short name.
inline UIDBare Room(const std::string& name) { return UIDBare(name + "_chat", GetDefaultConferenceDomain()); }

// True when the picture shows something (more than one colour); kept under TEST_ARTEFACT_DIR.
inline bool KeepPicture(const QImage& picture, const std::string& name) {
    // Looks at every second pixel of every second row and stops at the second colour, so a blank
    // picture costs the full scan and a drawn one very little. A null picture has no pixels to
    // look at and counts as blank.
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height() && colours.size() < 2; y += 2)
        for (int x = 0; x < picture.width() && colours.size() < 2; x += 2) colours.insert(picture.pixel(x, y));
    if (colours.size() < 2) return false;
    // Without the variable the result is just the colour check. With it, a save that fails also
    // gives false.
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
        QDir().mkpath(QString::fromUtf8(dir));
        return picture.save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name), "PNG");
    }
    return true;
}

// A flat list of contact rows as the contacts list model gives them (the record in every role
// the proxies read).
class ContactRows : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A flat list has no children, so a valid parent must report zero rows, or views and
        // proxies would take it for a tree.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return QVariant();
        // The reader receives the shared pointer and so the very record held here, which lets a
        // later Rename show through it.
        return QVariant::fromValue(rows[static_cast<size_t>(index.row())]);
    }
    void Add(const std::string& account, const std::string& first, const std::string& last,
             const std::string& server = std::string()) {
        auto c = std::make_shared<contactInfo_t>();
        c->account = account;
        // The default domain is looked up when the row is added, and a later change of the default
        // does not move rows already in the list.
        c->server = server.empty() ? GetDefaultUserDomain() : server;
        c->firstName = first;
        c->lastName = last;
        c->groups = {"Team"};
        // The new row goes to the end, so first and last are both the old count: with three rows,
        // 3 to 3 is announced. The announcement has to come before the vector grows.
        beginInsertRows(QModelIndex(), rowCount(), rowCount());
        rows.push_back(c);
        endInsertRows();
    }
    // The row must exist, as neither this method nor Rename checks the range.
    void RemoveAt(int row) {
        beginRemoveRows(QModelIndex(), row, row);
        rows.erase(rows.begin() + row);
        endRemoveRows();
    }
    void Rename(int row, const std::string& first) {
        rows[static_cast<size_t>(row)]->firstName = first;
        // No roles are named, which tells proxies and views that all of them may have changed, so
        // filters and sorting look at the row again.
        emit dataChanged(index(row, 0), index(row, 0));
    }
    void Reset() {
        beginResetModel();
        rows.clear();
        endResetModel();
    }
    std::vector<contactInfoPtr_t> rows;
};

class GroupsTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("alice", "localhost", "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        book->AddContactLocal("bob", GetDefaultUserDomain(), "Bob", "Stone", "", true);
        book->AddContactLocal("carol", GetDefaultUserDomain(), "Carol", "Reed", "", true);
        book->AddContactLocal("dave", GetDefaultUserDomain(), "Dave", "Moss", "", true);
        GroupChatListEnvironment env;
        env.storedInfo = [this](const std::string& roomName, uiGroupChatInfo_t& info) {
            auto found = storedInfo.find(roomName);
            // An unknown room leaves info untouched and reports false, as a room without stored
            // information.
            if (found == storedInfo.end()) return false;
            info = found->second;
            return true;
        };
        env.storedMembers = [this](const std::vector<std::string>& roomNames) {
            // Counts queries and not rooms: asking for three rooms in one call adds one. A test
            // can tell from it whether lookups were batched.
            ++memberQueries;
            std::map<std::string, std::vector<std::string>> out;
            for (const auto& name : roomNames)
                if (storedMembers.count(name)) out[name] = storedMembers[name];
            return out;
        };
        // The hooks are process-wide, so the earlier ones are kept for TearDown to put back.
        savedHooks = GroupChatListHooks::Get();
        GroupChatListHooks hooks;
        hooks.environment = env;
        GroupChatListHooks::Set(hooks);
        // Built after the hooks are set, so whatever it reads through them, even during
        // construction, comes from the tables.
        groups = std::make_unique<GroupChatListModel>();
        // The model is the tester's parent and deletes it. In Fatal mode a broken model rule, such
        // as a wrong insert range, stops the test program at once.
        new QAbstractItemModelTester(groups.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, groups.get());
    }
    void TearDown() override {
        // The model goes while its hooks are still in place. The hooks are then replaced because
        // their lambdas point into this fixture.
        groups.reset();
        GroupChatListHooks::Set(savedHooks);
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    // A room with the given members (the model's own list of each).
    void AddRoom(const std::string& name, const std::vector<std::string>& members, bool active = true) {
        groups->AddGroupChat(Room(name));
        for (const auto& m : members) groups->AddMemberToGroup(Room(name), User(m));
        groups->SetActive(Room(name), active);
    }

    // Gives an invalid index when no row has the room, so callers can check for absence with
    // isValid().
    QModelIndex RowOfRoom(const std::string& name) const {
        for (int row = 0; row < groups->rowCount(); ++row)
            if (groups->index(row, 0).data().value<groupChatItemInfoPtr_t>()->groupId == Room(name))
                return groups->index(row, 0);
        return QModelIndex();
    }

    std::shared_ptr<CAddressBookModel> book;
    std::map<std::string, uiGroupChatInfo_t> storedInfo;
    std::map<std::string, std::vector<std::string>> storedMembers;
    int memberQueries = 0;
    GroupChatListHooks savedHooks;
    std::unique_ptr<GroupChatListModel> groups;
};

}  // namespace groupstest
