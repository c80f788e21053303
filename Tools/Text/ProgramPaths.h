#pragma once
// The running executable's path and the user's desktop folder, where saved logs and
// call reports go by default.
#include <string>

// Full UTF-8 path of the running executable. Throws boost::system::system_error
// ("zumiGetThisFilename", the errno value) when it cannot be read, and
// std::runtime_error("zumiGetThisFilename") when it needs 260 UTF-16 units or more.
std::string zumiGetThisFilename();
// The same for the target of any symbolic link; lets tests feed their own link.
std::string zumiGetFilenameOfLink(const std::string& link);

// The desktop folder, read once; empty when it cannot be determined. Not created.
const std::string& GetDesktopFolder();
const std::u16string& GetDesktopFolderW();
