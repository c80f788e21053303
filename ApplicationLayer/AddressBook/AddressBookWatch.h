#pragma once
// A watcher of the address book's status, name and contact changes for a part of the program that
// cannot see the model (the main window's profile badge): the changes are handed to plain
// callbacks, on the thread that made them.
#include <functional>
#include <memory>
#include <string>

class CAddressBookModel;

struct AddressBookWatchCallbacks {
    // An account's shown status changed (the local presence values).
    std::function<void(const std::string& account, int status)> status;
    // An account's first and last name changed.
    std::function<void(const std::string& account, const std::string& firstName, const std::string& lastName)> names;
    // An account became a contact: the user asked for it, or the server's roster put it into
    // a group (from then on it counts as a contact).
    std::function<void(const std::string& account)> added;
};

// Reports the model's changes until the handle is released; the release waits for a report
// under way. Null without a model.
std::shared_ptr<void> WatchAddressBook(const std::shared_ptr<CAddressBookModel>& model,
                                       AddressBookWatchCallbacks callbacks);
