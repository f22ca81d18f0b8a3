// The whole road of one document through a real main window, offscreen, with
// the loopback fake LLM server: a generated PDF is exported to XHTML in the
// first tab, handed to the second tab, tag-merged, judged (one by one and five
// at a time), a verdict is restored, the file saved and the judged pairs
// exported; then the same PDF goes through the batch tab.

#include "LlmTestEnv.h"
#include "PdfBuilder.h"
#include "TestUtil.h"
#include "app/MainWindow.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/TextFile.h"
#include "gui/ScriptedDialogs.h"
#include "batch/BatchPipeline.h"
#include "spacing/LlmWordCleanThread.h"
#include "tabs/xhtml/LlmCleanRun.h"
#include "tabs/batch/BatchProcessThread.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/pdf/ExportDocumentThread.h"
#include "tabs/pdf/PdfTab.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/WordTable.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include "WaitFor.h"
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>
#include <vector>

using xp::test::FakeLlmServer;

namespace {

// The completion message of a run against the fake server, which reports no
// token counts.
const QString kUnknownTokens = QStringLiteral("\n\n토큰: 입력 알 수 없음 · 출력 알 수 없음");

// One A4 page of Korean sentences, each broken inside a word over two lines
// ("... 프로" / "젝트를 ..."); the first sentence comes once more at the end,
// so 23 broken words make 22 distinct questions: two chunks of requests.
QString write_broken_words_pdf(const QString& path)
{
    // The first part of each pair ends one line of the page and the second part opens the next.
    // There are 22 pairs, and they must stay distinct for the counts of 23 markers and 22
    // questions in the tests to hold.
    static const char* const split[][2] = {
        {"프로", "젝트를"}, {"띄어", "쓰기를"}, {"대한", "민국의"}, {"컴퓨", "터로"},  {"자동", "차가"},
        {"학교", "에서"},   {"도서", "관에"},   {"바다", "위로"},   {"하늘", "아래"},  {"사람", "들이"},
        {"연구", "결과를"}, {"자료", "구조를"}, {"문서", "변환은"}, {"인공", "지능이"}, {"운동", "장에"},
        {"기차", "역에서"}, {"시장", "에서"},   {"음악", "회를"},   {"미술", "관의"},  {"과학", "자가"},
        {"공항", "으로"},   {"병원", "에서"},
    };
    xp::test::PdfBuilder b;
    const int ko = b.add_font({xp::test::korean_font_file(), xp::test::kKoreanFace, "ABCDEF+NotoSansKR-Regular"});
    b.add_page();
    double y = 90;
    const auto sentence = [&](int i) {
        b.text(72, y, QStringLiteral("새로운 ") + QString::fromUtf8(split[i][0]), {ko, 10});
        b.text(72, y + 14, QString::fromUtf8(split[i][1]) + QStringLiteral(" 시작합니다."), {ko, 10});
        y += 28;
    };
    for (int i = 0; i < int(std::size(split)); ++i) sentence(i);
    // The repeat has the same neighbours as the first sentence, so its key is equal too. It adds a
    // marker to the text but no new question for the server.
    sentence(0);
    b.save(path);
    return path;
}

// One before-marker as the tag merge wrote it.
struct Question {
    QString prev_w, w1, w2, next_w;
    qsizetype start = 0, length = 0;   // place of the whole marker in the text

