#pragma once
// A fixed pool of worker threads for LLM requests. Requests come in groups
// (one group per judgement run); several runs may share one pool, so that
// the requests of several files of a batch keep the same connections busy.
// Tasks start in the order they were handed in, group after group, at most
// `threads` at once; each group reports its own tasks' endings through
// next(), in the order of completion. A group's tasks that have not begun
// can be cancelled; tasks in flight always run to their end. The pool's
// AdaptiveLimit, handed to the LLM client by the tasks, decides how many of
// the running tasks may have a request on the wire at once.

#include "spacing/AdaptiveLimit.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace xp {

class RequestPool {
public:
    using Json = nlohmann::ordered_json;
    using Task = std::function<Json(std::size_t index)>;

    struct Completion {
        std::size_t index = 0;
        Json reply;
        std::exception_ptr error;   // set when the task threw
    };

    // Starts the threads at once.
    explicit RequestPool(std::size_t threads);
    // Cancels every task not begun and waits for the tasks in flight.
    ~RequestPool();
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    std::size_t threads() const { return threads_.size(); }
    // Starts at threads(); lowered after a 429, raised after successes.
    AdaptiveLimit& limit() { return limit_; }
    // Tasks handed in and not begun, over all groups.
    std::size_t pending() const;

    // The tasks of one run: task(i) for i = 0 .. count-1, queued behind every
    // task already handed in. Only the owner (the run's own thread) calls
    // next(), cancel_pending() and wait(); the pool must outlive the group.
    class Group {
    public:
        Group(RequestPool& pool, std::size_t count, Task task);
        // Cancels what has not begun and waits for the tasks in flight.
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

        // Blocks until the group's next task ends (successful or not). Call
        // it at most as many times as tasks were started.
        Completion next();
        // The group's tasks that have not begun never start.
        void cancel_pending();
        // cancel_pending(), then waits until none of the group's tasks runs.
        void wait();
        // Number of the group's tasks begun so far.
        std::size_t started() const;

    private:
        friend class RequestPool;
        struct State;
        RequestPool& pool_;
        std::shared_ptr<State> state_;
    };

private:
    struct Queued {
        std::shared_ptr<Group::State> group;
        std::size_t index;
    };
    void worker();

    mutable std::mutex mutex_;
    std::condition_variable work_cv_;   // a task was queued, or the pool closes
    std::condition_variable done_cv_;   // a task ended
    std::deque<Queued> queue_;
    bool closing_ = false;
    AdaptiveLimit limit_;
    std::vector<std::thread> threads_;
};

} // namespace xp
