#include "ApplicationLayer/XMPP/Extensions/XMPPDataForms.h"

#include <gloox/dataformfieldcontainer.h>
#include <gloox/gloox.h>
#include <gloox/tag.h>

namespace XMPP {

gloox::Tag* NewSubmitForm(const FormFields& fields) {
    auto* x = new gloox::Tag("x");
    x->setXmlns(gloox::XMLNS_X_DATA);
    x->addAttribute("type", "submit");
    for (const auto& [var, value] : fields) {
        auto* field = new gloox::Tag(x, "field");
        field->addAttribute("var", var);
        new gloox::Tag(field, "value", value);
    }
    return x;
}

std::string FirstValue(const gloox::DataFormFieldContainer& form, const std::string& var, bool* present) {
    const gloox::DataFormField* field = form.field(var);
    if (present) *present = field != nullptr;
    return field ? field->value() : std::string();
}

}  // namespace XMPP