    // The tuple holds references to the fields, so it is valid only while this Question lives.
    // Sets that outlast it store tuples of QString, which copy the words on insertion.
    auto key() const { return std::tie(prev_w, w1, w2, next_w); }
};

// The fake server's judgement: decided by the words alone, so the same pair
// gets the same verdict in every run and both verdicts occur in one document.
QString verdict_for(const QString& w1, const QString& w2)
{
    // The parity of the summed UTF-16 codes picks the verdict. For "프로" and "젝트를" the sum is 54532
    // + 47196 + 51229 + 53944 + 47484 = 254385, which is odd, hence "spaced". Only the joined
    // letters count, so moving the break inside a word does not change its verdict.
    uint sum = 0;
    for (QChar c : w1 + w2) sum += c.unicode();
    return sum % 2 == 0 ? QStringLiteral("nospaced") : QStringLiteral("spaced");
}

// Returns the markers in text order, with offsets into exactly this text. judged() relies on both.
// The pattern demands this attribute order and plain text as content, and the captured values are
// taken as they stand, with no entity decoding.
std::vector<Question> before_markers(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        R"re(<em class="llm_gramma_before" data-prev="([^"]*)" data-next="([^"]*)">([^<]*)</em>)re"));
    std::vector<Question> out;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QStringList words = m.captured(3).split(QLatin1Char(' '));
        EXPECT_EQ(words.size(), 2) << m.captured(0).toStdString();
        // EXPECT records the failure but lets the loop go on, so this check keeps words[1] from
        // being read out of range. The marker is then missing from the result, and later counts
        // fail as well.
        if (words.size() != 2) continue;
        // The second capture is data-next, which is the last word in the struct, so the captures
        // are not passed in numerical order.
        out.push_back({m.captured(1), words[0], words[1], m.captured(2), m.capturedStart(0), m.capturedLength(0)});
    }
    return out;
}

// Builds the text expected from the program for one judged marker. data-before keeps the two words
// apart whatever the verdict, so the original break is still recorded when the content is joined.
QString after_marker(const Question& q)
{
    const QString verdict = verdict_for(q.w1, q.w2);
    const QString content = verdict == QStringLiteral("nospaced") ? q.w1 + q.w2 : q.w1 + QLatin1Char(' ') + q.w2;
    return QStringLiteral("<em class=\"llm_gramma_after\" data-prev=\"") + q.prev_w +
           QStringLiteral("\" data-next=\"") + q.next_w + QStringLiteral("\" data-before=\"") + q.w1 +
           QLatin1Char(' ') + q.w2 + QStringLiteral("\" data-result=\"") + verdict + QStringLiteral("\">") +
           content + QStringLiteral("</em>");
}

// The judged text: every before-marker replaced by its after-marker, except
// the one at index `keep` (the restored one), which stays as it was.
QString judged(const QString& merged, const std::vector<Question>& qs, int keep = -1)
{
    // The offsets in qs refer to the unchanged merged text, so the result is put together from
    // slices of it. Replacing in place would shift every later offset, since an after-marker
    // differs in length from its before-marker. The markers must be in ascending order and must
    // not overlap.
    QString out;
    qsizetype from = 0;
    for (int i = 0; i < int(qs.size()); ++i) {
        out += merged.mid(from, qs[i].start - from);
        // The default keep of -1 matches no index, so then every marker is replaced.
        out += i == keep ? merged.mid(qs[i].start, qs[i].length) : after_marker(qs[i]);
        from = qs[i].start + qs[i].length;
    }
    return out + merged.mid(from);
}

std::size_t distinct(const std::vector<Question>& qs)
{
    std::set<std::tuple<QString, QString, QString, QString>> keys;
    // Inserting converts the tied references to QString copies, so the keys do not depend on the
    // lifetime of qs.
    for (const Question& q : qs) keys.insert(q.key());
    return keys.size();
}

class DocumentRoad : public ::testing::Test {
protected:
    // The PDF is built once and shared, since the tests only read it. Their outputs go to the
    // working directory of each test's own env.
    static void SetUpTestSuite()
    {
        fixtures = new QTemporaryDir;
        pdf = write_broken_words_pdf(fixtures->filePath(QStringLiteral("report.pdf")));
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }

    void SetUp() override
    {
        // The base directory is set before the window is built, so that anything the window looks
        // up there while starting already finds the test's directory.
        xp::set_base_dir(env.dir.path());
        // The server answers by the same function that after_marker() uses, so the expected text
        // and the real replies cannot drift apart. The neighbouring words play no part in the
        // verdict.
        env.server.set_verdict_rule([](const FakeLlmServer::Json& item) {
            return FakeLlmServer::Json(verdict_for(QString::fromStdString(item["w1"].get<std::string>()),
                                                   QString::fromStdString(item["w2"].get<std::string>()))
                                           .toStdString());
        });
        window = std::make_unique<MainWindow>(*env.config);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // A borrowed pointer: the window is released in TearDown() and the tab is not deleted
        // here.
        xhtml = window->xhtml_tab;
    }

