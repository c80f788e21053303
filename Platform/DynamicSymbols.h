#pragma once
// Functions of a library loaded at run time (dlopen), so that a library the machine may lack
// (libX11, libdbus) is no link dependency of the program.
#include <dlfcn.h>

namespace zplat {

// out := the library's symbol `name` as the function type F; false when it has none.
template <class F>
bool BindSymbol(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

}  // namespace zplat
