#pragma once
// GLib drops its first table of quark names when a program makes more than 2,048 quarks
// (GStreamer's WebRTC elements do): lookups read the table without a lock, so the old one is
// never freed, and the exit leak check reports its 16 KB, allocated by GLib's load-time
// constructor. Walking every allocation's stack in full would let a suppression match that
// constructor, but GLib has no frame pointers, so the slow unwinder would run for every malloc
// of the program: it more than tripled the GStreamer suites' CPU time. Instead the one table
// is marked as not a leak while it is still GLib's; any other leak is still reported (its stack
// cut at g_malloc: ASAN_OPTIONS=fast_unwind_on_malloc=0 shows it whole).
//
// A suite keeps it with `static const bool kept = zumi_test::KeepGLibQuarkTable();` in one of
// its sources: an executable's static objects are made after its libraries' constructors ran.
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/SanitizerBuild.h"

#if defined(ZUMI_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

// Declared here rather than through glib.h, whose include folders not every suite that links
// GStreamer has; and GCC ships no header for the sanitizer's allocator queries.
extern "C" {
unsigned int g_quark_from_static_string(const char* string);
const char* g_quark_to_string(unsigned int quark);
#if defined(ZUMI_TEST_ASAN)
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif
}

namespace zumi_test {

namespace glib_quarks_detail {

struct Search {
    const char* name;  // the first quark's name: the table's entry 1 points at it
    void* table = nullptr;
};

inline int SearchLibrary(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libglib-2.0.so")) return 0;
#if defined(ZUMI_TEST_ASAN)
    for (int i = 0; i < info->dlpi_phnum && !search->table; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W)) continue;
        const auto begin = (info->dlpi_addr + segment.p_vaddr + 7) & ~uintptr_t(7);
        const auto end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
        for (uintptr_t at = begin; at + sizeof(void*) <= end; at += sizeof(void*)) {
            void* candidate = *reinterpret_cast<void* const*>(at);
            // Only a live heap block at least two entries long is read.
            if (!candidate || !__sanitizer_get_ownership(candidate) ||
                __sanitizer_get_allocated_size(candidate) < 2 * sizeof(char*))
                continue;
            if (static_cast<const char* const*>(candidate)[1] == search->name) {
                search->table = candidate;
                break;
            }
        }
    }
#endif
    return 1;
}

}  // namespace glib_quarks_detail

// True once GLib's current quark table is kept out of the leak check (always true where there
// is no leak check).
inline bool KeepGLibQuarkTable() {
#if defined(ZUMI_TEST_ASAN)
    // Made here if no library made one yet, so the table has an entry 1 to look for.
    g_quark_from_static_string("zumi-test");
    glib_quarks_detail::Search search{g_quark_to_string(1)};
    if (!search.name) return false;
    dl_iterate_phdr(&glib_quarks_detail::SearchLibrary, &search);
    if (!search.table) return false;
    __lsan_ignore_object(search.table);
#endif
    return true;
}

}  // namespace zumi_test
