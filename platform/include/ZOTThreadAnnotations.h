// ZOTThreadAnnotations: the attributes of clang's thread-safety analysis
// (-Wthread-safety), as macros that other compilers read as nothing.
//
// A mutex type is a capability (ZOT_CAPABILITY); a member that only the
// holder of a mutex may touch says so (ZOT_GUARDED_BY); a function that
// must be called with a mutex held, or without it, says so too
// (ZOT_REQUIRES, ZOT_EXCLUDES). Clang then checks every access at compile
// time. See clang's "Thread Safety Analysis" documentation for the meaning
// of each attribute.
#pragma once

#if defined(__clang__)
#define ZOT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZOT_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks, named `x` in the warnings.
#define ZOT_CAPABILITY(x) ZOT_THREAD_ANNOTATION(capability(x))
// On a class: an object that holds a lock for its own lifetime.
#define ZOT_SCOPED_CAPABILITY ZOT_THREAD_ANNOTATION(scoped_lockable)

// On a data member or variable: read and written only with `x` held.
#define ZOT_GUARDED_BY(x) ZOT_THREAD_ANNOTATION(guarded_by(x))
// On a pointer: what it points to is read and written only with `x` held.
#define ZOT_PT_GUARDED_BY(x) ZOT_THREAD_ANNOTATION(pt_guarded_by(x))

// On a function: the caller holds the locks named.
#define ZOT_REQUIRES(...) ZOT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: the caller does not hold the locks named (the function
// takes them itself).
#define ZOT_EXCLUDES(...) ZOT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes the lock named (or, on a lock's member, the lock
// itself) and returns holding it.
#define ZOT_ACQUIRE(...) ZOT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: it lets go of the lock named, which the caller held.
#define ZOT_RELEASE(...) ZOT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: the analysis takes the lock named as held after the call.
#define ZOT_ASSERT_CAPABILITY(x) ZOT_THREAD_ANNOTATION(assert_capability(x))
// On a function: it returns (a reference to) the lock named.
#define ZOT_RETURN_CAPABILITY(x) ZOT_THREAD_ANNOTATION(lock_returned(x))

// On a function: not analysed. For the few places whose locking the
// analysis cannot follow; each use says why.
#define ZOT_NO_THREAD_SAFETY_ANALYSIS ZOT_THREAD_ANNOTATION(no_thread_safety_analysis)
