#pragma once
// Start with the desktop session: an XDG autostart entry in the user's configuration folder.
#include <string>

namespace zplat {

enum class AutostartStatus { Ok, NoLocation, BadPath, WriteFailed, NotPresent, RemoveFailed };

// $XDG_CONFIG_HOME/autostart/zumi.desktop (HOME/.config when unset); empty when neither is set.
std::string AutostartEntryPath();

// Writes the entry running executablePath (absolute) with the switch "-quiet_start".
AutostartStatus SetAutoLaunchOn(const std::string& executablePath);
AutostartStatus SetAutoLaunchOff();

// The Exec= value for an executable and its switch, quoted as desktop entries require.
// Empty for a path that is not absolute or holds control characters.
std::string DesktopExecLine(const std::string& executablePath, const std::string& argument);

}  // namespace zplat
