// The arena over its first block and one reserved region.  A place in the
// arena is a position: [0, FIRST_BLOCK) the first block, then the region;
// positions only grow between releases, so a mark is a position.
#include "platform/hosted/arena.h"

#include <string.h>

#include "platform/hosted/system.h"

namespace hosted {

namespace {

constexpr size_t FIRST_BLOCK = 16 * 1024;
// The region is made usable in steps of this many bytes.
constexpr size_t COMMIT_STEP = 256 * 1024;

// The first block is zero until used, so it takes no room in the program's
// file and no page until a run needs it.
alignas(64) char g_first[FIRST_BLOCK];

struct Arena {
    char* region = nullptr;
    size_t reserved = 0;   // bytes of address space the region has
    size_t committed = 0;  // of them usable
    bool reserve_failed = false;
    size_t used = 0;       // the next free position
    size_t floor = 0;      // what the process keeps
    size_t limit = SIZE_MAX;
};

constinit Arena g_arena;

size_t align_up(size_t at, size_t align) { return (at + align - 1) & ~(align - 1); }

// Makes the region usable up to its offset end.
bool reach(size_t end) {
    Arena& a = g_arena;
    if (a.region == nullptr) {
        if (a.reserve_failed) return false;
        size_t size = 0;
        a.region = static_cast<char*>(sys::reserve_memory(&size));
        if (a.region == nullptr) {
            a.reserve_failed = true;
            return false;
        }
        a.reserved = size;
    }
    if (end > a.reserved) return false;
    if (end <= a.committed) return true;
    size_t target = align_up(end, COMMIT_STEP);
    if (target > a.reserved) target = a.reserved;
    if (!sys::commit_memory(a.region + a.committed, target - a.committed)) return false;
    a.committed = target;
    return true;
}

}  // namespace

void* arena_allocate(size_t count, size_t align) {
    Arena& a = g_arena;
    size_t at = align_up(a.used, align);
    if (at < FIRST_BLOCK && count <= FIRST_BLOCK - at) {
        if (at + count - a.floor > a.limit) return nullptr;
        a.used = at + count;
        return g_first + at;
    }
    // The region starts on a page: a position there is as aligned as its
    // offset.
    at = align_up(at < FIRST_BLOCK ? FIRST_BLOCK : at, align);
    const size_t offset = at - FIRST_BLOCK;
    if (count > SIZE_MAX - at || at + count - a.floor > a.limit || !reach(offset + count)) return nullptr;
    a.used = at + count;
    return a.region + offset;
}

char* arena_copy(const char* text, size_t length) {
    if (length == SIZE_MAX) return nullptr;
    char* p = static_cast<char*>(arena_allocate(length + 1, 1));
    if (p == nullptr) return nullptr;
    memcpy(p, text, length);
    p[length] = 0;
    return p;
}

ArenaMark arena_mark() { return g_arena.used; }

void arena_release(ArenaMark mark) {
    if (mark < g_arena.used && mark >= g_arena.floor) g_arena.used = mark;
}

void arena_keep_for_process() { g_arena.floor = g_arena.used; }

void reset_arena() { g_arena.used = g_arena.floor; }

void set_arena_limit(size_t count) { g_arena.limit = count; }

}  // namespace hosted
