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

// The same blindness hands a queued call over: a dialog's worker thread
// posts its end to the GUI thread (QMetaObject::invokeMethod, queued), Qt
// makes the call's slot object on the worker and queues it under its futex
// lock, and the GUI thread reads it when the event comes. The sanitizer sees
// that hand-over only when the GUI thread was asleep and woken through the
// event loop's eventfd; under load it finds the event without sleeping and
// reports the slot object (Qt's inline code, compiled into this program) as
// a race with the worker that made it.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "race:QtPrivate::QSlotObject\n";
}