    void TearDown() override
    {
        // The QPointer turns null once the thread object is destroyed, and is null from the start
        // if no run is active. Waiting with qWaitFor keeps the event loop turning, so a deferred
        // deletion can take place before the window goes.
        QPointer<xp::LlmWordCleanThread> judge = xhtml->llm_run->thread;
        if (judge) judge->stop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return judge.isNull(); }, 20000));
        window.reset();
    }

    QString work(const QString& name) const { return env.path(name); }
    QString cell(int row, int column) const
    {
        // A cell without an item reads as empty text, so a check for an empty string passes for a
        // missing item as well as for a blank one.
        const QTableWidgetItem* item = xhtml->word_table->item(row, column);
        return item ? item->text() : QString();
    }
    bool wait_for_dialogs(const QString& kind, int count, int timeout_ms = 20000)
    {
        // The count covers all dialogs of this kind since the test began. To wait for a new one,
        // take the count beforehand and ask for one more, as judge_current_file() does.
        return QTest::qWaitFor([&] { return dialogs.count(kind) >= count; }, timeout_ms);
    }

    // Runs "2. LLM 정리" on the current file and waits for its "완료" box.
    void judge_current_file(bool parallel)
    {
        env.config->set_value("use_llm_parallel", parallel);
        xhtml->combo_option->setCurrentIndex(1);
        ASSERT_EQ(xhtml->combo_option->currentText(), QStringLiteral("2. LLM 정리"));
        // Taken before the click, so that boxes of earlier steps are not mistaken for the end of
        // this run.
        const int before = dialogs.count(QStringLiteral("information"));
        xhtml->btn_run->click();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(wait_for_dialogs(QStringLiteral("information"), before + 1));
        QPointer<xp::LlmWordCleanThread> judge = xhtml->llm_run->thread;
        // The box can appear while the thread object still exists. Waiting until it is gone lets
        // the next run start with no judge left over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return judge.isNull(); }, 20000));
        EXPECT_EQ(dialogs.count(QStringLiteral("critical")), 0);
    }

    // The judged pairs must reach the server exactly once each, in chunks.
    void expect_requests_cover(const std::vector<Question>& qs, const QString& label)
    {
        SCOPED_TRACE(label.toStdString());
        const std::size_t n = distinct(qs);
        // Rounds up to chunks of 20: 22 questions give (22 + 19) / 20 = 2 requests, and 20 would
        // give 1.
        EXPECT_EQ(env.server.judgement_count(), (n + 19) / 20);
        std::set<std::tuple<QString, QString, QString, QString>> asked;
        std::size_t items = 0;
        // All records the server holds are read, so a test that judges twice has to clear them
        // between the runs.
        for (const auto& r : env.server.requests()) {
            for (const auto& item : r.items()) {
                ++items;
                asked.insert({QString::fromStdString(item["prev_w"].get<std::string>()),
                              QString::fromStdString(item["w1"].get<std::string>()),
                              QString::fromStdString(item["w2"].get<std::string>()),
                              QString::fromStdString(item["next_w"].get<std::string>())});
            }
        }
        // The total and the set work together. Equal sets show that nothing is missing or foreign,
        // and a total equal to the number of distinct keys rules out repeats, which a set alone
        // would hide.
        EXPECT_EQ(items, n) << "no pair asked twice";
        std::set<std::tuple<QString, QString, QString, QString>> wanted;
        for (const Question& q : qs) wanted.insert(q.key());
        EXPECT_EQ(asked, wanted);
    }

    static inline QTemporaryDir* fixtures = nullptr;
    static inline QString pdf;
    // Declared before the window, and so destroyed after it: the window is built on a reference to
    // the config held here.
    xp::test::LlmTestEnv env;
    // Answers are queued in files and questions before the click that opens the dialog, and what
    // was shown can be looked up afterwards by kind.
    xp::test::ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    XhtmlTab* xhtml = nullptr;
};

