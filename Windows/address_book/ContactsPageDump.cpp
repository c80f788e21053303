/*
 * Writes out the model held by the contacts view in row order, so the text follows what its
 * filters let through; a view without a model gives an empty string.
 */
#include "Windows/address_book/ContactsPageDump.h"

#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/address_book/ContactsTreeView.h"

std::string DumpContactsPage(const AddressBookWidget& page) {
    const QAbstractItemModel* model = page.contactsTreeView->model();
    std::string text;
    if (!model) return text;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex group = model->index(row, 0);
        const groupInfoPtr_t info = GroupInfoOf(group);
        if (!text.empty()) text += " ";
        // A group row without a record still prints, as "[]".
        text += "[" + (info ? info->name : std::string()) + "]";
        // A collapsed group gives its name alone, since its contacts are not on display.
        if (!page.contactsTreeView->isExpanded(group)) continue;
        for (int child = 0; child < model->rowCount(group); ++child) {
            const contactInfoPtr_t contact = ContactInfoOf(model->index(child, 0, group));
            if (contact) text += " " + contact->account + "/" + std::to_string(contact->status);
        }
    }
    return text;
}
