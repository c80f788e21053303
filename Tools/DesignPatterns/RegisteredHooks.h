#pragma once
// A process-wide table of hooks (a struct of std::function members) that a subsystem fills
// when it starts: struct MyHooks : RegisteredHooks<MyHooks> { ... }. Get returns a copy, so a
// caller never holds the lock while it calls out. A table that lists its members
// (ZUMI_SLOTS, Tools/DesignPatterns/ZumiSlots.h) joins the start-up self-check of empty slots.
#include <mutex>

#include "Tools/DesignPatterns/ZumiSlots.h"

template <class Hooks>
struct RegisteredHooks {
    static Hooks Get() {
        std::lock_guard<std::mutex> g(Lock());
        return Table();
    }
    static void Set(Hooks hooks) {
        std::lock_guard<std::mutex> g(Lock());
        Table() = std::move(hooks);
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    // A table whose type offers Defaults() starts from them, else empty.
    static Hooks& Table() {
        static Hooks hooks = [] {
            if constexpr (requires(const Hooks& h) { Hooks::EmptySlots(h); })
                ZumiRegisterSlotTable([] { return Hooks::EmptySlots(Get()); });
            if constexpr (requires { Hooks::Defaults(); })
                return Hooks::Defaults();
            else
                return Hooks();
        }();
        return hooks;
    }
};
