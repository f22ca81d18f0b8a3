#pragma once
// How far a batch has come and how long the rest may take: the chunks each
// file's judgement has answered out of its chunks, the files still to reach
// their judgement (counted at the files' average), and the pace measured
// since the first chunk was asked. Any thread (one lock).

#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace xp {

// Seconds left at the pace so far: elapsed / answered per chunk, times the
// chunks still to ask. nullopt until kMinAnswered chunks are answered.
constexpr int kMinAnsweredForEstimate = 3;
std::optional<double> estimate_seconds_left(double elapsed_s, int answered, double remaining);

// "남은 시간 약 12분"; "약 1분 미만" under a minute; "약 2시간 5분" from an hour.
QString time_left_text(double seconds);

// The time left as the user sees it. Estimates come after each chunk and
// swing with the pace of single chunks (a slow one, then a quick one), so
// the shown time counts down with the clock and leaves that countdown only
// when two estimates in a row lie beyond the noise band on the same side
// (more than a fifth of the shown time, at least kTimeLeftNoiseSeconds,
// above or below it); it then moves half-way to the newer estimate. So it
// may grow when a slow stretch begins, but does not go back and forth from
// one chunk to the next. An estimate of 0 (nothing left) is shown at once.
constexpr double kTimeLeftNoiseSeconds = 20;
constexpr double kTimeLeftNoiseShare = 0.2;

class TimeLeftSmoothing {
public:
    // The time to show after estimate arrived at `now` (seconds on a steady
    // clock); nullopt while there is no estimate yet.
    std::optional<double> update(std::optional<double> estimate, double now);

private:
    std::optional<double> shown_;
    double at_ = 0;
    int side_ = 0;   // where the last estimate lay: -1 below the band, 1 above, 0 inside
};

class BatchMeter {
public:
    // Seconds on a steady clock; tests put in their own.
    using Clock = std::function<double()>;

    explicit BatchMeter(int files, Clock clock = {});

    // A file's judgement has answered `answered` of its `total` chunks.
    void answered(int row, int answered, int total);
    // The file will ask nothing more (done, failed, skipped or stopped).
    void ended(int row);

    // nullopt until enough chunks are answered.
    std::optional<double> seconds_left() const;
    // seconds_left() through the meter's TimeLeftSmoothing: what to show.
    std::optional<double> shown_seconds_left();

private:
    struct File {
        int answered = 0;
        int total = 0;
        bool ended = false;
    };
    std::optional<double> estimate_locked() const;   // with mutex_ held

    const int files_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<int, File> rows_;
    std::optional<double> started_;
    TimeLeftSmoothing shown_;
};

} // namespace xp
