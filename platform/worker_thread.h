// A second thread for work that may run beside the main one: started once, waited for once.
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
