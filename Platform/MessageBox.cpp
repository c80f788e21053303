#include "Platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace zplat {
namespace {
std::mutex g_lock;
MessageBoxPresenter g_presenter;
int g_headlessAnswer = kAnswerNone;
}  // namespace

int MessageBox(unsigned flags, const std::string& text, const std::string& caption) {
    MessageBoxPresenter presenter;
    int answer;
    {
        std::lock_guard<std::mutex> g(g_lock);
        presenter = g_presenter;
        answer = g_headlessAnswer;
    }
    if (presenter) return presenter(flags, text, caption);
    std::fprintf(stderr, "[message box] %s: %s\n", caption.c_str(), text.c_str());
    return answer;
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard<std::mutex> g(g_lock);
    g_presenter = std::move(presenter);
}

void SetHeadlessMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> g(g_lock);
    g_headlessAnswer = answer;
}

}  // namespace zplat
