#pragma once
// The presence status of a contact as the address book keeps it; the same values travel in
// change records, queries and the XMPP address book.
#include <cstdint>

enum EContactStatus : int32_t {
    CONTACT_STATUS_OFFLINE = 0,
    CONTACT_STATUS_ONLINE = 1,
    CONTACT_STATUS_IDLE = 2,
    // Inactive, last signed in only on a mobile device.
    CONTACT_STATUS_MOBILE = 3,
    CONTACT_STATUS_IN_CALL = 4,
    CONTACT_STATUS_INVISIBLE = 5,
    CONTACT_STATUS_AWAY = 6,
    CONTACT_STATUS_BUSY = 7,
    CONTACT_STATUS_INVITED = 8,
    // No presence, or presence not visible to the user.
    CONTACT_STATUS_UNKNOWN = 200,
    // Only a query's answer for a user outside the address book; never stored.
    CONTACT_STATUS_NOT_IN_ADDRESS_BOOK = 202,
};

// Which resource's status a contact shows: the highest priority wins. -1 for statuses that
// never win (Invited, Unknown and anything unknown).
constexpr int ContactStatusPriority(int32_t status) {
    switch (status) {
        case CONTACT_STATUS_OFFLINE: return 5;
        case CONTACT_STATUS_ONLINE: return 20;
        case CONTACT_STATUS_IDLE: return 10;
        case CONTACT_STATUS_MOBILE: return 8;
        case CONTACT_STATUS_IN_CALL: return 25;
        case CONTACT_STATUS_INVISIBLE: return 0;
        case CONTACT_STATUS_AWAY: return 6;
        case CONTACT_STATUS_BUSY: return 26;
        default: return -1;
    }
}

// Present contacts are sorted apart from absent ones in the contact list.
constexpr bool IsStatusPresent(int32_t status) {
    switch (status) {
        case CONTACT_STATUS_ONLINE:
        case CONTACT_STATUS_IDLE:
        case CONTACT_STATUS_MOBILE:
        case CONTACT_STATUS_IN_CALL:
        case CONTACT_STATUS_AWAY:
        case CONTACT_STATUS_BUSY:
        case CONTACT_STATUS_UNKNOWN:
            return true;
        default:
            return false;
    }
}
