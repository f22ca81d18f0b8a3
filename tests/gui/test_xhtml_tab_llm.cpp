// The XHTML tab's "2. LLM 정리" against the loopback fake LLM server:
// progress dialog, result loading, cancel, failure and closing mid-run.
#include "FakeLlmServer.h"
#include "TestUtil.h"
#include "gui/XhtmlTabFixture.h"
#include "spacing/LlmClient.h"
#include "spacing/Markers.h"
#include "spacing/LlmWordCleanThread.h"
#include "tabs/xhtml/LlmCleanRun.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QElapsedTimer>
#include <QSignalSpy>

using xp::test::FakeLlmServer;
using xp::test::XhtmlTabFixture;

namespace {

// n before-markers, each its own question.
QString questions(int n)
{
    // The index i appears in the context words and in both halves of the question, so a test can
    // trace one question through the run: the server's rule picks out "a0", and table row 0 shows
    // "a0b0".
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("<p><em class=\"llm_gramma_before\" data-prev=\"p%1\" "
                                "data-next=\"n%1\">a%1 b%1</em></p>")
                     .arg(i);
    // No newline follows the last line. Tests compare this string with whole files and with the
    // editor text, so a change here must suit both.
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class LlmRunTest : public XhtmlTabFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the lines below already use its config and tab.
        XhtmlTabFixture::SetUp();
        xp::LlmClient::init(*config);
        config->set_value("api_url", server.url("/api/generate").toStdString());
        config->set_value("model_name", "test-model");
        // Index 1 is the second action in the list, the LLM one, so both btn_run and run_action()
        // start an LLM run in these tests.
        tab->combo_option->setCurrentIndex(1);
    }

    void TearDown() override
    {
        // A worker must not outlive the store it reads.
        QPointer<xp::LlmWordCleanThread> worker = tab->llm_run->thread;
        if (worker) worker->stop();
        EXPECT_TRUE(wait_for([&] { return worker.isNull(); }, 10000));
        XhtmlTabFixture::TearDown();
    }

    bool wait_until_idle(int timeout_ms = 10000)
    {
        QPointer<xp::LlmWordCleanThread> worker = tab->llm_run->thread;
        return wait_for([&] { return worker.isNull(); }, timeout_ms);
    }

    // GoogleTest destroys the fixture object only after TearDown, so a worker that is still
    // stopping there has a server to talk to.
    FakeLlmServer server;
};

