#include "spacing/RequestPool.h"

#include <algorithm>

namespace xp {

RequestPool::RequestPool(std::size_t count, Task task, std::size_t threads)
    : count_(count), task_(std::move(task))
{
    const std::size_t n = std::min(count, std::max<std::size_t>(threads, 1));
    threads_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back(&RequestPool::worker, this);
}

RequestPool::~RequestPool() { wait(); }

void RequestPool::worker()
{
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || next_index_ >= count_) return;
            index = next_index_++;
        }
        Completion c;
        c.index = index;
        try {
            c.reply = task_(index);
        } catch (...) {
            c.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            done_.push_back(std::move(c));
        }
        done_cv_.notify_all();
    }
}

RequestPool::Completion RequestPool::next()
{
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return !done_.empty(); });
    Completion c = std::move(done_.front());
    done_.pop_front();
    return c;
}

void RequestPool::cancel_pending()
{
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

void RequestPool::wait()
{
    cancel_pending();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

std::size_t RequestPool::started() const
{
    std::lock_guard lock(mutex_);
    return next_index_;
}

} // namespace xp
