/*
 * Runs one body at a time on a thread that can be started again after it ends. The mutex orders
 * start() and stop() around the join, while the atomics let the other queries answer without it.
 * The body's wrapper catches what the body throws and then raises the finished flag.
 */
#include "foundation/worker_thread.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/logging.h"

namespace kvn {

WorkerThread::~WorkerThread() { stop(); }

void WorkerThread::start(Body body) {
    // Tested before locking, because a stop() in another thread may hold the mutex while it waits
    // for this very thread.
    if (is_current_thread()) {
        throw std::logic_error("a worker cannot restart itself");
    }
    std::scoped_lock lock(thread_mutex_);
    if (thread_.joinable()) {
        if (!finished_.load() && !signal_.stop_requested()) {
            throw std::logic_error("worker already running");
        }
        thread_.join();
    }
    // Cleared only after the join, or the old body could miss its stop request.
    signal_.reset();
    finished_.store(false);
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            // Known before the body runs, which may ask at once.
            id_.store(std::this_thread::get_id());
            try {
                body(signal_);
            } catch (const std::exception& e) {
                try {
                    Logging::error(std::string("Worker thread ended by an exception: ") + e.what());
                } catch (...) {
                }
            } catch (...) {
                try {
                    Logging::error("Worker thread ended by an unknown exception");
                } catch (...) {
                }
            }
            finished_.store(true);
        });
    } catch (...) {
        finished_.store(true);
        throw;
    }
    id_.store(thread_.get_id());
}

void WorkerThread::stop() {
    // Requested before locking, so the body is told to end even while another caller holds the
    // mutex.
    signal_.request_stop();
    if (is_current_thread()) {
        refuse_self_join();
    }
    std::scoped_lock lock(thread_mutex_);
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        refuse_self_join();
    }
    thread_.join();
    // The system may reuse a thread id, so a joined worker must not keep its old one.
    id_.store(std::thread::id());
}

bool WorkerThread::is_current_thread() const { return id_.load() == std::this_thread::get_id(); }

void WorkerThread::refuse_self_join() {
    try {
        Logging::error("A worker thread was asked to join itself");
    } catch (...) {
    }
    std::terminate();
}

}  // namespace kvn
