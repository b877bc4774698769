// Read by ThreadSanitizer only (the weak default it offers), for this program
// alone: its dialogs are shown, and Qt 6.4 (not instrumented) then paints and
// converts images on its global thread pool, handing the work over with
// Qt's own futex locks that the sanitizer cannot see. One pooled thread
// growing a Qt array another pooled thread allocated then shows as a race
// inside Qt Core, with no frame of ours. So here the calls Qt Core makes into
// the sanitizer's interceptors (its malloc, realloc, memcpy ...) go unchecked.
// Every other threaded program keeps them checked: there they catch a QString
// that two of our threads change without a lock.

extern "C" const char *__tsan_default_suppressions();

extern "C" const char *__tsan_default_suppressions() { return "called_from_lib:libQt6Core.so.6\n"; }