TEST_F(LlmRunTest, JudgesLoadsAndAnnounces)
{
    config->set_prompt(QStringLiteral("내 프롬프트"),
                       xp::Json{{"content", "고유한 지시문"}, {"temperature", 0.3}, {"top_p", 0.8}, {"top_k", 7}});
    tab->update_prompt_combo();
    tab->combo_prompt->setCurrentText(QStringLiteral("내 프롬프트"));
    server.set_verdict_rule([](const FakeLlmServer::Json& item) {
        return item["w1"] == "a0" ? FakeLlmServer::Json("nospaced") : FakeLlmServer::Json("spaced");
    });
    const QString input = write(QStringLiteral("report_merged.xhtml"), questions(45));
    tab->load_xhtml(input);

    server.set_latency_ms(50);
    server.set_usage(1500, 120);
    QSignalSpy stopped(tab->llm_run, &LlmCleanRun::stopped);
    tab->btn_run->click();
    ASSERT_TRUE(tab->llm_run->progress);
    QProgressDialog* dialog = tab->llm_run->progress;
    EXPECT_EQ(dialog->labelText(), QStringLiteral("LLM 단어 교정 중..."));
    // Not modal (a blocked window never gets its close request); the tab's
    // controls are off until the worker ends.
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_FALSE(tab->text_preview->isEnabled());
    EXPECT_FALSE(tab->btn_run->isEnabled());
    // The dialog's own update runs first (it was connected first): after
    // each report it ranges over the three chunks.
    QList<std::pair<int, int>> seen;
    QObject::connect(tab->llm_run->thread.data(), &xp::LlmWordCleanThread::progress_signal, tab.get(),
                     [&](int done, int total) {
                         EXPECT_EQ(dialog->maximum(), total);
                         EXPECT_EQ(dialog->value(), done);
                         const auto* bar = dialog->findChild<QProgressBar*>();
                         ASSERT_NE(bar, nullptr);
                         EXPECT_EQ(bar->text(), QStringLiteral("묶음 %1/%2").arg(done).arg(total));
                         seen.append({done, total});
                     });
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("information")) == 1; }));

    const QString out = path(QStringLiteral("report_merged_llm_clean.xhtml"));
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->title, QStringLiteral("완료"));
    // Three requests, each reporting its tokens.
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text,
              QStringLiteral("LLM 교정 완료:\n") + QDir::toNativeSeparators(out) + QStringLiteral("\n\n토큰: 입력 4,500 · 출력 360"));
    EXPECT_EQ(tab->xhtml_path, out);
    EXPECT_EQ(editor_text(), xp::read_text_file(out));
    EXPECT_EQ(xp::read_text_file(input), questions(45)) << "the input file is never changed";
    ASSERT_EQ(tab->word_table->rowCount(), 45);
    EXPECT_EQ(cell(0, 1), QStringLiteral("a0b0"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("[nsp]"));
    EXPECT_EQ(cell(44, 2), QStringLiteral("[sp]"));

    // Three chunks: the dialog ranged over them and stayed full until closed.
    EXPECT_EQ(server.judgement_count(), 3u);
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), (std::pair<int, int>{3, 3}));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(tab->text_preview->isEnabled());
    EXPECT_FALSE(tab->is_modified());
    EXPECT_EQ(stopped.count(), 0) << "a finished run is no stopped one";
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].prompt().find("고유한 지시문"), std::string::npos);
}

// A document without an open question is not judged: nothing is asked or
// written, the tab says why, and loading a document without any marker
// chooses the tag merge.
TEST_F(LlmRunTest, DocumentWithoutQuestionsIsNotJudged)
{
    const QString judged = QStringLiteral("<p>") +
                           xp::after_marker({QStringLiteral("p"), QStringLiteral("a"), QStringLiteral("b"),
                                             QStringLiteral("n")},
                                            QStringLiteral("spaced")) +
                           QStringLiteral("</p>");
    const QString judged_with_source =
        QStringLiteral("<p>") +
        xp::after_marker({QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("n")},
                         QStringLiteral("nospaced"), u"rule") +
        QStringLiteral("</p>");
    const struct {
        const char* name;
        QString text;
        int option_after_load;
        QString message;
    } cases[] = {
        {"plain_raw.xhtml", QStringLiteral("<p>nothing to ask</p>"), 0,
         QStringLiteral("이 문서에는 띄어쓰기 질문이 없습니다. 먼저 \"1. 태그 정리\"를 실행하세요.")},
        {"done_llm_clean.xhtml", judged, 1,
         QStringLiteral("이 문서에는 남은 띄어쓰기 질문이 없습니다. 모든 질문에 이미 판정이 있습니다.")},
        // A "hybrid" or "local" run's after-markers carry their source.
        {"local_llm_clean.xhtml", judged_with_source, 1,
         QStringLiteral("이 문서에는 남은 띄어쓰기 질문이 없습니다. 모든 질문에 이미 판정이 있습니다.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.asked.clear();
        tab->combo_option->setCurrentIndex(1);   // the last choice was the LLM
        const QString file = write(QString::fromUtf8(c.name), c.text);
        tab->load_xhtml(file);
        EXPECT_EQ(tab->combo_option->currentIndex(), c.option_after_load);

        tab->combo_option->setCurrentIndex(1);
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);
        tab->run_action();
        EXPECT_FALSE(tab->llm_run->thread) << "no worker starts";
        ASSERT_EQ(dialogs.asked.size(), 1);
        EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("information"));
        EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("안내"));
        EXPECT_EQ(dialogs.asked[0].text, c.message);
        EXPECT_EQ(tab->xhtml_path, file);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before) << "nothing is written";
    }
    EXPECT_EQ(server.judgement_count(), 0u);

    // A document with questions is for the judgement, whatever was chosen
    // last: "실행" must not merge a merged file again.
    for (int last : {1, 0}) {
        SCOPED_TRACE(last);
        tab->combo_option->setCurrentIndex(last);
        tab->load_xhtml(write(QStringLiteral("q%1_merged.xhtml").arg(last), questions(1)));
        EXPECT_EQ(tab->combo_option->currentIndex(), 1);
    }
}

