#pragma once
// The waiting-room list behind the clinic dashboard: one top-level row per clinic platform the
// user is signed in to, its visits (waiting patients) under it. Beside the clinic records it
// keeps what only the UI knows of a visit: whether the user has seen it, and the patient's
// presence. Qt thread only.
#include <QAbstractItemModel>
#include <QMetaType>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"

struct zumiClinicVisitWindows_t {
    std::shared_ptr<Clinic::Visit> visit;
    bool acknowledged = false;  // false: shown highlighted and counted as new
    int presence = 0;
};
using clinicVisitPtr_t = std::shared_ptr<zumiClinicVisitWindows_t>;

struct zumiClinicPlatformWindows_t {
    std::shared_ptr<Clinic::Platform> platform;
    std::vector<clinicVisitPtr_t> visits;              // row order
    std::map<std::string, clinicVisitPtr_t> visitById;  // the same entries by visit id
};
using clinicPlatformPtr_t = std::shared_ptr<zumiClinicPlatformWindows_t>;

Q_DECLARE_METATYPE(clinicVisitPtr_t)
Q_DECLARE_METATYPE(clinicPlatformPtr_t)

class CClinicVisitListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The presence value of an account as the address book reports it.
    using PresenceLookup = std::function<int(const std::string& zumiid)>;

    explicit CClinicVisitListModel(PresenceLookup presence = {});

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Merges one platform's freshly fetched visits (server order): kept visits stay in place,
    // new ones follow at the end, vanished ones go. A visit the user acknowledged stays so.
    void SetPlatformVisits(const std::shared_ptr<Clinic::Platform>& platform,
                           const std::vector<std::shared_ptr<Clinic::Visit>>& visits,
                           const std::set<std::string>& unacknowledgedIds, int64_t fetchTime);
    QModelIndex IndexOfVisit(const std::string& platformIdentifier, const std::string& visitId) const;
    void SetMemberVisitsAcknowledged(const std::string& zumiid);
    void SetVisitAcknowledged(const std::string& platformIdentifier, const std::string& visitId);
    void SetAllVisitsAcknowledged();
    void ClearMemberVisitsAcknowledged(const std::string& zumiid);
    void SetMemberPresence(const std::string& zumiid, int presence);
    int VisitCount() const;
    int UnacknowledgedVisitCount() const;
    // True when some visit of the list belongs to that patient.
    bool HasMemberVisit(const std::string& zumiid) const;
    int64_t FetchTime(const std::string& platformIdentifier) const;

    // The presence of an account through the address book (the default domain, no resource).
    static int AddressBookPresence(const std::string& zumiid);

private:
    int PlatformRow(const std::string& platformIdentifier) const;
    QModelIndex VisitIndex(int platformRow, int visitRow) const;
    // Runs f on every visit of that member, in row order, announcing those for which it is true.
    void ForMemberVisits(const std::function<bool(zumiClinicVisitWindows_t&)>& f, const std::string* zumiid);

    PresenceLookup presence_;
    std::vector<clinicPlatformPtr_t> platforms_;
    std::map<std::string, clinicPlatformPtr_t> platformById_;
    std::map<std::string, int64_t> fetchTimes_;
};
