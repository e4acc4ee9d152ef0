#pragma once
// Thread-safety annotations: what a mutex guards and which functions need
// it held, checked at compile time by clang (-Wthread-safety, an error in
// every clang build). Other compilers see nothing. Use them with the
// mutex and locks of base/mutex.h: std::mutex carries no annotation.
//
//   Mutex mu_;
//   int count_ ORVIK_GUARDED_BY(mu_);           // read and written with mu_ held
//   std::unique_ptr<T> p_ ORVIK_PT_GUARDED_BY(mu_);  // what p_ points to
//   void add() ORVIK_REQUIRES(mu_);             // called with mu_ held
//   void flush() ORVIK_EXCLUDES(mu_);           // takes mu_ itself

#if defined(__clang__)
#define ORVIK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVIK_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are a capability (a mutex), or hold one for
// their lifetime (a scoped lock).
#define ORVIK_CAPABILITY(name) ORVIK_THREAD_ANNOTATION(capability(name))
#define ORVIK_SCOPED_CAPABILITY ORVIK_THREAD_ANNOTATION(scoped_lockable)

// On a member or a global: read and written only with the mutex held (for
// PT_, the data it points to).
#define ORVIK_GUARDED_BY(x) ORVIK_THREAD_ANNOTATION(guarded_by(x))
#define ORVIK_PT_GUARDED_BY(x) ORVIK_THREAD_ANNOTATION(pt_guarded_by(x))

// On a mutex: the order in which two are taken when both are.
#define ORVIK_ACQUIRED_BEFORE(...) ORVIK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ORVIK_ACQUIRED_AFTER(...) ORVIK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: called with the mutexes held, or not held (it takes them).
#define ORVIK_REQUIRES(...) ORVIK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORVIK_EXCLUDES(...) ORVIK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes the mutexes and returns holding them, or gives
// back ones held on entry (no argument: the object itself); TRY_ when it
// took them only if it returns `success`.
#define ORVIK_ACQUIRE(...) ORVIK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORVIK_RELEASE(...) ORVIK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORVIK_TRY_ACQUIRE(...) ORVIK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// On a function: the caller holds the mutex (checked at run time, if at all,
// by the function; the analysis takes it as held from there on).
#define ORVIK_ASSERT_CAPABILITY(x) ORVIK_THREAD_ANNOTATION(assert_capability(x))

// On a function: returns the mutex named.
#define ORVIK_RETURN_CAPABILITY(x) ORVIK_THREAD_ANNOTATION(lock_returned(x))

// On a function: its body is not checked. Only for what the analysis cannot
// follow (a lock taken in one callback and given back in another), with a
// comment that says why.
#define ORVIK_NO_THREAD_SAFETY_ANALYSIS ORVIK_THREAD_ANNOTATION(no_thread_safety_analysis)