// The check for questions before a run reads the editor's text, not the file
// again on the GUI thread (a book's file is tens of megabytes): the file is
// read once, by the run's worker.
TEST_F(LlmRunTest, TheQuestionCheckReadsNoFileOnTheGuiThread)
{
    const QString file = write(QStringLiteral("gone_merged.xhtml"), questions(1));
    tab->load_xhtml(file);
    ASSERT_TRUE(QFile::remove(file));
    QSignalSpy running(tab->llm_run, &LlmCleanRun::running_changed);
    tab->run_action();
    ASSERT_FALSE(running.isEmpty()) << "the run starts without reading the file";
    EXPECT_TRUE(running.first().at(0).toBool());
    ASSERT_TRUE(wait_until_idle());
    // The worker is the one that finds the file gone.
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("critical")) == 1; }));
    EXPECT_FALSE(dialogs.last(QStringLiteral("critical"))->text.contains(QStringLiteral("파일을 불러오지 못했습니다")));
    EXPECT_EQ(server.judgement_count(), 0u);
}

TEST_F(LlmRunTest, CancelBeforeTheNextChunkLeavesEverything)
{
    server.set_latency_ms(300);
    const QString input = write(QStringLiteral("c.xhtml"), questions(45));
    tab->load_xhtml(input);
    tab->text_preview->insertPlainText(QStringLiteral("unsaved "));
    const QString text = editor_text();

    dialogs.save_answers.push_back(xp::Dialogs::SaveAnswer::Discard);
    tab->run_action();
    // The first report comes before the first request, which takes 300 ms.
    int reports = 0;
    QObject::connect(tab->llm_run->thread.data(), &xp::LlmWordCleanThread::progress_signal, tab.get(),
            [&reports] { ++reports; });
    ASSERT_TRUE(wait_for([&] { return reports > 0 || server.request_count() > 0; }));
    QPushButton* cancel = tab->llm_run->progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("취소"));
    QSignalSpy stopped(tab->llm_run, &LlmCleanRun::stopped);
    cancel->click();
    EXPECT_FALSE(tab->llm_run->progress->isVisible());
    ASSERT_TRUE(wait_until_idle());
    QCoreApplication::processEvents();
    // The status bar says that the run was stopped.
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped.at(0).at(0).toString(), kLlmRunStopped);

    EXPECT_LT(server.judgement_count(), 3u);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("c_llm_clean.xhtml"))));
    EXPECT_EQ(tab->xhtml_path, input);
    EXPECT_EQ(editor_text(), text);
    EXPECT_TRUE(tab->is_modified());
    EXPECT_TRUE(tab->text_preview->isEnabled());
    ASSERT_EQ(dialogs.asked.size(), 1) << "only the unsaved-edits question";
    EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("ask_save"));
}

TEST_F(LlmRunTest, FailureIsShownAsError)
{
    const QString input = write(QStringLiteral("gone.xhtml"), questions(3));
    tab->load_xhtml(input);
    QFile::remove(input);
    tab->run_action();
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("critical")) == 1; }));
    EXPECT_EQ(dialogs.last(QStringLiteral("critical"))->title, QStringLiteral("오류"));
    EXPECT_FALSE(dialogs.last(QStringLiteral("critical"))->text.isEmpty());
    // The tab reads the file before it starts a run.
    EXPECT_FALSE(tab->llm_run->progress && tab->llm_run->progress->isVisible());
    EXPECT_EQ(tab->xhtml_path, input);
}

