/*
 * Passes the user's address-book edits to the model, after checking that editing is not disabled
 * in the settings. The editing methods share that check and report by their result whether the
 * edit was handed on. One controller serves the whole process through a locked pointer. A separate
 * function tests the form of phone numbers.
 */
#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"

#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/ZumiRegex.h"
#include "Tools/Windows/ZumiMessageBox.h"

namespace {
std::mutex gControllerGuiLock;
std::shared_ptr<CAddressBookControllerGUI> gControllerGui;
}  // namespace

CAddressBookControllerGUI::~CAddressBookControllerGUI() = default;

// The returned copy keeps the controller alive for the caller even if SetInstance replaces it
// meanwhile. It is null until one has been set.
std::shared_ptr<CAddressBookControllerGUI> CAddressBookControllerGUI::Instance() {
    std::lock_guard<std::mutex> g(gControllerGuiLock);
    return gControllerGui;
}

void CAddressBookControllerGUI::SetInstance(std::shared_ptr<CAddressBookControllerGUI> controller) {
    std::lock_guard<std::mutex> g(gControllerGuiLock);
    gControllerGui = std::move(controller);
}

// Shows a message box when editing is disabled, so it belongs in actions of the user, not in
// background checks.
bool CAddressBookControllerGUI::EditingAllowed() {
    if (!ZumiRuntimeSettings::Instance().disableAddressBookEdit) return true;
    ShowMessageBox(nullptr, "Address book editing is disabled. Please contact your administrator for support",
                   "Error", 1);
    return false;
}

bool CAddressBookControllerGUI::AddContact(const std::string& accountName, const std::string& server,
                                           const std::string& group, const std::string& message) {
    // The setting is tested first, so the user is told of the ban even when there is no model. A
    // missing model gives false without a message.
    if (!EditingAllowed() || !m_model) return false;
    // The group is created before the contact that goes into it.
    if (!m_model->HasGroup(group)) m_model->AddGroup(group, false);
    m_model->AddContact(accountName, server, group, message);
    return true;
}

bool CAddressBookControllerGUI::MoveContact(const std::string& accountName, const std::string& server,
                                            const std::string& sourceGroup, const std::string& targetGroup) {
    if (!EditingAllowed() || !m_model) return false;
    // The account name is logged only in pseudonymized form; server and group names appear as they
    // are.
    zumiLog((ZumiFormat("CAddressBookControllerGUI::MoveContact -- move %1% @ %2% from %3% to %4%") %
             zumiLogPseudonymize(accountName) % server % sourceGroup % targetGroup)
                .str(),
            2);
    m_model->MoveContact(accountName, server, sourceGroup, targetGroup);
    // Says that the move was handed to the model; what came of it is not read.
    return true;
}

bool CAddressBookControllerGUI::RemoveContactFromGroup(const std::string& accountName, const std::string& server,
                                                       const std::string& group) {
    if (!EditingAllowed() || !m_model) return false;
    m_model->RemoveContactFromGroup(accountName, server, group);
    return true;
}

bool CAddressBookControllerGUI::RemoveGroup(const std::string& group) {
    if (!EditingAllowed() || !m_model) return false;
    m_model->RemoveGroup(group);
    return true;
}

bool CAddressBookControllerGUI::AddGroup(const std::string& group) {
    if (!EditingAllowed() || !m_model) return false;
    m_model->AddGroup(group, false);
    return true;
}

// Accepts an optional "+" and "1" followed by three, three and four digits: "+1 (555) 555-0100"
// matches, while "555-0100" lacks the first three. A separator is any number of blanks and then
// optional marks in a fixed order, so a blank after a hyphen does not match.
bool IsValidPhoneNumber(const std::string& text) {
    // Built once, on the first call, because compiling a std::regex is costly; later calls only
    // match.
    static const std::regex pattern = [] {
        const std::string separator = "( )*(\\-)?(\\xE2\\x80\\x93)?(\\xE2\\x80\\x94)?(\\.)?";
        return std::regex("( )*(\\+)?(1)?" + separator + "(\\()?[[:digit:]]{3}(\\))?" + separator + "[[:digit:]]{3}" +
                          separator + "[[:digit:]]{4}( )*");
    }();
    return std::regex_match(text, pattern);
}
