#pragma once
// The contact directory of the signed-in session as the address-book model reaches it: the
// account-information requests through which unknown users are resolved. The signed-in
// session registers one with the model; while none is registered a resolution answers false.
#include <functional>
#include <string>

class CAddressBookDirectory {
public:
    virtual ~CAddressBookDirectory() = default;
    // Adds the user to the model as a temporary pending contact, asks the account information
    // and updates the contact's names from the answer; then calls the callback (when given)
    // with whether the account exists, on the thread that handled the answer or its time-out.
    virtual void RequestAccountInfo(const std::string& accountName, const std::string& server,
                                    std::function<void(bool exists)> callback) = 0;
};
