// The arena: where a host keeps what has no limit of its own (a directory
// listing the resolver names, the matches of a find, the expansion of a
// Windows wildcard), bump-allocated from one region and never freed piece by
// piece.  The per-run reset empties it down to what the process keeps for
// all its runs (the list of FILEs).  A small first block lives in the
// program's own data, so that a run that needs a few bytes makes no system
// call; beyond it one region of address space is reserved at the first
// need and made usable as it fills.
//
// An allocation that finds the arena full, or the system without memory,
// returns nullptr: the service fails with ERROR_NOT_ENOUGH_MEMORY and the
// core reports it, as DOS would when it has no memory for a request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

namespace hosted {

// count bytes aligned to align (a power of two), not set; nullptr: full.
void* arena_allocate(size_t count, size_t align);

// count objects of T, each default-constructed; nullptr: full.
template <typename T>
T* arena_array(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    void* p = arena_allocate(count * sizeof(T), alignof(T));
    if (p == nullptr) return nullptr;
    T* a = static_cast<T*>(p);
    for (size_t i = 0; i < count; ++i) new (a + i) T;
    return a;
}

// A copy of length bytes of text with a NUL after them; nullptr: full.
char* arena_copy(const char* text, size_t length);

// Everything allocated after a mark goes at once when the arena is released
// back to it (a service's listing, once its answer is taken).
using ArenaMark = size_t;
ArenaMark arena_mark();
void arena_release(ArenaMark mark);

// What is allocated so far stays for the whole process: the per-run reset
// keeps it.
void arena_keep_for_process();
// The per-run reset: back to what the process keeps.
void reset_arena();

// The most the arena hands out beyond what the process keeps (the tests make
// it small to reach the full arena); SIZE_MAX: what the system grants.
void set_arena_limit(size_t count);

}  // namespace hosted
