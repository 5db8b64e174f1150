// Threads on Win32: CreateThread and a wait on its handle; semaphores.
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

Semaphore::Semaphore(uint32_t initial) {
    handle_ = reinterpret_cast<intptr_t>(CreateSemaphoreW(nullptr, static_cast<LONG>(initial), 0x7FFFFFFF, nullptr));
}

Semaphore::~Semaphore() {
    if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void Semaphore::Post() {
    if (handle_ != kNone) ReleaseSemaphore(reinterpret_cast<HANDLE>(handle_), 1, nullptr);
}

void Semaphore::Wait() {
    if (handle_ != kNone) WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
}