// Each step works on the file the previous one left in xhtml_path: raw, then merged, then clean.
// The steps therefore cannot be reordered, and the dialog counts and the log add up over the whole
// test.
TEST_F(DocumentRoad, PdfToJudgedRestoredSavedAndExported)
{
    // --- First tab: load, export to *_raw.xhtml, accept the offer to go on.
    const QString raw = work(QStringLiteral("report_raw.xhtml"));
    window->pdf_tab->load_pdf(pdf);
    ASSERT_EQ(window->pdf_tab->pdf_path, pdf);
    // Both answers must be ready before the click: the path for the save dialog and a yes to the
    // question that follows the export.
    dialogs.files.push_back(raw);
    dialogs.questions.push_back(true);
    window->pdf_tab->btn_save_doc->click();
    // The save dialog has been answered by the time click() returns, so it is checked at once. The
    // question comes only after the export, which is why that one is waited for.
    const auto* asked_save = dialogs.last(QStringLiteral("save_file"));
    ASSERT_NE(asked_save, nullptr);
    EXPECT_EQ(asked_save->title, QStringLiteral("XHTML 추출 저장"));
    ASSERT_TRUE(wait_for_dialogs(QStringLiteral("question"), 1));
    const auto* offer = dialogs.last(QStringLiteral("question"));
    EXPECT_EQ(offer->title, QStringLiteral("추출 완료"));
    EXPECT_EQ(offer->text, QStringLiteral("XHTML 문서가 추출되었습니다.\n") + raw +
                               QStringLiteral("\n\n지금 바로 LLM 전처리를 진행하시겠습니까?"));
    ASSERT_TRUE(QFile::exists(raw));
    const QString raw_text = xp::read_text_file(raw);
    // The raw export keeps the broken word in two paragraphs. This is the input the tag merge
    // needs in order to produce a question.
    EXPECT_TRUE(raw_text.contains(QStringLiteral("새로운 프로</span></p>\n<p>"))) << raw_text.toStdString();
    EXPECT_FALSE(raw_text.contains(QStringLiteral("llm_gramma")));
    EXPECT_EQ(window->tabs->currentIndex(), 1);
    ASSERT_EQ(xhtml->xhtml_path, raw);
    EXPECT_EQ(xhtml->text_preview->toPlainText(), raw_text);
    EXPECT_EQ(xhtml->word_table->rowCount(), 0);
    EXPECT_TRUE(window->pdf_tab->btn_save_doc->isEnabled());

    // --- "1. 태그 정리": broken words become before-markers.
    const QString merged = work(QStringLiteral("report_raw_merged.xhtml"));
    xhtml->combo_option->setCurrentIndex(0);
    ASSERT_EQ(xhtml->combo_option->currentText(), QStringLiteral("1. 태그 정리"));
    xhtml->btn_run->click();
    // Checked without waiting, as the merge is done when click() returns. The count is exactly 1
    // because the export ended in a question, not an information box.
    ASSERT_EQ(dialogs.count(QStringLiteral("information")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text, QStringLiteral("태그 병합 정리가 완료되었습니다."));
    ASSERT_TRUE(QFile::exists(merged));
    EXPECT_EQ(xhtml->xhtml_path, merged);
    const QString merged_text = xp::read_text_file(merged);
    EXPECT_EQ(xhtml->text_preview->toPlainText(), merged_text);
    const std::vector<Question> qs = before_markers(merged_text);
    ASSERT_EQ(qs.size(), 23u) << merged_text.toStdString();
    EXPECT_EQ(distinct(qs), 22u);
    EXPECT_EQ(qs[0].prev_w, QStringLiteral("새로운"));
    // Only the joined word is compared, so the check does not fix where the marker puts the break.
    EXPECT_EQ(qs[0].w1 + qs[0].w2, QStringLiteral("프로젝트를"));
    EXPECT_EQ(qs[0].next_w, QStringLiteral("시작합니다."));
    // The questions are the next step: "2. LLM 정리" is chosen.
    EXPECT_EQ(xhtml->combo_option->currentText(), QStringLiteral("2. LLM 정리"));
    ASSERT_EQ(xhtml->word_table->rowCount(), int(qs.size()));
    for (int i = 0; i < int(qs.size()); ++i) {
        // Row i stands for marker i in the text. The later checks and the restore click use the
        // same index for both.
        EXPECT_EQ(cell(i, WordTable::ColBefore), qs[i].w1 + QLatin1Char(' ') + qs[i].w2) << i;
        EXPECT_EQ(cell(i, WordTable::ColAfter), QString()) << i;
        EXPECT_FALSE(xhtml->word_table->restore_enabled(i)) << i;
    }
    int nospaced = 0;
    // The comparison adds 1 for each joined pair. With only one kind of verdict, the restore step
    // or half of the row checks would test nothing.
    for (const Question& q : qs) nospaced += verdict_for(q.w1, q.w2) == QStringLiteral("nospaced");
    ASSERT_GT(nospaced, 0) << "the document must give both verdicts";
    ASSERT_LT(nospaced, int(qs.size())) << "the document must give both verdicts";
    // Worked out once and used for both runs: the sequential and the parallel mode must give the
    // same text.
    const QString expected = judged(merged_text, qs);

    // --- "2. LLM 정리", one request at a time.
    const QString clean = work(QStringLiteral("report_raw_merged_llm_clean.xhtml"));
    const QString url = env.server.url("/api/generate");
    judge_current_file(false);
    const auto* done = dialogs.last(QStringLiteral("information"));
    EXPECT_EQ(done->title, QStringLiteral("완료"));
    EXPECT_EQ(done->text, QStringLiteral("LLM 교정 완료:\n") + QDir::toNativeSeparators(clean) + kUnknownTokens);
    ASSERT_TRUE(QFile::exists(clean));
    EXPECT_EQ(xp::read_text_file(clean).toStdString(), expected.toStdString());
    EXPECT_EQ(xhtml->xhtml_path, clean);
    EXPECT_EQ(xhtml->text_preview->toPlainText(), expected);
    EXPECT_EQ(xp::read_text_file(merged), merged_text) << "the input of a run is never changed";
    EXPECT_EQ(env.server.max_concurrent(), 1);
    expect_requests_cover(qs, QStringLiteral("sequential"));
    // Kept for the parallel run, since the log is not cleared in between.
    const int requests_logged = env.log_count(xp::test::platform_text(QStringLiteral("[LLM REQUEST] URL: ") + url + QStringLiteral("\nPayload: ")));
    EXPECT_EQ(requests_logged, int(env.server.judgement_count()));
    EXPECT_EQ(env.log_count(xp::test::platform_text(QStringLiteral("[LLM RESPONSE]\n"))), requests_logged);
    EXPECT_TRUE(env.log_text().contains(QStringLiteral("\"model\": \"test-model\"")));

    // Rows: every marker judged, verdicts abbreviated.
    ASSERT_EQ(xhtml->word_table->rowCount(), int(qs.size()));
    // Remembers the first joined row for the restore step. Pair 0 of the table sums to an odd
    // number and pair 1 to an even one, so with markers in page order this becomes 1.
    int first_nsp = -1;
    for (int i = 0; i < int(qs.size()); ++i) {
        const bool joined = verdict_for(qs[i].w1, qs[i].w2) == QStringLiteral("nospaced");
        if (joined && first_nsp < 0) first_nsp = i;
        EXPECT_EQ(cell(i, WordTable::ColBefore), qs[i].w1 + QLatin1Char(' ') + qs[i].w2) << i;
        // For a spaced pair the text equals that of the before column, so only the result column
        // shows that it was judged.
        EXPECT_EQ(cell(i, WordTable::ColAfter), joined ? qs[i].w1 + qs[i].w2 : qs[i].w1 + QLatin1Char(' ') + qs[i].w2)
            << i;
        EXPECT_EQ(cell(i, WordTable::ColResult), joined ? QStringLiteral("[nsp]") : QStringLiteral("[sp]")) << i;
        EXPECT_TRUE(xhtml->word_table->restore_enabled(i)) << i;
    }

    // --- The same merged file again, five requests at a time.
    ASSERT_TRUE(QFile::remove(clean));
    // Drops the two requests of the first run, which would otherwise count as repeated questions.
    env.server.clear_records();
    // Holds each reply back so that the two requests overlap. With instant replies the first could
    // be finished before the second arrives, and the concurrency check would depend on timing.
    env.server.set_latency_ms(200);
    // The first run left the clean file as the current one, and that has no open questions, so the
    // merged file is loaded again.
    xhtml->load_xhtml(merged);
    ASSERT_EQ(xhtml->xhtml_path, merged);
    judge_current_file(true);
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text, QStringLiteral("LLM 교정 완료:\n") + QDir::toNativeSeparators(clean) + kUnknownTokens);
    ASSERT_TRUE(QFile::exists(clean));
    EXPECT_EQ(xp::read_text_file(clean).toStdString(), expected.toStdString());
    EXPECT_EQ(xhtml->text_preview->toPlainText(), expected);
    expect_requests_cover(qs, QStringLiteral("parallel"));
    // Up to five requests may run together, but 22 questions make only two chunks, so 2 is the
    // highest value possible.
    EXPECT_EQ(env.server.max_concurrent(), 2) << "both chunks asked at once";
    // The log now holds both runs: 2 requests from the first and 2 from the second.
    EXPECT_EQ(env.log_count(xp::test::platform_text(QStringLiteral("[LLM REQUEST] URL: ") + url + QStringLiteral("\nPayload: "))),
              requests_logged + int(env.server.judgement_count()));

    // --- Restore a joined verdict with its row's button, then save.
    ASSERT_GE(first_nsp, 0);
    // The row is scrolled into view first, because the click goes to a position in the viewport
    // and a row outside the visible part could not be hit.
    xhtml->word_table->scrollToItem(xhtml->word_table->item(first_nsp, WordTable::ColBefore));
    const QRect button = xhtml->word_table->restore_button_rect(first_nsp);
    ASSERT_TRUE(button.isValid());
    QTest::mouseClick(xhtml->word_table->viewport(), Qt::LeftButton, {}, button.center());
    const QString restored = judged(merged_text, qs, first_nsp);
    EXPECT_EQ(xhtml->text_preview->toPlainText().toStdString(), restored.toStdString());
    // The text is already restored after the click, while the table row may follow later, so only
    // the row is waited for.
    ASSERT_TRUE(xp::test::wait_for([&] { return cell(first_nsp, WordTable::ColResult) == QString(); }, 5000));
    EXPECT_EQ(cell(first_nsp, WordTable::ColBefore), qs[first_nsp].w1 + QLatin1Char(' ') + qs[first_nsp].w2);
    EXPECT_FALSE(xhtml->word_table->restore_enabled(first_nsp));
    EXPECT_EQ(xhtml->word_table->rowCount(), int(qs.size()));

    const int infos = dialogs.count(QStringLiteral("information"));
    xhtml->btn_save->click();
    ASSERT_EQ(dialogs.count(QStringLiteral("information")), infos + 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text, QStringLiteral("변경 사항이 저장되었습니다:\n") + QDir::toNativeSeparators(clean));
    const QString saved = xp::read_text_file(clean);
    EXPECT_EQ(saved.toStdString(), restored.toStdString());
    // Exactly one question is open again in the saved file, and its key shows that it is the
    // restored one.
    const std::vector<Question> left = before_markers(saved);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].key() == qs[first_nsp].key());

    // --- Export the judged pairs: one line per after-marker row.
    const QString jsonl = work(QStringLiteral("pairs.jsonl"));
    // The expected lines are written out by hand, which fixes the key order, the space after each
    // colon and the closing line break. With one row left out, 22 lines remain.
    QByteArray lines;
    for (int i = 0; i < int(qs.size()); ++i) {
        if (i == first_nsp) continue;
        // The hand-built lines do no JSON escaping, so a quote or backslash in a word would make
        // the comparison wrong. This stops the test first.
        for (const QString& w : {qs[i].w1, qs[i].w2})
            ASSERT_FALSE(w.contains(QLatin1Char('"')) || w.contains(QLatin1Char('\\'))) << w.toStdString();
        const bool joined = verdict_for(qs[i].w1, qs[i].w2) == QStringLiteral("nospaced");
        const QString before = qs[i].w1 + QLatin1Char(' ') + qs[i].w2;
        lines += (QStringLiteral("{\"Before\": \"") + before + QStringLiteral("\", \"After\": \"") +
                  (joined ? qs[i].w1 + qs[i].w2 : before) + QStringLiteral("\", \"Result\": \"") +
                  (joined ? QStringLiteral("[nsp]") : QStringLiteral("[sp]")) + QStringLiteral("\"}\n"))
                     .toUtf8();
    }
    dialogs.files.push_back(jsonl);
    xhtml->btn_export_jsonl->click();
    ASSERT_EQ(dialogs.last(QStringLiteral("information"))->title, QStringLiteral("저장 완료"));
    // The restored question is open again: not in the file, and counted.
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text,
              QStringLiteral("데이터가 저장되었습니다:\n") + QDir::toNativeSeparators(jsonl) +
                  QStringLiteral("\n\n판정이 없는 질문 1개는 넣지 않았습니다."));
    EXPECT_EQ(xp::test::read_file(jsonl).toStdString(), xp::test::platform_bytes(lines).toStdString());
    EXPECT_EQ(dialogs.count(QStringLiteral("critical")), 0);
    EXPECT_EQ(dialogs.count(QStringLiteral("warning")), 0);
}

