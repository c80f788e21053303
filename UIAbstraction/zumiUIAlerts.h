#pragma once
// Alert sounds of the UI (chat message, priority message, ...). The audio side registers the
// player; until it does, a call is dropped with one log line.
#include <functional>

namespace zumiUI {

// type: the alert kind (3 chat message, 4 priority message); volume -1: the configured one.
void PlayAlert(int type, int volume);

// The player; an empty function removes it. Called on the caller's thread.
void SetAlertPlayer(std::function<void(int type, int volume)> player);

}  // namespace zumiUI
