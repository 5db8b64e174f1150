// The worker thread on POSIX: pthread_create and pthread_join.
#include "platform/worker_thread.h"

#include <pthread.h>

#include <cstdlib>

bool WorkerThread::Start(void (*work)(void*), void* context) {
    if (handle_ != kNone) return false;
    work_ = work;
    context_ = context;
    auto* thread = static_cast<pthread_t*>(std::malloc(sizeof(pthread_t)));
    if (thread == nullptr) return false;
    auto run = [](void* self) -> void* {
        auto* worker = static_cast<WorkerThread*>(self);
        worker->work_(worker->context_);
        return nullptr;
    };
    if (pthread_create(thread, nullptr, run, this) != 0) {
        std::free(thread);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(thread);
    return true;
}

void WorkerThread::Join() {
    if (handle_ == kNone) return;
    auto* thread = reinterpret_cast<pthread_t*>(handle_);
    pthread_join(*thread, nullptr);
    std::free(thread);
    handle_ = kNone;
}
