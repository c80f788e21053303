#pragma once
// Message boxes. Until the UI installs its presenter, a box is logged to stderr and
// answered with an injectable default.
#include <functional>
#include <string>

namespace zplat {

// Button codes as the callers expect them.
enum MessageBoxAnswer { kAnswerNone = 0, kAnswerOk = 1, kAnswerCancel = 2, kAnswerAbort = 3,
                        kAnswerRetry = 4, kAnswerIgnore = 5, kAnswerYes = 6, kAnswerNo = 7 };

// flags: the program's own flag word.
int MessageBox(unsigned flags, const std::string& text, const std::string& caption);

using MessageBoxPresenter = std::function<int(unsigned flags, const std::string& text, const std::string& caption)>;
// The UI installs a presenter once it runs; an empty one restores the headless sink.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
// Answer of the headless sink (default: none, which callers treat as "could not be shown").
void SetHeadlessMessageBoxAnswer(int answer);

}  // namespace zplat
