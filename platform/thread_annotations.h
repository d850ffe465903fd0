#pragma once
// Clang's thread-safety attributes: which lock guards which data, and which
// functions must hold it. Other compilers see nothing; clang with
// -Wthread-safety checks every access at compile time.

#if defined(__clang__)
#define VELTRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELTRA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELTRA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELTRA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELTRA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELTRA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VELTRA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VELTRA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VELTRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELTRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELTRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELTRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELTRA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VELTRA_THREAD_ANNOTATION(lock_returned(x))
#define ASSERT_CAPABILITY(x) VELTRA_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS VELTRA_THREAD_ANNOTATION(no_thread_safety_analysis)
