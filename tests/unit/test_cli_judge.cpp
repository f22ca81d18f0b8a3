// `xhtmlprep-cli judge` as a separate process against the fake LLM server.

#include "FakeLlmServer.h"
#include "TestUtil.h"
#include "spacing/Markers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using xp::test::FakeLlmServer;

namespace {

class CliJudge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        FakeLlmServer::Json settings = FakeLlmServer::Json::object();
        settings["api_url"] = server.url("/api/generate").toStdString();
        settings["model_name"] = "cli-model";
        settings["batch_prompt_key"] = "짧게";
        xp::test::write_file(path("settings.json"), QByteArray::fromStdString(settings.dump(4)));
        xp::test::write_file(path("preprocess_prompt.json"), QByteArray(R"({
    "짧게": {"content": "짧게 지시", "temperature": 0.5, "top_p": 0.6, "top_k": 5}
})"));
        const xp::WordPair p{QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")};
        input_text = QStringLiteral("<p>") + xp::before_marker(p) + QStringLiteral("</p>\n");
        expected_text = QStringLiteral("<p>") + xp::after_marker(p, QStringLiteral("nospaced")) + QStringLiteral("</p>\n");
        xp::test::write_file(path("in.xhtml"), input_text.toUtf8());
        server.set_verdict_rule([](const FakeLlmServer::Json&) { return FakeLlmServer::Json("nospaced"); });
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    xp::test::ProcessResult judge(QStringList args)
    {
        args.prepend(QStringLiteral("judge"));
        args.prepend(dir.path());
        args.prepend(QStringLiteral("--config-dir"));
        return xp::test::run_cli(args, 60000, {QStringLiteral("XHTMLPREP_API_KEY=sk-cli-key")});
    }

    std::string sent_prompt(std::size_t i = 0) const { return server.requests().at(i).json()["prompt"]; }

    QTemporaryDir dir;
    FakeLlmServer server;
    QString input_text;
    QString expected_text;
};

} // namespace

TEST_F(CliJudge, UsageErrorsExitWithTwoAndSendNothing)
{
    const QStringList in_out{path("in.xhtml"), path("out.xhtml")};
    const QList<QStringList> cases = {
        {},
        {path("in.xhtml")},
        {path("in.xhtml"), path("out.xhtml"), path("third")},
        {QStringLiteral("--prompt")},
        QStringList{QStringLiteral("--unknown")} + in_out,
        QStringList{QStringLiteral("--batch"), QStringLiteral("--prompt"), QStringLiteral("짧게")} + in_out,
    };
    for (const QStringList& args : cases) {
        const auto r = judge(args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
}

TEST_F(CliJudge, DefaultRunUsesTheSelectedPromptAndTheTabClient)
{
    const auto r = judge({path("in.xhtml"), path("out.xhtml")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("out.xhtml"))), expected_text);
    ASSERT_EQ(server.judgement_count(), 1u);
    EXPECT_EQ(sent_prompt().rfind("당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다.\n제공되는", 0), 0u);
    EXPECT_NE(sent_prompt().find("하지 마세요.\n\n[입력]\n[{\"id\": 0"), std::string::npos);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-cli-key");
    // The key reaches neither the output streams nor the log.
    EXPECT_FALSE(r.out.contains("sk-cli-key"));
    EXPECT_FALSE(r.err.contains("sk-cli-key"));
    EXPECT_FALSE(xp::test::read_file(path("app.log")).contains("sk-cli-key"));
    EXPECT_TRUE(xp::test::read_file(path("app.log")).contains("[LLM REQUEST] URL: "));
}

TEST_F(CliJudge, PromptOptionNamesTheRecord)
{
    ASSERT_EQ(judge({QStringLiteral("--prompt"), QStringLiteral("짧게"), path("in.xhtml"), path("out.xhtml")}).exit_code, 0);
    ASSERT_EQ(judge({QStringLiteral("--prompt"), QStringLiteral("없는 이름"), path("in.xhtml"), path("out2.xhtml")}).exit_code, 0);
    ASSERT_EQ(server.judgement_count(), 2u);
    EXPECT_EQ(sent_prompt(0).rfind("짧게 지시\n\n제공되는", 0), 0u);
    EXPECT_EQ(server.requests()[0].json()["options"].dump(), R"({"temperature":0.5,"top_p":0.6,"top_k":5})");
    EXPECT_EQ(sent_prompt(1).rfind("당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다.\n\n제공되는", 0), 0u);
    EXPECT_EQ(server.requests()[1].json()["options"].dump(), R"({"temperature":0.1,"top_p":0.9,"top_k":40})");
}

TEST_F(CliJudge, BatchOptionRunsTheBatchStage)
{
    const auto r = judge({QStringLiteral("--batch"), path("in.xhtml"), path("out.xhtml")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("out.xhtml"))), expected_text);
    EXPECT_EQ(sent_prompt().rfind("짧게 지시\n\n제공되는", 0), 0u);
    EXPECT_NE(sent_prompt().find("하지 마세요.\n\n\n[입력]\n[{\"id\": 0"), std::string::npos);
}

TEST_F(CliJudge, UnreadableInputFailsWithAMessageAndNoOutput)
{
    xp::test::write_file(path("bad.xhtml"), QByteArray("<p>\xff</p>"));
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--batch")}}) {
        const auto r = judge(extra + QStringList{path("bad.xhtml"), path("out.xhtml")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
    }
    EXPECT_EQ(server.request_count(), 0u);
}
