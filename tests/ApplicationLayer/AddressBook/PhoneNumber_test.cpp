// The phone-number pattern of the dial pad and the dial-out.
#include <gtest/gtest.h>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"

TEST(PhoneNumber, Pattern) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"+1 (555) 123-4567", true},
        {"555.123.4567", true},
        {"5551234567", true},
        {"  555 123 4567  ", true},
        {"(555)123\xE2\x80\x93" "4567", true},  // en dash
        {"1 555 123\xE2\x80\x94" "4567", true},  // em dash
        {"123-4567", false},
        {"+44 20 7946 0958", false},
        {"555-123-456", false},
        {"555--123-4567", false},
        {"555-123-4567x", false},
        {"", false},
    };
    for (const auto& [text, valid] : rows) EXPECT_EQ(valid, IsValidPhoneNumber(text)) << text;
}