TEST_F(LlmRunTest, SecondRunIsRefusedWhileOneIsGoing)
{
    // Keeps the first run busy while the second is tried. The warning is read with no wait in
    // between, so the refusal has to come from within run_action().
    server.set_latency_ms(400);
    tab->load_xhtml(write(QStringLiteral("r.xhtml"), questions(3)));
    tab->run_action();
    tab->run_action();
    const auto* warning = dialogs.last(QStringLiteral("warning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->title, QStringLiteral("경고"));
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("information")) == 1; }));
    // Three questions fit in one chunk, so a second run that slipped through would raise this
    // count to 2.
    EXPECT_EQ(server.judgement_count(), 1u);
}

TEST_F(LlmRunTest, ClosingMidRunReturnsAtOnce)
{
    server.set_latency_ms(1500);
    tab->load_xhtml(write(QStringLiteral("slow.xhtml"), questions(45)));
    tab->run_action();
    ASSERT_TRUE(wait_for([&] { return server.request_count() >= 1; }));
    QPointer<xp::LlmWordCleanThread> worker = tab->llm_run->thread;
    ASSERT_TRUE(worker);
    QElapsedTimer timer;
    timer.start();
    tab->close_tab();
    EXPECT_LT(timer.elapsed(), 1000);
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->parent(), nullptr) << "a worker still running leaves the tab";
    EXPECT_TRUE(worker->isRunning());
    EXPECT_TRUE(wait_for([&] { return worker.isNull(); }, 10000));
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("slow_llm_clean.xhtml"))));
}

TEST_F(LlmRunTest, ServerStoppedWarnsAndKeepsTheReviewedOutput)
{
    {
        FakeLlmServer gone;   // a loopback port nobody listens on any more
        config->set_value("api_url", gone.url("/api/generate").toStdString());
    }
    config->set_value("llm_retries", 0);   // each refused request fails at once
    const QString input = write(QStringLiteral("doc.xhtml"), questions(45));
    const QString reviewed = write(QStringLiteral("doc_llm_clean.xhtml"), QStringLiteral("<p>검토를 마친 결과</p>"));
    const QByteArray reviewed_bytes = xp::test::read_file(reviewed);
    tab->load_xhtml(input);
    dialogs.questions.push_back(true);   // overwrite the review file: the run still must not
    tab->run_action();
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("warning")) == 1; }));
    ASSERT_TRUE(wait_until_idle());

    const auto* warning = dialogs.last(QStringLiteral("warning"));
    EXPECT_EQ(warning->title, QStringLiteral("LLM 교정 실패"));
    const QStringList lines = warning->text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << warning->text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("요청 3개가 모두 실패했습니다."));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("127.0.0.1"))) << lines[1].toStdString();
    // No request reached the server: the message names the mode without one.
    EXPECT_EQ(lines[2], xp::server_unreachable_hint());
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
    EXPECT_FALSE(tab->llm_run->progress->isVisible());
    // Nothing was overwritten, and the tab stays on its file.
    EXPECT_EQ(xp::test::read_file(reviewed), reviewed_bytes);
    EXPECT_EQ(tab->xhtml_path, input);
    EXPECT_EQ(editor_text(), questions(45));
}

TEST_F(LlmRunTest, SomeRequestsFailedIsAWarning)
{
    std::atomic<int> seen{0};
    server.set_handler([&](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
        if (++seen == 2) return FakeLlmServer::Reply::raw(502, "bad gateway", "text/plain");
        return std::nullopt;
    });
    config->set_value("llm_retries", 0);   // the failed request stays failed
    tab->load_xhtml(write(QStringLiteral("some.xhtml"), questions(45)));
    tab->run_action();
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("warning")) == 1; }));

    const QString out = path(QStringLiteral("some_llm_clean.xhtml"));
    EXPECT_EQ(tab->xhtml_path, out);
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0) << "not announced as a plain success";
    EXPECT_EQ(dialogs.last(QStringLiteral("warning"))->title, QStringLiteral("LLM 교정 일부 실패"));
    // Sequential: the second request holds questions 20 to 39.
    EXPECT_EQ(dialogs.last(QStringLiteral("warning"))->text,
              QStringLiteral("결과를 저장했습니다:\n") + QDir::toNativeSeparators(out) +
                  QStringLiteral("\n\n요청 3개 중 1개 실패: 낱말 20개는 질문으로 남겨 두었습니다. "
                                 "다시 실행하면 그 낱말만 묻습니다."
                                 "\n\n토큰: 입력 알 수 없음 · 출력 알 수 없음"));
    const QString text = xp::read_text_file(out);
    EXPECT_EQ(text.count(QStringLiteral("llm_gramma_before")), 20);
    EXPECT_EQ(text.count(QStringLiteral("llm_gramma_after")), 25);
}

