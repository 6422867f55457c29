// A sort that needs no memory of its own: insertion sort for a short range,
// heapsort otherwise (O(n log n) at worst, no recursion, no heap), over any
// array the caller holds, such as one in the arena.  Not stable: the hosts
// sort keys that are unique, or whose equal keys need no order.
#pragma once

#include <stddef.h>

#include <utility>

namespace hosted {

namespace sort_detail {

template <typename T, typename Less>
void sift_down(T* a, size_t root, size_t count, Less& less) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && less(a[child], a[child + 1])) ++child;
        if (!less(a[root], a[child])) return;
        std::swap(a[root], a[child]);
        root = child;
    }
}

}  // namespace sort_detail

template <typename T, typename Less>
void sort(T* a, size_t count, Less less) {
    if (count < 2) return;
    if (count <= 16) {
        for (size_t i = 1; i < count; ++i)
            for (size_t j = i; j > 0 && less(a[j], a[j - 1]); --j) std::swap(a[j], a[j - 1]);
        return;
    }
    for (size_t i = count / 2; i-- > 0;) sort_detail::sift_down(a, i, count, less);
    for (size_t end = count - 1; end > 0; --end) {
        std::swap(a[0], a[end]);
        sort_detail::sift_down(a, 0, end, less);
    }
}

template <typename T>
void sort(T* a, size_t count) {
    sort(a, count, [](const T& x, const T& y) { return x < y; });
}

// The first element of the sorted array not less than key.
template <typename T, typename K, typename Less>
size_t lower_bound(const T* a, size_t count, const K& key, Less less) {
    size_t low = 0, high = count;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (less(a[mid], key)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

}  // namespace hosted
