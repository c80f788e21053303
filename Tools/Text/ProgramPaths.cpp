/*
 * Resolves symbolic links to full paths with a length limit, and caches the desktop folder in
 * UTF-8 and UTF-16.
 */
#include "Tools/Text/ProgramPaths.h"

#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "Platform/Paths.h"
#include "Tools/Text/Utf.h"

namespace {
// The executable path buffer of the program holds 260 units with its terminator.
constexpr size_t kPathUnits = 260;
}  // namespace

std::string zumiGetFilenameOfLink(const std::string& link) {
    std::string path;
    int error = 0;
    if (!zplat::ReadLinkTarget(link, &path, &error))
        throw boost::system::system_error(error, boost::system::system_category(), "zumiGetThisFilename");
    // The length is counted after conversion, in UTF-16 units: 259 pass, while 260 would leave no
    // room for the terminator.
    if (StdWideFromUtf8(path).size() >= kPathUnits) throw std::runtime_error("zumiGetThisFilename");
    return path;
}

std::string zumiGetThisFilename() { return zumiGetFilenameOfLink("/proc/self/exe"); }

const std::string& GetDesktopFolder() {
    static const std::string folder = zplat::DesktopFolder();
    return folder;
}

const std::u16string& GetDesktopFolderW() {
    // Built from the cached UTF-8 form on first use, so both forms name the same folder.
    static const std::u16string folder = StdWideFromUtf8(GetDesktopFolder());
    return folder;
}
