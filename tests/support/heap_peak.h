#pragma once
// The largest amount of heap in use at once while a piece of code runs, from
// the sanitizer's allocation hooks: for tests that a large transfer passes
// through buffers, not whole through memory. Only a sanitizer build has the
// hooks; elsewhere available() is false and the test skips.

#include <atomic>
#include <cstddef>
#include <cstdint>

// Weak, so a plain build links.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void *p) __attribute__((weak));
}

namespace travesko::test::heap_peak {

namespace detail {
inline std::atomic<bool> measuring { false };
inline std::atomic<std::int64_t> inUse { 0 };
inline std::atomic<std::int64_t> peak { 0 };

inline void onMalloc(const volatile void *, size_t size)
{
    if (!measuring.load(std::memory_order_relaxed))
        return;
    const std::int64_t now = inUse.fetch_add(std::int64_t(size)) + std::int64_t(size);
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
}

inline void onFree(const volatile void *p)
{
    if (measuring.load(std::memory_order_relaxed) && p)
        inUse.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)));
}
} // namespace detail

inline bool available() { return __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size; }

// Starts counting from zero (hooks installed on first use).
inline void start()
{
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(detail::onMalloc, detail::onFree);
        return true;
    }();
    (void)installed;
    detail::inUse = 0;
    detail::peak = 0;
    detail::measuring = true;
}

// Stops counting; the peak since start(), in bytes.
inline std::int64_t stop()
{
    detail::measuring = false;
    return detail::peak.load();
}

} // namespace travesko::test::heap_peak
