#pragma once
// Resource texts of clients, and the focus user name that marks the conference focus's
// resources.
#include <string>

namespace EquipmentResource {

// The fixed resource of a desktop client: "zumi-" and 28 Base64 characters of an
// equipment record.
std::string FixedDesktop();

bool IsKnown(const std::string& resource);
bool IsDesktop(const std::string& resource);

}  // namespace EquipmentResource

// The name at which conferences address their focus; starts as "focus".
void SetFocusUser(const std::string& name);
std::string GetFocusUser();
