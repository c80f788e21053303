#pragma once
// Message boxes driven by the program's flag word (bits in Platform/MessageBox.h).
#include <functional>
#include <string>

// Set once by the Qt GUI thread while it starts: true exactly when the application's
// layout direction is right-to-left. Every box then reads right to left, right-aligned.
void SetUiRightToLeft(bool rightToLeft);
bool UiRightToLeft();

// The flag word with the right-to-left additions applied.
unsigned EffectiveMessageBoxFlags(unsigned flags);

// owner: the window the box belongs to, or none. Returns the button code (1 OK, 2 Cancel,
// 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No), 0 when no box could be shown.
int ShowMessageBox(void* owner, const std::string& text, const std::string& caption, unsigned flags);
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);
// owner: looked up on the UI's thread as the box is made (see zplat::MessageBoxOwner).
int ShowOwnedMessageBox(const std::function<void*()>& owner, const std::string& text, const std::string& caption,
                        unsigned flags);
