/*
 * Gates concurrent requests: acquire() blocks for a slot and hands out a ticket, and release()
 * gives the slot back and adjusts the limit by the answer. Each ticket must be released exactly
 * once, or the count of running requests goes wrong. One mutex guards the counters and the epoch.
 */
#include "spacing/AdaptiveLimit.h"

#include "core/Log.h"
#include "spacing/HttpTransfer.h"

#include <algorithm>
#include <chrono>

namespace xp {

AdaptiveLimit::AdaptiveLimit(int max) : max_(std::max(max, 1)), limit_(max_) {}

int AdaptiveLimit::limit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

int AdaptiveLimit::in_flight() const
{
    std::lock_guard lock(mutex_);
    return in_flight_;
}

std::optional<AdaptiveLimit::Ticket> AdaptiveLimit::acquire(const std::atomic<bool>* running)
{
    std::unique_lock lock(mutex_);
    // The flags are plain atomics without a notification: look at them often.
    while (in_flight_ >= limit_) {
        if ((running && !running->load()) || http_is_shutdown()) return std::nullopt;
        freed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if ((running && !running->load()) || http_is_shutdown()) return std::nullopt;
    ++in_flight_;
    return Ticket{epoch_};
}

void AdaptiveLimit::release(const Ticket& ticket, Answer answer)
{
    int from = 0, to = 0;
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
        if (answer == Answer::Throttled) {
            successes_ = 0;
            // With limit 8 and epoch 0, the first 429 gives limit 4 and epoch 1; later 429s on
            // epoch 0 tickets only reset the success run.
            if (ticket.epoch == epoch_ && limit_ > 1) {
                from = limit_;
                // in_flight_ may now exceed the limit; acquire() then admits nobody until enough
                // requests finish.
                limit_ = std::max(1, limit_ / 2);
                to = limit_;
                ++epoch_;
            }
        } else if (answer == Answer::Success) {
            if (++successes_ >= kRaiseAfter && limit_ < max_) {
                from = limit_;
                to = ++limit_;
                successes_ = 0;
            }
        }
    }
    freed_.notify_all();
    // Both are still 0 when the limit did not change, so nothing is logged.
    if (to < from)
        log::warning(QStringLiteral("LLM 동시 요청 수 %1 → %2 (HTTP 429)").arg(from).arg(to));
    else if (to > from)
        log::info(QStringLiteral("LLM 동시 요청 수 %1 → %2").arg(from).arg(to));
}

} // namespace xp
