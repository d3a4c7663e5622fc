// Lock rules the compiler checks: clang's thread-safety attributes behind
// macros, empty for other compilers. A member that a lock guards says so
// (GUARDED_BY(mu_)), a function that needs a lock held says which
// (REQUIRES(mu_), REQUIRES_SHARED(mu_)), one that takes it itself and must
// not be entered with it held says EXCLUDES(mu_). Locks and their scoped
// holders are the annotated types of common/sync/mutex.h. `.ci/run` builds
// the annotated libraries with clang -Wthread-safety -Werror.
//
// A lock held across calls that the analysis cannot follow (a transaction
// that takes a lock when it begins and gives it back when it ends) is taken
// and released in small functions marked NO_THREAD_SAFETY_ANALYSIS, so that
// the code around them stays checked.
#pragma once

// Abseil's headers define a few of these names the same way; whichever comes
// first stands.
#if defined(__clang__)
#define STATE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define STATE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) STATE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY STATE_THREAD_ANNOTATION(scoped_lockable)
#ifndef GUARDED_BY
#define GUARDED_BY(x) STATE_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) STATE_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) STATE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) STATE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#define REQUIRES(...) STATE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) STATE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) STATE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) STATE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) STATE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) STATE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) STATE_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) STATE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) STATE_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) STATE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) STATE_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) STATE_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) STATE_THREAD_ANNOTATION(lock_returned(x))
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS STATE_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
