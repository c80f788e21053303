#pragma once
// Data forms (XEP-0004) the way our requests write them: a submit form whose fields carry a
// "var" and one value and no type (what the service's modules expect).
#include <string>
#include <utility>
#include <vector>

namespace gloox {
class DataFormFieldContainer;
class Tag;
}  // namespace gloox

namespace XMPP {

using FormFields = std::vector<std::pair<std::string, std::string>>;  // var, value, in order

// <x xmlns='jabber:x:data' type='submit'><field var='…'><value>…</value></field>…</x>; the
// caller owns it.
gloox::Tag* NewSubmitForm(const FormFields& fields);

// The first value of the form's field `var`: empty when the field has no value or is missing
// (then *present, when given, is false).
std::string FirstValue(const gloox::DataFormFieldContainer& form, const std::string& var, bool* present = nullptr);

}  // namespace XMPP
