/*
 * Runs indexed tasks on a fixed set of threads that take jobs from one queue shared by all groups.
 * A group queues its jobs, a worker runs each outside the lock, and the result goes to that
 * group's own done list, where next() collects it. One mutex guards the queue and every group's
 * counters.
 */
#include "spacing/RequestPool.h"

#include <algorithm>

namespace xp {

struct RequestPool::Group::State {
    Task task;
    std::size_t started = 0;
    std::size_t in_flight = 0;
    std::deque<Completion> done;
};

// A request for 0 threads becomes 1, in the limit as well as the thread count, so queued tasks can
// still run.
RequestPool::RequestPool(std::size_t threads) : limit_(int(std::max<std::size_t>(threads, 1)))
{
    const std::size_t n = std::max<std::size_t>(threads, 1);
    threads_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back(&RequestPool::worker, this);
}

RequestPool::~RequestPool()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // Emptied under the same lock that sets closing_, since a worker leaves only once it finds
        // the queue empty.
        queue_.clear();
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

std::size_t RequestPool::pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void RequestPool::worker()
{
    for (;;) {
        Queued job;
        {
            std::unique_lock lock(mutex_);
            work_cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;   // closing
            job = std::move(queue_.front());
            queue_.pop_front();
            ++job.group->started;
            ++job.group->in_flight;
        }
        Completion c;
        c.index = job.index;
        try {
            c.reply = job.group->task(job.index);
        } catch (...) {
            c.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            // Both updates share one lock, so when wait() sees in_flight at 0, every completion is
            // already in done.
            --job.group->in_flight;
            job.group->done.push_back(std::move(c));
        }
        // All groups wait on this one condition variable, so waking a single thread could pick the
        // wrong group's owner.
        done_cv_.notify_all();
    }
}

RequestPool::Group::Group(RequestPool& pool, std::size_t count, Task task)
    : pool_(pool), state_(std::make_shared<State>())
{
    state_->task = std::move(task);
    {
        std::lock_guard lock(pool_.mutex_);
        for (std::size_t i = 0; i < count; ++i) pool_.queue_.push_back({state_, i});
    }
    pool_.work_cv_.notify_all();
}

RequestPool::Group::~Group() { wait(); }

RequestPool::Completion RequestPool::Group::next()
{
    std::unique_lock lock(pool_.mutex_);
    pool_.done_cv_.wait(lock, [this] { return !state_->done.empty(); });
    Completion c = std::move(state_->done.front());
    state_->done.pop_front();
    return c;
}

void RequestPool::Group::cancel_pending()
{
    std::lock_guard lock(pool_.mutex_);
    auto& q = pool_.queue_;
    // Cancelled jobs yield no completion: with 10 queued and 3 started, next() can return 3 times,
    // and a fourth call would block forever.
    q.erase(std::remove_if(q.begin(), q.end(), [this](const Queued& j) { return j.group == state_; }), q.end());
}

void RequestPool::Group::wait()
{
    // Must finish before the lock below, because it takes the same non-recursive mutex.
    cancel_pending();
    std::unique_lock lock(pool_.mutex_);
    pool_.done_cv_.wait(lock, [this] { return state_->in_flight == 0; });
}

std::size_t RequestPool::Group::started() const
{
    std::lock_guard lock(pool_.mutex_);
    return state_->started;
}

} // namespace xp
