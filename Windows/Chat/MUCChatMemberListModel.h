/*
 * Declares a flat, one-column Qt model whose rows are shared records, found by the user's
 * identifier. Changes made through the model's own calls reach the views; a change made directly
 * on a record does not. Participants are set first, then roles, status and flags by user, because
 * those calls skip users who are not listed.
 */
#pragma once
// The members of one group chat room: display name, presence, room role and affiliation.
// Qt thread only; the address-book reads lock the address book themselves.
#include <QAbstractItemModel>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

// Views and callers receive this record by shared pointer, so it can outlive its row in the model.
struct MUCUserUIData {
    std::string firstName;
    std::string lastName;
    UIDBare user;
    int status = 0;       // the address book's presence value
    int role = 0;         // 0 none, 1 visitor, 2 participant, 3 moderator, 4 invalid
    int affiliation = 0;  // 0 none, 1 outcast, 2 member, 3 owner, 4 admin, 5 invalid
    bool occupantFlag = false;
    bool selected = false;

    std::string GetDisplayName() const;
};
Q_DECLARE_METATYPE(std::shared_ptr<MUCUserUIData>)

constexpr int MUCMemberRole = Qt::UserRole + 1;

class MUCChatMemberListModel : public QAbstractItemModel {
public:
    MUCChatMemberListModel(const UIDBare& room, QObject* parent = nullptr);
    ~MUCChatMemberListModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    void SetParticipants(const std::vector<UIDBare>& users);
    void AddMember(const UIDBare& user);
    void RemoveMember(const UIDBare& user);
    void SetMemberStatus(const UIDBare& user, int status);
    void SetMemberRoleAffiliation(const UIDBare& user, int role, int affiliation);
    void SetMemberOccupantFlag(const UIDBare& user, bool flag);
    void UpdateMemberNames(const UIDBare& user);
    void RefreshAllMembers();
    void ClearPresence();

    std::string GetDefaultTitle() const;
    bool MatchesSearch(const std::string& searchText) const;
    std::vector<UIDBare> GetMemberIds() const;
    bool IsMember(const UIDBare& user) const;
    std::shared_ptr<MUCUserUIData> GetMember(const UIDBare& user) const;
    int GetMyAffiliation() const;
    bool IsSoleOwner() const;
    bool IsLoaded() const { return loaded; }
    const UIDBare& Room() const { return room; }

private:
    // Declared here and defined in the source file, which keeps the container headers out of this
    // one. The destructor must be defined there too, because unique_ptr needs the complete type to
    // delete it.
    struct Members;
    int p_Row(const UIDBare& user) const;
    void p_RowChanged(int row);

    std::unique_ptr<Members> members;
    // Set by SetParticipants and not cleared again by this class, not even when the last member is
    // removed.
    bool loaded = false;
    UIDBare room;
};
