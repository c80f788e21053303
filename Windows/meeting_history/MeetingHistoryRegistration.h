#pragma once
// The Recent Calls page in the main window, the meeting history's start row and what it
// hears of the meeting chat, and the missed-call notification that opens the page.
void RegisterMeetingHistory();
