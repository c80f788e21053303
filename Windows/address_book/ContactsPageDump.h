#pragma once
// The Contacts page as one line of text, for the process tests' log: the visible groups with
// their visible contacts and statuses, e.g. "[Team] bob/7 carol/0".
#include <string>

class AddressBookWidget;

std::string DumpContactsPage(const AddressBookWidget& page);
