#pragma once
// How many LLM requests of a request pool may be on the wire at once. It
// starts at the pool's size; an answer 429 ("rate limit") halves it (at least
// one), and a run of successful answers raises it again by one, up to the
// start. Only a 429 to a request sent at the current limit lowers it, so five
// requests refused together halve it once, not five times. Any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace xp {

class AdaptiveLimit {
public:
    // Successful answers in a row that raise the limit by one.
    static constexpr int kRaiseAfter = 5;

    enum class Answer { Success, Throttled, Other };

    // Held while one request is on the wire.
    struct Ticket {
        std::uint64_t epoch = 0;
    };

    explicit AdaptiveLimit(int max);

    int max() const { return max_; }
    int limit() const;
    int in_flight() const;

    // Waits until fewer than limit() requests are on the wire and counts this
    // one. nullopt when `running` is cleared or the program shuts down first.
    std::optional<Ticket> acquire(const std::atomic<bool>* running);
    // The request's answer is in (or it failed without one).
    void release(const Ticket& ticket, Answer answer);

private:
    const int max_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int limit_;
    int in_flight_ = 0;
    int successes_ = 0;
    std::uint64_t epoch_ = 0;   // counts the times the limit was lowered
};

} // namespace xp