TEST_F(LlmRunTest, RepliesWithoutVerdictsAreNoSuccessAndNameTheReplyShapeSetting)
{
    using Habit = FakeLlmServer::Habit;
    const struct {
        const char* name;
        Habit habit;
        bool structured;
        const char* title;   // of the warning
        int open;            // questions left as before-markers in the output; -1: no output
    } cases[] = {
        {"MissingIdOff", Habit::MissingId, false, "LLM 교정 일부 실패", 3},
        {"MissingIdOn", Habit::MissingId, true, "LLM 교정 일부 실패", 3},
        {"WrappingObjectOff", Habit::WrappingObject, false, "LLM 교정 실패", -1},
        {"ProseAroundOff", Habit::ProseAround, false, "LLM 교정 실패", -1},
    };
    const QString hint = QStringLiteral("\"답 형식 지정 (JSON 스키마)\"");
    for (const auto& c : cases) {
        server.set_habit(c.habit);
        config->set_value(xp::kStructuredOutputKey, c.structured);
        const QString out = path(QStringLiteral("%1_llm_clean.xhtml").arg(QString::fromUtf8(c.name)));
        tab->load_xhtml(write(QStringLiteral("%1.xhtml").arg(QString::fromUtf8(c.name)), questions(45)));
        tab->combo_option->setCurrentIndex(1);
        const int warnings = dialogs.count(QStringLiteral("warning"));
        tab->run_action();
        ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("warning")) == warnings + 1; })) << c.name;
        ASSERT_TRUE(wait_until_idle()) << c.name;
        EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0) << c.name;
        const auto* shown = dialogs.last(QStringLiteral("warning"));
        EXPECT_EQ(shown->title, QString::fromUtf8(c.title)) << c.name;
        // Unreadable replies point to the setting while it is off.
        EXPECT_EQ(shown->text.contains(hint), !c.structured) << c.name << ": " << shown->text.toStdString();
        if (c.open < 0) {
            EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
            continue;
        }
        const QString text = xp::read_text_file(out);
        EXPECT_EQ(text.count(QStringLiteral("llm_gramma_before")), c.open) << c.name;
        EXPECT_EQ(text.count(QStringLiteral("llm_gramma_after")), 45 - c.open) << c.name;
    }
}

