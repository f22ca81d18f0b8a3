#pragma once
// A fixed pool of worker threads for the requests of one parallel judgement
// run. Tasks start in index order, at most `threads` at once; each ending is
// reported through next() in the order of completion. Tasks that have not
// begun can be cancelled; tasks in flight always run to their end. The owner
// (the run's own thread) is the only caller of next(), cancel_pending() and
// wait().

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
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

    // Starts the threads at once; task(i) runs for i = 0 .. count-1.
    RequestPool(std::size_t count, Task task, std::size_t threads = 5);
    // Cancels what has not begun and waits for the tasks in flight.
    ~RequestPool();
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    // Blocks until the next task ends (successful or not). Call it at most as
    // many times as tasks were started.
    Completion next();
    // Tasks that have not begun never start.
    void cancel_pending();
    // cancel_pending(), then waits until every thread has ended.
    void wait();

    // Number of tasks begun so far.
    std::size_t started() const;

private:
    void worker();

    const std::size_t count_;
    Task task_;
    mutable std::mutex mutex_;
    std::condition_variable done_cv_;
    std::size_t next_index_ = 0;
    bool cancelled_ = false;
    std::deque<Completion> done_;
    std::vector<std::thread> threads_;
};

} // namespace xp
