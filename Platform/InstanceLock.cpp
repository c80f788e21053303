/*
 * Lets one process at a time hold a named lock, by an flock on a file in a per-user folder. The
 * constructor goes through folder, file and lock in turn and stores the descriptor in fd_ only
 * when all three succeed. An fd_ of -1 therefore means not owned, whatever the cause.
 */
#include "Platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/Debugger.h"
#include "Platform/Paths.h"

namespace zplat {

namespace {
// A folder another user could have planted is refused.
bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a symlink at this path fails the directory test.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0) return chmod(path.c_str(), 0700) == 0;
    return true;
}
}  // namespace

std::string PrivateRuntimeFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        folder = JoinPath(runtime, "zumi");
    } else {
        folder = "/tmp/zumi-" + std::to_string(geteuid());
    }
    // EEXIST is normal from the second run on; the check below decides whether the existing folder
    // will do.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        Log("PrivateRuntimeFolder: cannot create " + folder + ": " + std::strerror(errno), 0);
        return {};
    }
    if (!IsPrivateFolder(folder)) {
        Log("PrivateRuntimeFolder: " + folder + " is not a private folder of this user", 0);
        return {};
    }
    return folder;
}

InstanceLock::InstanceLock(const std::string& name) {
    const std::string folder = PrivateRuntimeFolder();
    if (folder.empty()) return;
    const std::string path = JoinPath(folder, name + ".lock");
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and keep
    // the flock held after Release.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Log("InstanceLock: cannot open " + path + ": " + std::strerror(errno), 0);
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
    if (fd_ < 0) return;
    close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
}

}  // namespace zplat