// "hybrid" and "local" runs of the tab: the local judge (scripted here) first,
// the completion message with the counts, and the word table's "근거".
TEST_F(LlmRunTest, ModesAnnounceTheirCountsAndTheTableShowsTheSource)
{
    struct ScriptedJudge {
        ~ScriptedJudge() { xp::JudgementRun::set_default_local_judge(nullptr); }
    } restore;
    // Questions a0 and a1 are answered locally, from the document and by a rule.
    xp::JudgementRun::set_default_local_judge(
        [](QStringView, const std::vector<xp::WordPair>& questions, const std::atomic<bool>*) {
            xp::LocalVerdicts out;
            for (const xp::WordPair& q : questions) {
                if (q.w1 == u"a0") out.emplace(q, xp::LocalVerdict{false, xp::VerdictSource::Document, "t"});
                if (q.w1 == u"a1") out.emplace(q, xp::LocalVerdict{true, xp::VerdictSource::Rule, "t"});
            }
            return out;
        });
    // The texts say "LLM" only where a request was sent: "local", and a
    // "hybrid" run whose questions were all answered locally, judged alone.
    const QString llm_done = QStringLiteral("LLM 교정 완료:\n");
    const QString local_done = QStringLiteral("띄어쓰기 판정 완료:\n");
    const struct {
        const char* mode;
        int questions;
        std::size_t requests;
        QString progress;      // the progress window's text
        QString done;          // the completion message's first line
        const char* counts;    // and the tokens of the requests
        QStringList sources;   // the "근거" of rows 0 to 2
    } cases[] = {
        {"hybrid", 5, 1, kLlmJudgeProgressText, llm_done,
         "문서·사전 판정 2개 (문서 1 · 사전 0 · 규칙 1) · LLM 질문 3개\n\n토큰: 입력 알 수 없음 · 출력 알 수 없음",
         {QStringLiteral("문서"), QStringLiteral("규칙"), QStringLiteral("LLM")}},
        {"hybrid", 2, 0, kLlmJudgeProgressText, local_done,
         "문서·사전 판정 2개 (문서 1 · 사전 0 · 규칙 1) · LLM 질문 0개",
         {QStringLiteral("문서"), QStringLiteral("규칙")}},
        {"local", 5, 0, kLocalJudgeProgressText, local_done,
         "문서·사전 판정 2개 (문서 1 · 사전 0 · 규칙 1) · 판정이 없는 질문 3개",
         {QStringLiteral("문서"), QStringLiteral("규칙"), QString()}},
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("%1-%2").arg(QLatin1String(c.mode)).arg(c.questions);
        SCOPED_TRACE(name.toStdString());
        server.clear_records();
        dialogs.asked.clear();
        config->set_value("judge_mode", c.mode);
        const QString input = write(name + QStringLiteral(".xhtml"), questions(c.questions));
        tab->load_xhtml(input);
        tab->run_action();
        ASSERT_TRUE(tab->llm_run->progress);
        EXPECT_EQ(tab->llm_run->progress->labelText(), c.progress);
        ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("information")) == 1; }));
        ASSERT_TRUE(wait_until_idle());
        EXPECT_EQ(server.judgement_count(), c.requests);
        const QString out = path(name + QStringLiteral("_llm_clean.xhtml"));
        EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text.toStdString(),
                  (c.done + QDir::toNativeSeparators(out) + QStringLiteral("\n\n") + QString::fromUtf8(c.counts)).toStdString());
        ASSERT_EQ(tab->word_table->rowCount(), c.questions);
        for (int row = 0; row < int(c.sources.size()); ++row)
            EXPECT_EQ(tab->word_table->item(row, WordTable::ColSource)->text(), c.sources[row]) << row;
    }

    // "hybrid" with the server gone: the local verdicts are written, and the
    // box says that the LLM part failed, not "완료".
    {
        FakeLlmServer gone;
        config->set_value("api_url", gone.url("/api/generate").toStdString());
    }
    config->set_value("llm_retries", 0);
    config->set_value("judge_mode", "hybrid");
    dialogs.asked.clear();
    tab->load_xhtml(write(QStringLiteral("down.xhtml"), questions(5)));
    tab->run_action();
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("warning")) == 1; }));
    ASSERT_TRUE(wait_until_idle());
    const auto* warning = dialogs.last(QStringLiteral("warning"));
    EXPECT_EQ(warning->title, QStringLiteral("LLM 교정 실패"));
    const QString out = path(QStringLiteral("down_llm_clean.xhtml"));
    EXPECT_TRUE(warning->text.startsWith(QStringLiteral("문서·사전 판정만 저장했습니다:\n") + QDir::toNativeSeparators(out) + QStringLiteral("\n\n")))
        << warning->text.toStdString();
    EXPECT_FALSE(warning->text.contains(QStringLiteral("완료"))) << warning->text.toStdString();
    EXPECT_TRUE(warning->text.endsWith(xp::server_unreachable_hint())) << warning->text.toStdString();
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
    EXPECT_EQ(xp::read_text_file(out).count(QStringLiteral("llm_gramma_after")), 2);
}
