/*
 * Maps a numeric presence status to a Qt resource path, with several codes sharing one picture, as
 * 2 and 6 both give the away icon.
 */
#include "Windows/Chat/ContactStatusIcon.h"

std::string ContactStatusIconPath(int status) {
    switch (status) {
        case 1:
        case 100:
            return ":/user_status/images/user_status/statusOnline.svg";
        case 2:
        case 6:
            return ":/user_status/images/user_status/statusAway.svg";
        case 3:
            return ":/user_status/images/user_status/statusMobile.svg";
        case 4:
        case 7:
            return ":/user_status/images/user_status/statusBusy.svg";
        case 200:
        case 201:
        case 202:
            return ":/user_status/images/user_status/statusUnknown.svg";
        // Zero, negative and unlisted codes land here, so the caller gets a path for whatever
        // number it passes.
        default:
            return ":/user_status/images/user_status/statusOffline.svg";
    }
}
