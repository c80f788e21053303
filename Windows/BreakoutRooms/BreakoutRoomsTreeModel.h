#pragma once
// The meeting's breakout rooms as a Qt item model: rooms are top-level rows, their
// participants child rows. Fed on the Qt thread from the core's breakout-rooms service; the
// rows carry the addresses of their records, which outlive the rows they belong to.
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"

struct CAddressBookChangeStatus;
class AddressbookModelObserver;
class BreakoutRoomsTreeModel;

struct roomInfo_t {
    std::string jid;
    std::string name;
    bool isMainRoom = false;
    std::set<std::string> participants;  // participant JIDs

    // The main room first, then names without regard to case.
    bool operator<(const roomInfo_t& other) const;
};

struct participantInfo_t {
    std::string jid;  // full; the key
    std::string uid;
    std::string displayNick;
    std::string role;
    std::string roomJid;  // the room the row is under; empty: none
    bool audioMuted = false;
    int32_t status = 0;
};

// The tree's item kinds and data roles (the contacts tree has roles of the same names).
namespace breakout {
enum BreakoutRoomsItemType { Room = 4, Participant = 5 };

enum BreakoutRoomsItemRole {
    ItemTypeRole = Qt::UserRole + 1,
    ParticipantInfoRole = Qt::UserRole + 2,  // address of the participantInfo_t, pointer-sized
    RoomInfoRole = Qt::UserRole + 3,         // address of the roomInfo_t
    ModelRole = Qt::UserRole + 4,            // address of the owning BreakoutRoomsTreeModel
};
}  // namespace breakout

class BreakoutRoomsCountObserverInterface {
public:
    virtual ~BreakoutRoomsCountObserverInterface() = default;
    // count: rooms including the main room.
    virtual void OnRoomsCountChanged(int count, bool added) = 0;
};

// Takes the core's calls on its threads and hands copies of their arguments to the Qt thread.
class BreakoutRoomsActivityObserver : public BreakoutRoomsObserverInterface {
public:
    using Poster = std::function<void(std::function<void()>)>;
    // post: how a closure reaches the Qt thread (the Qt GUI service's queue in the program).
    explicit BreakoutRoomsActivityObserver(BreakoutRoomsTreeModel* model, Poster post = {});
    void OnAddRoom(const std::string& roomJid, const std::string& name, bool isMainRoom) override;
    void OnRemoveRoom(const std::string& roomJid) override;
    void OnAddParticipantToRoom(const std::string& participantJid, const std::string& displayName,
                                const BreakoutRoomsParticipantInfo_t& participant, const std::string& role,
                                const std::string& roomJid) override;
    void OnRemoveParticipantFromRoom(const std::string& participantJid, const std::string& roomJid) override;
    void OnUpdateParticipant(const std::string& participantJid, const std::string& displayName,
                             const BreakoutRoomsParticipantInfo_t& participant, const std::string& role,
                             const std::string& roomJid) override;
    void OnClearEverything() override;

private:
    // Runs fn with the model on the Qt thread; nothing once the model is gone.
    void p_Post(std::function<void(BreakoutRoomsTreeModel&)> fn);

    QPointer<BreakoutRoomsTreeModel> model_;
    Poster post_;
};

class BreakoutRoomsTreeModel : public QStandardItemModel {
    Q_OBJECT
public:
    // The rows' items; the item model owns them.
    struct roomModelItem_t {
        QStandardItem* item = nullptr;
    };
    struct participantModelItem_t {
        QStandardItem* item = nullptr;
    };

    // Pairs (room JID, participant JID): rooms without regard to case when they differ, then
    // participants without regard to case.
    struct ParticipantKeyLess {
        bool operator()(const std::pair<std::string, std::string>& a,
                        const std::pair<std::string, std::string>& b) const;
    };

    BreakoutRoomsTreeModel();
    ~BreakoutRoomsTreeModel() override;

    void RegisterCoreObserver();

    void AddRoom(const std::string& jid, const std::string& name, bool isMainRoom);
    void RemoveRoom(const std::string& jid);
    void AddParticipantInfo(const std::string& jid, const std::string& displayNick, const std::string& uid,
                            const std::string& role);
    void AddParticipantToRoom(const std::string& participantJid, const std::string& roomJid);
    void RemoveParticipantFromRoom(const std::string& participantJid, const std::string& roomJid);
    void RemoveParticipantInfo(const std::string& participantJid);
    void UpdateParticipant(const std::string& participantJid);
    void ClearEverything();
    void SetParticipantAudioMuted(const std::string& fullJid, bool muted);

    void AddCountObserver(const std::weak_ptr<BreakoutRoomsCountObserverInterface>& observer);
    void RemoveCountObserver(const BreakoutRoomsCountObserverInterface* observer);

    static BreakoutRoomsTreeModel* GetModelFromIndex(const QModelIndex& index);
    static bool GetParticipantInfoFromIndex(const QModelIndex& index, participantInfo_t& out);
    static bool GetRoomInfoFromIndex(const QModelIndex& index, roomInfo_t& out);

    // The local user's full JID, as the rows and the core name participants.
    static std::string OwnFullJid();

    std::map<std::string, std::shared_ptr<roomInfo_t>> rooms;
    std::map<std::string, std::shared_ptr<roomModelItem_t>> roomItems;
    std::map<std::string, std::shared_ptr<participantInfo_t>> participants;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<participantModelItem_t>, ParticipantKeyLess>
        participantItems;
    std::shared_ptr<BreakoutRoomsActivityObserver> activityObserver;
    std::shared_ptr<AddressbookModelObserver> addressBookObserver;

private slots:
    void p_OnHandleUpdateStatus(const CAddressBookChangeStatus& change);

private:
    void p_NotifyCountObservers(int count, bool added);
    // Zeroes the row's record roles and removes it from its parent.
    void p_RemoveParticipantRow(const std::string& roomJid, const std::string& participantJid);

    std::recursive_mutex countObserversLock;
    std::vector<std::weak_ptr<BreakoutRoomsCountObserverInterface>> countObservers;
};

class BreakoutRoomsSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
