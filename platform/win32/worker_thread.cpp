// Threads on Win32: CreateThread and a wait on its handle; semaphores of a slim lock and a
// condition variable.
#include "platform/worker_thread.h"

#include <windows.h>

namespace {

// Small: the work keeps its buffers on the heap.
constexpr SIZE_T kStackSize = 64 * 1024;

}  // namespace

bool WorkerThread::Start(void (*work)(void*), void* context) {
    if (handle_ != kNone) return false;
    work_ = work;
    context_ = context;
    HANDLE thread = CreateThread(nullptr, kStackSize, &WorkerThread::Run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    handle_ = reinterpret_cast<intptr_t>(thread);
    return true;
}

unsigned long __stdcall WorkerThread::Run(void* self) {
    auto* worker = static_cast<WorkerThread*>(self);
    worker->work_(worker->context_);
    return 0;
}

void WorkerThread::Join() {
    if (handle_ == kNone) return;
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

// A slim lock and a condition variable around the count: waits and wakes stay in the process
// (under Wine, no round trip to its server per piece handed on).
struct SemaphoreState {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
    uint32_t count;
};

Semaphore::Semaphore(uint32_t initial) {
    auto* state = static_cast<SemaphoreState*>(HeapAlloc(GetProcessHeap(), 0, sizeof(SemaphoreState)));
    if (state == nullptr) return;
    InitializeSRWLock(&state->lock);
    InitializeConditionVariable(&state->changed);
    state->count = initial;
    handle_ = reinterpret_cast<intptr_t>(state);
}

Semaphore::~Semaphore() {
    if (handle_ != kNone) HeapFree(GetProcessHeap(), 0, reinterpret_cast<SemaphoreState*>(handle_));
}

void Semaphore::Post() {
    if (handle_ == kNone) return;
    auto* state = reinterpret_cast<SemaphoreState*>(handle_);
    AcquireSRWLockExclusive(&state->lock);
    ++state->count;
    ReleaseSRWLockExclusive(&state->lock);
    WakeConditionVariable(&state->changed);
}

void Semaphore::Wait() {
    if (handle_ == kNone) return;
    auto* state = reinterpret_cast<SemaphoreState*>(handle_);
    AcquireSRWLockExclusive(&state->lock);
    while (state->count == 0) SleepConditionVariableSRW(&state->changed, &state->lock, INFINITE, 0);
    --state->count;
    ReleaseSRWLockExclusive(&state->lock);
}
