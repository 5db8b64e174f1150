// Threads for work that may run beside the main one, each started once and waited for once, and
// the counting signal by which they hand work to each other.
#pragma once

#include <cstdint>

class WorkerThread {
public:
    WorkerThread() = default;
    // Waits for the work, should it still run.
    ~WorkerThread() { Join(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs work(context) on a new thread; false when no thread could be had (nothing runs then).
    bool Start(void (*work)(void*), void* context);
    // Returns once the work has ended; at once when none was started.
    void Join();

private:
#if defined(_WIN32)
    static unsigned long __stdcall Run(void* self);
#endif
    static constexpr intptr_t kNone = 0;
    intptr_t handle_ = kNone;
    void (*work_)(void*) = nullptr;
    void* context_ = nullptr;
};

// A count that one thread raises and another waits on: a piece ready, a buffer free.
class Semaphore {
public:
    explicit Semaphore(uint32_t initial);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // False when the system gave none; Post and Wait then do nothing.
    bool IsReady() const { return handle_ != kNone; }
    void Post();
    // Takes one from the count, waiting while it is zero.
    void Wait();

private:
    static constexpr intptr_t kNone = 0;
    intptr_t handle_ = kNone;
};
