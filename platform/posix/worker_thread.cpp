// Threads on POSIX: pthread_create and pthread_join; semaphores.
#include "platform/worker_thread.h"

#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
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

Semaphore::Semaphore(uint32_t initial) {
    auto* semaphore = static_cast<sem_t*>(std::malloc(sizeof(sem_t)));
    if (semaphore == nullptr) return;
    if (sem_init(semaphore, 0, initial) != 0) {
        std::free(semaphore);
        return;
    }
    handle_ = reinterpret_cast<intptr_t>(semaphore);
}

Semaphore::~Semaphore() {
    if (handle_ == kNone) return;
    sem_destroy(reinterpret_cast<sem_t*>(handle_));
    std::free(reinterpret_cast<sem_t*>(handle_));
}

void Semaphore::Post() {
    if (handle_ != kNone) sem_post(reinterpret_cast<sem_t*>(handle_));
}

void Semaphore::Wait() {
    if (handle_ == kNone) return;
    while (sem_wait(reinterpret_cast<sem_t*>(handle_)) != 0 && errno == EINTR) {
    }
}
