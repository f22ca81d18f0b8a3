/*
 * Estimates the time a batch still needs from the chunks answered so far and steadies that number
 * for display. Workers report through answered() and ended(); estimate_locked turns the rows into
 * remaining chunks and a pace, and TimeLeftSmoothing decides how far the shown time follows. One
 * mutex guards the rows, the start time and the smoothing state.
 */
#include "batch/BatchMeter.h"

#include <chrono>
#include <algorithm>
#include <cmath>

namespace xp {

std::optional<double> estimate_seconds_left(double elapsed_s, int answered, double remaining)
{
    if (answered < kMinAnsweredForEstimate || elapsed_s <= 0) return std::nullopt;
    return std::max(0.0, remaining) * elapsed_s / double(answered);
}

QString time_left_text(double seconds)
{
    if (seconds < 60) return QStringLiteral("남은 시간 약 1분 미만");
    // Rounds up: 61 seconds give 2 minutes, and 3541 give 60, shown as one hour.
    const long long minutes = (long long)std::ceil(seconds / 60.0);
    if (minutes < 60) return QStringLiteral("남은 시간 약 %1분").arg(minutes);
    const long long h = minutes / 60, m = minutes % 60;
    return m == 0 ? QStringLiteral("남은 시간 약 %1시간").arg(h) : QStringLiteral("남은 시간 약 %1시간 %2분").arg(h).arg(m);
}

std::optional<double> TimeLeftSmoothing::update(std::optional<double> estimate, double now)
{
    // at_ stays as it was, so the next countdown also covers this gap.
    if (!estimate) return shown_;
    if (!shown_ || *estimate <= 0) {
        shown_ = std::max(0.0, *estimate);
        at_ = now;
        side_ = 0;
        return shown_;
    }
    const double counted_down = std::max(0.0, *shown_ - (now - at_));
    const double band = std::max(kTimeLeftNoiseSeconds, kTimeLeftNoiseShare * counted_down);
    const double diff = *estimate - counted_down;
    const int side = diff > band ? 1 : diff < -band ? -1 : 0;
    // Shown 100 at second 0, estimate 130 at second 10: counted down to 90, band 20, difference
    // 40, but only the first on that side, so 90 is shown. Estimate 120 at second 20: 80 counted
    // down, again 40 above, so 100 is shown.
    shown_ = side != 0 && side == side_ ? counted_down + diff / 2 : counted_down;
    side_ = side;
    at_ = now;
    return shown_;
}

BatchMeter::BatchMeter(int files, Clock clock) : files_(files), clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
}

void BatchMeter::answered(int row, int answered, int total)
{
    std::lock_guard lock(mutex_);
    // The first report starts the clock, so time spent before any judgement does not slow the
    // measured pace.
    if (!started_) started_ = clock_();
    File& f = rows_[row];
    f.answered = answered;
    f.total = total;
}

void BatchMeter::ended(int row)
{
    std::lock_guard lock(mutex_);
    rows_[row].ended = true;
}

std::optional<double> BatchMeter::seconds_left() const
{
    std::lock_guard lock(mutex_);
    return estimate_locked();
}

std::optional<double> BatchMeter::estimate_locked() const
{
    if (!started_) return std::nullopt;
    int answered = 0, planned = 0, planned_chunks = 0, settled = 0;
    double remaining = 0;
    for (const auto& [row, f] : rows_) {
        answered += f.answered;
        // Files that ended without chunks, such as skipped ones, stay out of the average.
        if (f.total > 0 || f.answered > 0) {
            ++planned;
            planned_chunks += f.total;
        }
        if (f.ended) {
            ++settled;
            continue;
        }
        remaining += std::max(0, f.total - f.answered);
    }
    // Files that have not reached their judgement yet: as many chunks as the
    // files judged so far had on average.
    int waiting = files_ - settled;
    for (const auto& [row, f] : rows_)
        if (!f.ended && (f.total > 0 || f.answered > 0)) --waiting;
    // Of 10 files, two ended with 30 and 10 chunks and one stands at 5 of 20: 15 remain there,
    // plus 7 waiting files at 60 / 3 chunks, 155 in all.
    if (waiting > 0 && planned > 0) remaining += double(waiting) * double(planned_chunks) / double(planned);
    return estimate_seconds_left(clock_() - *started_, answered, remaining);
}

std::optional<double> BatchMeter::shown_seconds_left()
{
    std::lock_guard lock(mutex_);
    // Each call counts as a new estimate for the smoothing, unlike seconds_left(), which changes
    // nothing.
    return shown_.update(estimate_locked(), clock_());
}

} // namespace xp
