// SPDX-License-Identifier: MIT
// Clang's thread-safety analysis (-Wthread-safety): which lock guards which data, and which
// functions must be called with a lock held, checked at compile time. The macros are empty for
// compilers without the attributes. The standard library's mutexes and locks carry none, so the
// library's own locks are the thin wrappers below.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define KR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KR_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define KR_CAPABILITY(name) KR_THREAD_ANNOTATION(capability(name))
// An object that holds a lock from its construction until it is destroyed.
#define KR_SCOPED_CAPABILITY KR_THREAD_ANNOTATION(scoped_lockable)
// Data read and written only with the lock held; PT_: the data a pointer points to.
#define KR_GUARDED_BY(lock) KR_THREAD_ANNOTATION(guarded_by(lock))
#define KR_PT_GUARDED_BY(lock) KR_THREAD_ANNOTATION(pt_guarded_by(lock))
// The caller holds these locks.
#define KR_REQUIRES(...) KR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller does not hold these locks (the function takes them).
#define KR_EXCLUDES(...) KR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes, or lets go of, these locks (none named: the object itself).
#define KR_ACQUIRE(...) KR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KR_RELEASE(...) KR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KR_TRY_ACQUIRE(...) KR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns a reference to this lock.
#define KR_RETURN_CAPABILITY(lock) KR_THREAD_ANNOTATION(lock_returned(lock))
// The function's body is not checked; each use says why.
#define KR_NO_THREAD_SAFETY_ANALYSIS KR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kr {

class KR_CAPABILITY("mutex") Mutex {
  public:
    void lock() KR_ACQUIRE() { m_.lock(); }
    void unlock() KR_RELEASE() { m_.unlock(); }
    bool try_lock() KR_TRY_ACQUIRE(true) { return m_.try_lock(); }

  private:
    std::mutex m_;
};

// Taken again by the thread that holds it, it only counts. The analysis does not model that: to
// it a second acquisition is a mistake, so code is written to take it once.
// A plain mutex with its owner and depth beside it: taking it again on the owning thread only
// counts, and a first take costs what a plain mutex costs (std::recursive_mutex goes through the
// C library's slower path for recursive mutexes on every call, a good part of a short NDEF
// export). Only the owner ever finds its own id in owner_, which it sets after taking m_ and
// clears before releasing it, so a relaxed read tells a thread whether it holds the lock; depth_
// is touched by the owner alone.
class KR_CAPABILITY("mutex") RecursiveMutex {
  public:
    void lock() KR_ACQUIRE() {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) != self) {
            m_.lock();
            owner_.store(self, std::memory_order_relaxed);
        }
        ++depth_;
    }
    void unlock() KR_RELEASE() {
        if (--depth_ > 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        m_.unlock();
    }
    bool try_lock() KR_TRY_ACQUIRE(true) {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) != self) {
            if (!m_.try_lock()) return false;
            owner_.store(self, std::memory_order_relaxed);
        }
        ++depth_;
        return true;
    }

  private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

// Holds one lock for its scope, as std::lock_guard does.
template <class M>
class KR_SCOPED_CAPABILITY ScopedLock {
  public:
    explicit ScopedLock(M& m) KR_ACQUIRE(m) : m_(m) { m_.lock(); }
    ~ScopedLock() KR_RELEASE() { m_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    M& m_;
};
using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;

// Holds two distinct locks for its scope, taken without deadlock whatever order other threads
// take them in, as std::scoped_lock of two does.
class KR_SCOPED_CAPABILITY MutexPairLock {
  public:
    MutexPairLock(Mutex& a, Mutex& b) KR_ACQUIRE(a, b) : a_(a), b_(b) { std::lock(a_, b_); }
    ~MutexPairLock() KR_RELEASE() {
        b_.unlock();
        a_.unlock();
    }
    MutexPairLock(const MutexPairLock&) = delete;
    MutexPairLock& operator=(const MutexPairLock&) = delete;

  private:
    Mutex& a_;
    Mutex& b_;
};

}  // namespace kr
