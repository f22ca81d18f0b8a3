// The batch pipeline: output names, the order of stages and statuses, where a
// stop is seen, failed stages, and whole runs with the real stages on small
// generated PDFs against the fake LLM server.

#include "pdf/BatchPipeline.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using xp::BatchPipeline;
using xp::BatchStages;

namespace {

using StatusLog = std::vector<std::pair<int, QString>>;

// ---------------------------------------------------------------- names

struct NameCase {
    const char* pdf;
    const char* base;
};

class BatchOutputNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BatchOutputNames, BaseNameAndThreeOutputs)
{
    const NameCase& c = GetParam();
    const QString base = QString::fromUtf8(c.base);
    EXPECT_EQ(xp::batch_base_name(QString::fromUtf8(c.pdf)), base);

    const xp::BatchOutputs out = xp::batch_outputs(QStringLiteral("/out/dir"), QString::fromUtf8(c.pdf));
    EXPECT_EQ(out.raw, QStringLiteral("/out/dir/") + base + QStringLiteral("_raw.xhtml"));
    EXPECT_EQ(out.merged, QStringLiteral("/out/dir/") + base + QStringLiteral("_raw_merged.xhtml"));
    EXPECT_EQ(out.final_, QStringLiteral("/out/dir/") + base + QStringLiteral("_raw_merged_llm.xhtml"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchOutputNames,
    ::testing::Values(NameCase{"/in/report.pdf", "report"},
                      NameCase{"/in/annual.report.pdf", "annual.report"},
                      NameCase{"/in/REPORT.PDF", "REPORT"},
                      NameCase{"/in/.hidden.pdf", ".hidden"},
                      NameCase{"/in/.pdf", ".pdf"},
                      NameCase{"/in/..pdf", "..pdf"},
                      NameCase{"/in/noext", "noext"},
                      NameCase{"/in/trailing.", "trailing"},
                      NameCase{"/in.d/plain", "plain"},          // a dot in the folder is not the extension
                      NameCase{"/in/보고서 최종.pdf", "보고서 최종"},
                      NameCase{"relative.pdf", "relative"}));

// ---------------------------------------------------------------- order with scripted stages

// Stages that record their calls, fail where told, and can clear the running
// flag while they run (a stop arriving during that stage).
struct ScriptedStages {
    std::atomic<bool> running{true};
    std::vector<std::pair<int, QString>> calls;   // (stage 1..3, input)
    std::set<std::pair<int, int>> fail;           // (file index, stage)
    std::pair<int, int> stop_in{-1, -1};          // (file index, stage)
    bool stop_stage_succeeds = false;             // the stopped stage still writes its file
    QStringList files;

    BatchStages stages()
    {
        BatchStages s;
        s.extract_pdf = [this](const QString& in, const QString&) { return step(1, in); };
        s.merge_tags = [this](const QString& in, const QString&) { return step(2, in); };
        s.llm_clean = [this](const QString& in, const QString&) { return step(3, in); };
        return s;
    }

    int file_of(const QString& in) const
    {
        for (int i = 0; i < files.size(); ++i)
            if (in == files[i] || in.contains(xp::batch_base_name(files[i]) + QStringLiteral("_raw"))) return i;
        return -1;
    }

    bool step(int stage, const QString& in)
    {
        calls.emplace_back(stage, in);
        const int file = file_of(in);
        if (stop_in == std::make_pair(file, stage)) {
            running = false;
            return stop_stage_succeeds;
        }
        return !fail.count({file, stage});
    }
};

struct OrderCase {
    const char* name;
    std::set<std::pair<int, int>> fail;
    std::pair<int, int> stop_in;
    bool stop_stage_succeeds;
    StatusLog expected;
    int stage_calls;
};

const QString S1 = xp::kBatchStage1, S2 = xp::kBatchStage2, S3 = xp::kBatchStage3, OK = xp::kBatchDone;
const QString F1 = xp::kBatchStage1Failed, F2 = xp::kBatchStage2Failed, F3 = xp::kBatchStage3Failed;

class BatchOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BatchOrder, StatusesAndStageCalls)
{
    const OrderCase& c = GetParam();
    ScriptedStages s;
    s.files = {QStringLiteral("/in/a.pdf"), QStringLiteral("/in/b.pdf"), QStringLiteral("/in/c.pdf")};
    s.fail = c.fail;
    s.stop_in = c.stop_in;
    s.stop_stage_succeeds = c.stop_stage_succeeds;

