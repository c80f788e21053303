#pragma once
// The core's side of the video windows: windows are known by name and by the integer id
// the UI gave them (0 and up; -1 is no window). Also the titles of video windows and the
// table of native windows that the app-share send feed shares.
#include <chrono>
#include <functional>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"

bool createGUIWindow(const std::string& windowName, const UID& uid, int* windowHandle, unsigned char feedId,
                     FeedType_t feedType, int width, int height);
// -1 for an unknown name, also when the program runs without windows.
int guiHandleFromWindowname(const char* windowName);
// Copies the name into a buffer of 256 bytes; false when the handle is unknown.
bool GuiWindowNameFromHandle(int handle, char* windowName);
void GuiWindowDestroyed(int handle);
bool GuiCloseWindows(const char* accountName);
// The user asks for the own video ("Open my video", the tray): the own camera windows open
// and come to the front, also after a quiet start. Nothing while signing out.
void GuiRestoreLocalVideoWindowForceForeground();
void updateVideoWindowTitles(const UID* uid);

std::string GetVideoWindowTitle(const UID& uid, const FeedType_t& feedType, unsigned char feedId);
std::string GetCameraWindowTitle(const UID& uid, unsigned char feedId);
std::string GetAuxCameraWindowTitle(const UID& uid, unsigned char feedId);
std::string GetAuxCameraDisplayName(unsigned char feedId);
std::string GetParticipantDisplayName(const UID& uid);
int CreateAuxCameraWindow(UID uid, unsigned char feedId);
// Account names compare letter by letter in upper case.
bool GuiSameAccountName(const std::string& a, const std::string& b);

// Where the titles take names from: the address book's display name, whether it knows the
// user yet, and the request for the user's information. Unset: the account name, known.
struct ZumiVideoWindowNames {
    std::function<std::string(const UID&)> displayName;
    std::function<bool(const UID&)> isKnown;
    std::function<void(const UID&)> requestInfo;
    // The mode the meeting was joined in (2, remote observer: the titles name cameras only),
    // and the name a participant announced for one of his cameras; without them the meeting's
    // and the announced camera lists are asked.
    std::function<int()> meetingMode;
    std::function<std::string(const UID&, unsigned char feedId)> cameraName;
};
void SetVideoWindowNames(ZumiVideoWindowNames names);

// The late retitle looks again this often, this many times, before it titles the window
// with whatever name it has (200 ms, 25 times).
void SetLateRetitleScheduleForTesting(std::chrono::milliseconds interval, int checks);

// Native windows shared by the app-share send feed: window -> feed id.
void RegisterSharedWindow(int hwnd, unsigned char feedId);
bool IsSharedWindow(int hwnd);
unsigned char GetSharedWindowFeedId(int hwnd);
int GetSharedWindowOfFeed(unsigned char feedId);
void UnregisterSharedWindow(int hwnd);
int SharedWindowCount();
