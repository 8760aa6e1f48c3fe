#pragma once
// Reference-counted opening with a deferred close, shared by CD-ROM devices and volumes: the first
// Acquire opens, the Release of the last reference closes, and an operation hands its reference
// back as a release that a timer manager performs some time later (at most one is pending; it
// stands for exactly one reference). The manager's (recursive) mutex serialises every change of
// the count and every open and close; the timer callback runs on its worker thread.

#include <cstdint>

#include "model/TesselUtil.h"

// Holds a timer manager's mutex for a scope (nothing when there is no manager).
class TsManagerLock {
public:
    explicit TsManagerLock(CTsUtilTimerManager* manager) : mutex_(manager ? manager->GetMutex() : nullptr) {
        if (mutex_) mutex_->Lock();
    }
    ~TsManagerLock() {
        if (mutex_) mutex_->Unlock();
    }
    TsManagerLock(const TsManagerLock&) = delete;
    TsManagerLock& operator=(const TsManagerLock&) = delete;

private:
    VTsUtilMutex* mutex_;
};

class TsOpenCounter {
public:
    // manager: the slot holding the process-wide manager (it may still be empty). fired is called
    // on the worker thread, with the mutex held, when the deferred release is due.
    TsOpenCounter(CTsUtilTimerManager* const* manager, void (*fired)(void*), void* owner) : manager_(manager) {
        timer_.callback = fired;
        timer_.userData = owner;
    }
    ~TsOpenCounter() { CancelPending(); }
    TsOpenCounter(const TsOpenCounter&) = delete;
    TsOpenCounter& operator=(const TsOpenCounter&) = delete;

    template <class OpenFn>
    int32_t Acquire(OpenFn open) {
        TsManagerLock lock(*manager_);
        if (count_ == 0) {
            if (const int32_t s = open(); s != 0) return TsUtilStatus(s);
        }
        ++count_;
        return 0;
    }

    template <class CloseFn>
    int32_t Release(CloseFn close) {
        TsManagerLock lock(*manager_);
        if (count_ <= 0) return 0;
        if (count_ == 1) {
            if (const int32_t s = close(); s != 0) return TsUtilStatus(s);  // still counted open
        }
        --count_;
        return 0;
    }

    // Replaces one reference of the caller by a release delayMs from now. Without a manager the
    // reference is released at once.
    template <class CloseFn>
    int32_t ScheduleRelease(uint32_t delayMs, CloseFn close) {
        CTsUtilTimerManager* manager = *manager_;
        if (!manager) return Release(close);
        TsManagerLock lock(manager);
        bool pending = false;
        manager->RemoveTimer(&timer_, &pending);
        // The pending release stood for one reference; the caller's own takes its place.
        if (pending && count_ > 0) --count_;
        if (const int32_t s = manager->AddTimer(&timer_); s != 0) return TsUtilStatus(s);
        const int32_t s = manager->Rearm(&timer_, delayMs);
        return s == 0 ? 0 : TsUtilStatus(s);
    }

    // Cancels a pending release and closes at once when open.
    template <class CloseFn>
    void Shutdown(CloseFn close) {
        TsManagerLock lock(*manager_);
        CancelPending();
        if (count_ != 0) {
            count_ = 0;
            close();
        }
    }

    bool IsOpen() const { return Count() > 0; }
    int Count() const {
        TsManagerLock lock(*manager_);
        return count_;
    }

private:
    void CancelPending() {
        if (CTsUtilTimerManager* manager = *manager_) {
            bool found = false;
            manager->RemoveTimer(&timer_, &found);
        }
    }

    CTsUtilTimerManager* const* manager_;
    TsUtilTimer timer_;
    int count_ = 0;
};
