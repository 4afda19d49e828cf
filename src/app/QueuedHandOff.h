#pragma once
// A call queued to another thread through Qt's event queue runs after everything its sender did
// before posting it: the queue's lock orders them. Qt is not built with ThreadSanitizer, so the
// sanitizer cannot see that lock; these tell it, per posted call, at the two ends of the queue.
// Without ThreadSanitizer they are nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

inline void queuedCallPosted(void* call)
{
    __tsan_release(call);
}

inline void queuedCallReceived(void* call)
{
    __tsan_acquire(call);
}
#else
inline void queuedCallPosted(void*) {}
inline void queuedCallReceived(void*) {}
#endif