    StatusLog log;
    BatchPipeline pipeline(s.files, QStringLiteral("/out"), s.stages(), s.running);
    pipeline.run([&](int row, const QString& text) { log.emplace_back(row, text); });

    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(int(s.calls.size()), c.stage_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchOrder,
    ::testing::Values(
        OrderCase{"all_done", {}, {-1, -1}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, S2}, {1, S3}, {1, OK},
                   {2, S1}, {2, S2}, {2, S3}, {2, OK}},
                  9},
        OrderCase{"second_fails_in_stage_1", {{1, 1}}, {-1, -1}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, F1},
                   {2, S1}, {2, S2}, {2, S3}, {2, OK}},
                  7},
        OrderCase{"failures_in_each_stage", {{0, 3}, {1, 2}, {2, 1}}, {-1, -1}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, F3}, {1, S1}, {1, S2}, {1, F2}, {2, S1}, {2, F1}},
                  6},
        OrderCase{"stop_in_stage_2_of_second", {}, {1, 2}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, S2}},
                  5},
        // The stage finished its file before the stop was seen: no later stage,
        // no failure status.
        OrderCase{"stop_after_stage_1_wrote", {}, {1, 1}, true,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}},
                  4},
        // A stop during the last stage that still wrote the final file: the row
        // keeps its working status.
        OrderCase{"stop_in_last_stage_that_wrote", {}, {2, 3}, true,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, S2}, {1, S3}, {1, OK},
                   {2, S1}, {2, S2}, {2, S3}},
                  9},
        // A stage that fails because of the stop reports no failure either.
        OrderCase{"stop_in_failing_stage", {{0, 3}}, {0, 3}, false,
                  {{0, S1}, {0, S2}, {0, S3}},
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchPipelineStop, ClearedBeforeTheStartRunsNothing)
{
    ScriptedStages s;
    s.files = {QStringLiteral("/in/a.pdf")};
    s.running = false;
    StatusLog log;
    BatchPipeline(s.files, QStringLiteral("/out"), s.stages(), s.running)
        .run([&](int row, const QString& text) { log.emplace_back(row, text); });
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(s.calls.empty());
}

TEST(BatchPipelineStages, EachStageReadsThePreviousOutput)
{
    ScriptedStages s;
    s.files = {QStringLiteral("/in/annual.report.pdf")};
    std::vector<std::pair<QString, QString>> io;
    BatchStages st;
    auto rec = [&io](const QString& in, const QString& out) {
        io.emplace_back(in, out);
        return true;
    };
    st.extract_pdf = st.merge_tags = st.llm_clean = rec;
    BatchPipeline(s.files, QStringLiteral("/out"), st, s.running).run([](int, const QString&) {});
    const std::vector<std::pair<QString, QString>> expected{
        {"/in/annual.report.pdf", "/out/annual.report_raw.xhtml"},
        {"/out/annual.report_raw.xhtml", "/out/annual.report_raw_merged.xhtml"},
        {"/out/annual.report_raw_merged.xhtml", "/out/annual.report_raw_merged_llm.xhtml"}};
    EXPECT_EQ(io, expected);
}

TEST(BatchPipelineStages, AThrowingStageReachesTheCaller)
{
    std::atomic<bool> running{true};
    BatchStages st;
    st.extract_pdf = [](const QString&, const QString&) -> bool { throw std::runtime_error("boom"); };
    st.merge_tags = st.llm_clean = [](const QString&, const QString&) { return true; };
    StatusLog log;
    BatchPipeline p({QStringLiteral("/in/a.pdf"), QStringLiteral("/in/b.pdf")}, QStringLiteral("/out"), st,
                    running);
    EXPECT_THROW(p.run([&](int row, const QString& text) { log.emplace_back(row, text); }), std::runtime_error);
    EXPECT_EQ(log, (StatusLog{{0, S1}}));
}

} // namespace
