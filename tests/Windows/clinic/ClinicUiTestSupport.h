/*
 * Fills platform and visit records in memory, without a server, and turns a Qt item model's change
 * signals into short strings a test can compare. A recorder is attached before the model is
 * changed, and its events are then taken out in the order they came.
 */
#pragma once
// Clinic records for the waiting-room tests and a recorder of what a model announces.
#include <QAbstractItemModel>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"

namespace clinic_ui_test {

inline std::shared_ptr<Clinic::Platform> MakePlatform(const std::string& name, const std::string& title = "") {
    auto platform = std::make_shared<Clinic::Platform>();
    platform->name = name;
    platform->title = title.empty() ? "Title " + name : title;
    return platform;
}

// Writes through member and room without creating them, so it relies on a new Visit already having
// both. No platform is set; the caller adds one. An empty last name leaves a trailing blank in
// full_name.
inline std::shared_ptr<Clinic::Visit> MakeVisit(const std::string& id, const std::string& zumiid,
                                                const std::string& first = "Ann", const std::string& last = "Lee",
                                                const std::string& room = "Room A") {
    auto visit = std::make_shared<Clinic::Visit>();
    visit->id = id;
    visit->member->zumiid = zumiid;
    visit->member->first_name = first;
    visit->member->last_name = last;
    visit->member->full_name = first + " " + last;
    visit->room->name = room;
    return visit;
}

// "+p/r0-r1", "-p/r0-r1", "~p/r" with p the parent row ("root" for the top level).
class ModelEvents {
public:
    // The connections capture this and have no receiver object to end them, so the recorder must
    // stay in place for as long as the model can signal.
    explicit ModelEvents(QAbstractItemModel* model) {
        auto where = [](const QModelIndex& parent) {
            return parent.isValid() ? std::to_string(parent.row()) : std::string("root");
        };
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [this, where](const QModelIndex& p, int a, int b) {
            events.push_back("+" + where(p) + "/" + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this, where](const QModelIndex& p, int a, int b) {
            events.push_back("-" + where(p) + "/" + std::to_string(a) + "-" + std::to_string(b));
        });
        // Only the first row is written: a change of row 2 under parent 0 gives "~0/2", and one
        // spanning several cells gives "~0/2!range".
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [this, where](const QModelIndex& a, const QModelIndex& b, const QList<int>&) {
                             events.push_back("~" + where(a.parent()) + "/" + std::to_string(a.row()) +
                                              (a == b ? "" : "!range"));
                         });
    }
    // Empties the list as it returns it, so the next call yields only later events.
    std::vector<std::string> Take() { return std::exchange(events, {}); }
    std::vector<std::string> events;
};

}  // namespace clinic_ui_test
