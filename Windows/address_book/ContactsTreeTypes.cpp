/*
 * Helpers shared by the contacts tree and whatever displays it. One set reads a row's record, type
 * or owning model back out of the item roles that ContactsTreeModel fills. The rest turn records
 * into something to show: translated group names, a display name and a status picture.
 */
#include "Windows/address_book/ContactsTreeTypes.h"

#include <QModelIndex>
#include <QVariant>

#include <map>

#include "ApplicationLayer/UID/UID.h"
#include "Platform/Clock.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Tools/Localization/CLocalizedStringManager.h"

contactInfoPtr_t ContactInfoOf(const QModelIndex& index) {
    if (!index.isValid()) return {};
    // A row without this role, such as a group row, gives a null pointer, so callers can tell the
    // kinds apart by testing the result.
    return index.data(ContactInfoRole).value<contactInfoPtr_t>();
}

groupInfoPtr_t GroupInfoOf(const QModelIndex& index) {
    if (!index.isValid()) return {};
    return index.data(GroupInfoRole).value<groupInfoPtr_t>();
}

ContactsTreeModel* TreeModelOf(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    return qobject_cast<ContactsTreeModel*>(index.data(TreeModelRole).value<QObject*>());
}

int ItemTypeOf(const QModelIndex& index) { return index.isValid() ? index.data(ItemTypeRole).toInt() : 0; }

const std::string& GetContactRequestsGroupName() {
    // Translated once, on first use, and fixed from then on. The model uses this text as a map
    // key, so a name that changed while running would no longer find its group.
    static const std::string name = ::tr("Contact Requests", "contact request title");
    return name;
}

const std::string& GetNewContactsGroupName() {
    static const std::string name = ::tr("New Contacts", "");
    return name;
}

namespace {
std::string ContactsTrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    // For " \tAnn " first is 2 and last is 4, so three characters are kept.
    return text.substr(first, last - first + 1);
}
}  // namespace

std::string GetContactDisplayName(const std::string& firstName, const std::string& lastName,
                                  const std::string& account) {
    // The joining blank is trimmed away when a part is missing: an empty first name with "Lee"
    // gives "Lee". Two empty names leave nothing, and the account is used.
    std::string name = ContactsTrimBlanks(firstName + " " + lastName);
    if (name.empty()) name = ContactsTrimBlanks(account);
    if (name.empty()) name = "unknown";
    return name;
}

bool IsOnlineStatus(int status) {
    // The low codes left out, 0, 5 and 8, are those GetStatusIconPath draws with the offline
    // picture.
    switch (status) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7: return true;
        default: return false;
    }
}

bool IsMe(const UIDBare& user) {
    const UID self = UID::myself();
    // While there is no own UID, nobody counts as me.
    return !self.IsNull() && user.id() == UIDBare(self).id();
}

std::string GetStatusIconPath(int status) {
    static const std::map<int, std::string> keys = {
        {0, "icon_offline"}, {1, "icon_available"}, {2, "icon_idle"},    {3, "icon_mobile"},
        {4, "icon_busy"},    {5, "icon_offline"},   {6, "icon_idle"},    {7, "icon_busy"},
        {8, "icon_pending"}, {100, "icon_available"}, {200, "icon_unknown"}, {201, "icon_unknown"},
        {202, "icon_unknown"}};
    static const std::map<std::string, std::string> paths = {
        {"icon_offline", ":/user_status/images/user_status/statusOffline.svg"},
        {"icon_available", ":/user_status/images/user_status/statusOnline.svg"},
        {"icon_idle", ":/user_status/images/user_status/statusAway.svg"},
        {"icon_busy", ":/user_status/images/user_status/statusBusy.svg"},
        {"icon_unknown", ":/user_status/images/user_status/statusUnknown.svg"},
        {"icon_pending", ":/user_status/images/user_status/statusOffline.svg"},
        {"icon_mobile", ":/user_status/images/user_status/statusMobile.svg"}};
    // Status 7 leads to "icon_busy" and on to statusBusy.svg; an unlisted code such as 9 falls
    // through to the offline picture.
    const auto key = keys.find(status);
    if (key != keys.end()) {
        const auto path = paths.find(key->second);
        if (path != paths.end()) return path->second;
    }
    return ":/user_status/images/user_status/statusOffline.svg";
}

void RegisterContactRecordText() {
    // Lets a QVariant holding a contact record convert to its display name as text. The static
    // makes the registration run once, as Qt rejects a second converter for the same pair of
    // types.
    static const bool registered = QMetaType::registerConverter<contactInfoPtr_t, QString>([](const contactInfoPtr_t& c) {
        return c ? QString::fromStdString(GetContactDisplayName(c->firstName, c->lastName, c->account)) : QString();
    });
    (void)registered;
}

ContactsClock DefaultContactsClock() {
    // The tick is 32 bits wide and wraps, so compare two readings by their difference.
    return [] { return zplat::MonotonicMs32(); };
}
