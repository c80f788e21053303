#pragma once
// The address-book operations the local API's address-book commands run: thin, synchronous
// calls into the process's model, which is kept alive for the length of each call.
#include <memory>
#include <string>

class CAddressBookModel;

// The account name as the address book holds it: folded as XMPP addresses are (letter case
// does not count); the text itself when it makes no address.
std::string AddressBookAccountName(const std::string& accountName, const std::string& server);

class AddressBookViewAPI {
public:
    explicit AddressBookViewAPI(const std::shared_ptr<CAddressBookModel>& model);

    // Creates the group when it is missing, then adds the contact under the default user
    // domain; non-zero when the add could be made.
    int AddContactToGroup(const std::string& accountName, const std::string& group);
    // A confirmed contact (one still pending on the server's answer is not counted).
    bool HasContact(const std::string& accountName, const std::string& server);
    bool HasGroup(const std::string& group);

private:
    CAddressBookModel* model_;
    std::weak_ptr<CAddressBookModel> owner_;
};
