#pragma once
// Hands a local file that came from someone else to the desktop: opened with its program
// only when it cannot run anything by itself, otherwise shown selected in its folder.
#include <functional>
#include <string>
#include <vector>

namespace zplat {

enum class LocalFileVerdict {
    Open,        // a document: the desktop's program for it may open it
    ShowFolder,  // it could run code (program, script, launcher, package, library)
    Missing,     // not a regular file (absent, a folder, a link, a device)
};

// The decision alone. The type is read from the content and from the name separately, and
// either one naming a runnable type is enough to refuse: a script named "x.pdf" is read as
// a script, an ELF named "x.txt" as a program. *type (optional) receives the types found.
LocalFileVerdict DecideLocalFileOpen(const std::string& path, std::string* type = nullptr);

// Opens the file with the desktop's program when DecideLocalFileOpen says Open, otherwise
// shows it in its folder (ShowInFolder). True when a program was started or asked.
bool OpenLocalFile(const std::string& path);

// Shows the file selected in the file manager (org.freedesktop.FileManager1.ShowItems on
// the session bus); without a file manager service, opens the file's folder with xdg-open.
bool ShowInFolder(const std::string& path);

// Tests: replaces starting a program (argv[0] is the program); null restores it. Nothing
// in a test may really launch a desktop program, so a test that reaches ShowInFolder also
// points DBUS_SESSION_BUS_ADDRESS at a private bus (or at none).
void SetDesktopLauncherForTesting(std::function<bool(const std::vector<std::string>& argv)> launcher);

}  // namespace zplat
