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

private:
    struct File {
        int answered = 0;
        int total = 0;
        bool ended = false;
    };
    const int files_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<int, File> rows_;
    std::optional<double> started_;
};

} // namespace xp