// Runs on a fresh fixture, so the server records, the log and the dialog counts start empty and
// hold this run alone.
TEST_F(DocumentRoad, BatchTakesThePdfThroughAllThreeStages)
{
    BatchTab* batch = window->batch_tab;
    window->tabs->setCurrentIndex(2);
    batch->append_file_to_table(pdf);
    ASSERT_EQ(batch->table->rowCount(), 1);
    const QString out = work(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    dialogs.files.push_back(out);
    batch->btn_out_dir->click();
    EXPECT_EQ(batch->line_out_dir->text(), QDir::toNativeSeparators(out));
    // Both settings are made before the run is started, so that the worker finds them.
    env.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    env.config->set_value("use_llm_parallel", true);

    batch->btn_run->click();
    ASSERT_TRUE(batch->worker);
    EXPECT_EQ(batch->btn_run->text(), QStringLiteral("중지"));
    ASSERT_TRUE(wait_for_dialogs(QStringLiteral("information"), 1, 30000));
    const auto* done = dialogs.last(QStringLiteral("information"));
    EXPECT_EQ(done->title, QStringLiteral("완료"));
    EXPECT_EQ(done->text, QStringLiteral("모든 일괄 처리가 완료되었습니다.\n토큰: 입력 알 수 없음 · 출력 알 수 없음"));
    EXPECT_EQ(dialogs.count(QStringLiteral("critical")), 0);
    EXPECT_EQ(batch->table->item(0, 1)->text(), QStringLiteral("완료"));
    EXPECT_EQ(batch->btn_run->text(), QStringLiteral("실행"));
    // The worker may already be deleted when the box is seen, in which case the QPointer is null.
    // Otherwise its thread gets up to 10 seconds to finish before the files are read.
    QPointer<BatchProcessThread> worker = batch->worker;
    if (worker) worker->wait(10000);

    const xp::BatchOutputs files = xp::batch_outputs(out, pdf);
    EXPECT_EQ(files.raw, QDir(out).filePath(QStringLiteral("report_raw.xhtml")));
    EXPECT_EQ(files.merged, QDir(out).filePath(QStringLiteral("report_raw_merged.xhtml")));
    // The batch names its last file "_llm", while the tab in the other test writes "_llm_clean".
    EXPECT_EQ(files.final_, QDir(out).filePath(QStringLiteral("report_raw_merged_llm.xhtml")));
    for (const QString& f : {files.raw, files.merged, files.final_}) ASSERT_TRUE(QFile::exists(f)) << f.toStdString();

    const QString raw_text = xp::read_text_file(files.raw);
    EXPECT_FALSE(raw_text.contains(QStringLiteral("llm_gramma")));
    const QString merged_text = xp::read_text_file(files.merged);
    const std::vector<Question> qs = before_markers(merged_text);
    ASSERT_EQ(qs.size(), 23u);
    // The expected text is derived from the merged file that this same run wrote, so the check
    // covers the judging stage by itself.
    EXPECT_EQ(xp::read_text_file(files.final_).toStdString(), judged(merged_text, qs).toStdString());
    expect_requests_cover(qs, QStringLiteral("batch"));
    // This search text has no line break and is used as it is. Those with one go through
    // platform_text() first.
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM REQUEST] URL: ") + env.server.url("/api/generate")),
              int(env.server.judgement_count()));
    EXPECT_EQ(env.log_count(xp::test::platform_text(QStringLiteral("[LLM RESPONSE]\n"))), int(env.server.judgement_count()));
}

} // namespace
