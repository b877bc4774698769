#pragma once

// TRAVESKO_TSAN is defined in builds that run under ThreadSanitizer, where
// code of ours tells the sanitizer about orderings it cannot see inside the
// uninstrumented Qt library.
#if defined(__SANITIZE_THREAD__)
#define TRAVESKO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRAVESKO_TSAN 1
#endif
#endif

#ifdef TRAVESKO_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif
