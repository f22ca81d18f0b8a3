// Text files: strict UTF-8, line endings, whitespace set, atomic writes.

#include "TestUtil.h"
#include "core/AppError.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// One row per test run: the bytes are written to a file, and reading it back must either give
// exactly the expected text or, where ok is false, throw AppError.
struct ReadCase {
    const char* name;
    QByteArray bytes;
    QString text;   // expected; empty with ok=false means an error
    bool ok;
};

class ReadText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadText, DecodesStrictlyAndNormalisesLineEndings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.txt"));
    xp::test::write_file(path, GetParam().bytes);
    if (GetParam().ok)
        EXPECT_EQ(xp::read_text_file(path), GetParam().text);
    else
        EXPECT_THROW(xp::read_text_file(path), xp::AppError);
}

// Row names become test name suffixes, so keep them unique and limited to letters, digits and
// underscores. In "mixed", CR LF counts as one break and the CR after it as another, giving two
// newlines. The BOM literal is split because a hex escape would otherwise swallow the following
// "a" as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadText,
    ::testing::Values(ReadCase{"crlf", "a\r\nb\r\n", QStringLiteral("a\nb\n"), true},
                      ReadCase{"lone_cr", "a\rb\r\rc", QStringLiteral("a\nb\n\nc"), true},
                      ReadCase{"mixed", "a\r\n\rb\n", QStringLiteral("a\n\nb\n"), true},
                      ReadCase{"hangul", "\xED\x95\x9C\xEA\xB8\x80", QStringLiteral("한글"), true},
                      ReadCase{"leading_bom_dropped", "\xEF\xBB\xBF" "a" "\xEF\xBB\xBF", QStringLiteral("a\uFEFF"), true},
                      ReadCase{"invalid_byte", "ok\xff", QString(), false},
                      ReadCase{"truncated_sequence", "\xED\x95", QString(), false},
                      ReadCase{"overlong", "\xC0\xAF", QString(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFile, MissingFileIsAnError)
{
    EXPECT_THROW(xp::read_text_file(QStringLiteral("/nonexistent/x.xhtml")), xp::AppError);
}

TEST(TextFile, WriteReplacesWholeAndFailsCleanly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xhtml"));
    xp::write_text_file(path, QStringLiteral("첫째\n둘째"));
    EXPECT_EQ(xp::test::read_file(path), xp::test::platform_bytes("첫째\n둘째"));
    // The second text is shorter than the first, so any old bytes left behind it would show up in
    // the comparison.
    xp::write_text_file(path, QStringLiteral("x"));
    EXPECT_EQ(xp::test::read_file(path), QByteArray("x"));
    // Hidden files are listed too, so a temporary file left beside the target fails the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.xhtml")});

    EXPECT_THROW(xp::write_text_file(dir.filePath(QStringLiteral("no/such/dir/f.txt")), QStringLiteral("x")),
                 xp::AppError);
}

TEST(UnicodeSpace, ExactSet)
{
    const std::vector<char32_t> spaces = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
                                          0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                                          0x202F, 0x205F, 0x3000};
    // Most of these sit right beside a whitespace range: 0x08 and 0x0E enclose 0x09 to 0x0D, and
    // 0x200B follows 0x200A.
    const std::vector<char32_t> others = {0x08, 0x0E, 0x1B, 0x21, 0x84, 0x86, 0x180E, 0x200B,
                                          0x200C, 0xFEFF, 0x3001, U'가'};
    // The cast prints the failing code point as a hex number; standard streams do not print
    // char32_t as a character.
    for (char32_t c : spaces) EXPECT_TRUE(xp::isUnicodeSpace(c)) << std::hex << unsigned(c);
    for (char32_t c : others) EXPECT_FALSE(xp::isUnicodeSpace(c)) << std::hex << unsigned(c);
    // Only the ends are trimmed; the space between the two syllables must survive.
    EXPECT_EQ(xp::strip(QStringLiteral("\u3000\u00A0 가 나\u2029\x1f")), QStringLiteral("가 나"));
    EXPECT_EQ(xp::lstrip(QStringLiteral("\u200B a")), QStringLiteral("\u200B a"));   // zero-width space is not whitespace
    EXPECT_TRUE(xp::is_blank(QStringLiteral("\u2003\t")));
    EXPECT_FALSE(xp::is_blank(QStringLiteral(" .")));
}
