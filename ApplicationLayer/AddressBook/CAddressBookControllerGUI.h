#pragma once
// The road of the user's address-book edits to the model. Every edit is refused, with one
// message box, while the administrator disabled address-book editing.
#include <memory>
#include <string>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Tools/DesignPatterns/MVC.h"

class CAddressBookControllerGUI : public DesignPatterns::MVC::CController<CAddressBookModel> {
public:
    using DesignPatterns::MVC::CController<CAddressBookModel>::CController;
    ~CAddressBookControllerGUI() override;

    // The process-wide controller made by CreateAddressBook; null before.
    static std::shared_ptr<CAddressBookControllerGUI> Instance();
    static void SetInstance(std::shared_ptr<CAddressBookControllerGUI> controller);

    // False, after telling the user, while editing is disabled.
    static bool EditingAllowed();

    // Each returns false when nothing was asked of the model (refused, or no model).
    bool AddContact(const std::string& accountName, const std::string& server, const std::string& group,
                    const std::string& message);
    bool MoveContact(const std::string& accountName, const std::string& server, const std::string& sourceGroup,
                     const std::string& targetGroup);
    bool RemoveContactFromGroup(const std::string& accountName, const std::string& server, const std::string& group);
    bool RemoveGroup(const std::string& group);
    bool AddGroup(const std::string& group);
};

// Ten digits in groups of 3, 3 and 4 (the first optionally in parentheses), after an optional
// "+" and country code 1, separated by spaces and at most one of "-", "–", "—", ".".
bool IsValidPhoneNumber(const std::string& text);
// The same rule under the name the meeting's dial-out panel asks by.
inline bool IsValidUSPhoneNumber(const std::string& text) { return IsValidPhoneNumber(text); }
