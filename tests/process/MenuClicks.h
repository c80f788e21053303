#pragma once
// Menus of the program under test, read from the test build's "Menus:" and "Menu states:" log
// lines (each entry with its text, place and state) and clicked through XTEST.

#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/TypeKeys.h"

namespace zumiproc {

// Whether the open menu's entry `text` is enabled (`on`) or greyed, as "Menu states:" logs it.
inline bool MenuSays(const std::string& states, const std::string& text, bool on) {
    return states.find("\"" + text + (on ? "\" on;" : "\" off;")) != std::string::npos;
}

// Moves the pointer onto the entry `entry` of the open menu, waits until the menu highlights
// it (a menu takes a click only on the entry it knows is under the pointer), and clicks.
inline bool ClickMenuEntry(const std::string& display, const std::function<std::string()>& menus,
                           const std::string& entry) {
    // The entry's text as it stands (names in parentheses, a dot): no pattern of its own.
    const std::string text = std::regex_replace(entry, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    std::smatch m;
    const std::string line = menus();
    if (!std::regex_search(line, m, std::regex("\"" + text + R"re(" at (-?\d+),(-?\d+),(\d+),(\d+))re")))
        return false;
    const int x = std::stoi(m[1].str()), y = std::stoi(m[2].str()), w = std::stoi(m[3].str()), h = std::stoi(m[4].str());
    if (!MovePointerTo(display, x + w / 3, y + h / 2)) return false;
    const std::regex highlighted("\"" + text + R"re(" at -?\d+,-?\d+,\d+,\d+ highlighted;)re");
    if (!callrig::WaitUntil([&] { return std::regex_search(menus(), highlighted); }, std::chrono::seconds(10)))
        return false;
    return ClickPointer(display);
}

// Opens the call's chat the way the main window offers it: its sidebar's more-options entry
// (" more at " in `mainWindow`, its "Main window: page" line), then "Call / Meeting" and "In
// Call Chat". The program's windows go on top first, in their own order; the menu is asked
// for three times at most. True once `done` holds.
inline bool OpenInCallChatFromMoreOptions(const std::string& display, long pid,
                                          const std::function<std::string()>& mainWindow,
                                          const std::function<std::string()>& menus, const std::function<bool()>& done) {
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        int x = 0, y = 0;
        if (!callrig::WaitUntil([&] { return PointAfter(mainWindow(), " more at ", x, y); }, std::chrono::seconds(30)))
            return false;
        // The main window on top: the program's meeting window may lie over its more button.
        if (!RaiseWindowOf(display, pid, "Zumi")) RaiseWindowsOf(display, pid);
        if (!MovePointerTo(display, x + 1, y) || !MovePointerTo(display, x, y) || !ClickPointer(display)) return false;
        opened = callrig::WaitUntil([&] { return menus().find("\"Call / Meeting\" at ") != std::string::npos; },
                                    std::chrono::seconds(10));
    }
    if (!opened || !ClickMenuEntry(display, menus, "Call / Meeting")) return false;
    if (!callrig::WaitUntil([&] { return menus().find("\"In Call Chat\" at ") != std::string::npos; },
                            std::chrono::seconds(10)))
        return false;
    return ClickMenuEntry(display, menus, "In Call Chat") && callrig::WaitUntil(done, std::chrono::seconds(30));
}

}  // namespace zumiproc
