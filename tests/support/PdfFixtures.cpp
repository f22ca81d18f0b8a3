/*
 * Writes PDFs whose text, fonts and coordinates are fixed in the code, so a test knows what an
 * extraction has to find. Each writer owns a local PdfBuilder and shares nothing with the others.
 * The order of calls matters: fonts are added first because text styles refer to them by index, a
 * page is added before its text because text goes to the last page, and saving comes last.
 */
#include "PdfFixtures.h"

#include "PdfBuilder.h"

#include <QStringList>

namespace xp::test {

namespace {
// An empty name picks the regular or bold subset name. Passing a name and a scale registers the
// same font file a second time as a differently behaving font.
int korean(PdfBuilder& b, bool bold = false, const QByteArray& name = QByteArray(), double scale = 1.0)
{
    return b.add_font({korean_font_file(bold), kKoreanFace,
                       name.isEmpty() ? QByteArray(bold ? "ABCDEF+NotoSansKR-Bold" : "ABCDEF+NotoSansKR-Regular")
                                      : name,
                       scale});
}
int latin(PdfBuilder& b, bool bold, bool italic, const QByteArray& name, double scale = 1.0)
{
    return b.add_font({latin_font_file(bold, italic), 0, name, scale});
}
} // namespace

QString write_sample_document(const QString& path)
{
    PdfBuilder b;
    const int ko = korean(b);
    const int ko_bold = korean(b, true);
    const int la = latin(b, false, false, "DejaVuSans");
    const int la_bold = latin(b, true, false, "DejaVuSans-Bold");
    const int la_italic = latin(b, false, true, "DejaVuSans-Oblique");

    b.add_page();
    // Inside the margins (default: 10 mm left/right/top, 25 mm bottom).
    b.text(72, 20, QStringLiteral("머리말"), {ko, 9});
    // A4 is 841.89 pt high and 25 mm is about 70.9 pt, so the bottom margin starts near y = 771
    // and 800 lies inside it. In the same way 10 mm is about 28.3 pt, which puts x = 5 and x = 575
    // (limit about 566.9) in the side margins.
    b.text(72, 800, QStringLiteral("꼬리말 1"), {ko, 9});
    b.text(5, 400, QStringLiteral("왼"), {ko, 10});
    b.text(575, 400, QStringLiteral("R"), {la, 10});

    b.text(72, 70, QStringLiteral("문서 제목"), {ko_bold, 20});
    b.text(72, 105, QStringLiteral("1. 개요"), {ko, 15});
    b.text(72, 135, QStringLiteral("소제목"), {ko, 12});
    b.text(72, 160, QStringLiteral("작은 제목"), {ko, 11});
    // The word 프로젝트를 is cut between this line and the next, so joining the two lines with a space
    // would split it.
    b.text(72, 190, QStringLiteral("새로운 프로"), {ko, 10});
    b.text(72, 205, QStringLiteral("젝트를 시작합니다."), {ko, 10});
    b.text(72, 220, QStringLiteral("띄어쓰기 검사를 위한 문장"), {ko, 10});

    // Each run starts at the x where the previous one ended, which makes four fonts runs read as
    // one line. The spaces belong to the regular runs, not to the bold or italic ones.
    double x = b.text(72, 245, QStringLiteral("Bold"), {la_bold, 10});
    x = b.text(x, 245, QStringLiteral(" and "), {la, 10});
    x = b.text(x, 245, QStringLiteral("italic"), {la_italic, 10});
    b.text(x, 245, QStringLiteral(" text"), {la, 10});

    x = b.text(72, 265, QStringLiteral("빨간 글자"), {ko, 10, 0xff0000});
    x = b.text(x, 265, QStringLiteral(" 회색"), {ko, 10, 0x222222});
    b.text(x, 265, QStringLiteral(" 파랑"), {ko, 10, 0x0000ff});

    // All runs share the baseline 285. The small digits differ by size 6 and by rise alone: -3
    // lowers the first 2, and +4 raises the second.
    x = b.text(72, 285, QStringLiteral("물 H"), {ko, 10});
    x = b.text(x, 285, QStringLiteral("2"), {la, 6, 0, -3});
    x = b.text(x, 285, QStringLiteral("O 와 면적 m"), {ko, 10});
    b.text(x, 285, QStringLiteral("2"), {la, 6, 0, 4});

    b.text(72, 305, QStringLiteral("A & B < C > D \"E\" 'F'"), {la, 10});

    b.add_page();   // blank

    b.add_page();
    b.text(72, 100, QStringLiteral("셋째 쪽 본문입니다."), {ko, 10});
    b.save(path);
    return path;
}

QString write_numbered_pages(const QString& path, int pages)
{
    PdfBuilder b;
    const int ko = korean(b);
    for (int i = 1; i <= pages; ++i) {
        b.add_page();
        b.text(72, 100, QStringLiteral("페이지 %1").arg(i), {ko, 10});
        b.text(72, 120, QStringLiteral("본문 내용입니다."), {ko, 10});
    }
    b.save(path);
    return path;
}

QString write_dense_korean(const QString& path, int pages)
{
    static const QString words[] = {
        QStringLiteral("대한민국의"), QStringLiteral("모든"), QStringLiteral("국민은"), QStringLiteral("인간으로서의"),
        QStringLiteral("존엄과"), QStringLiteral("가치를"), QStringLiteral("가지며"), QStringLiteral("행복을"),
        QStringLiteral("추구할"), QStringLiteral("권리를"), QStringLiteral("가진다"), QStringLiteral("국가는"),
        QStringLiteral("개인이"), QStringLiteral("가지는"), QStringLiteral("불가침의"), QStringLiteral("기본적"),
        QStringLiteral("인권을"), QStringLiteral("확인하고"), QStringLiteral("이를"), QStringLiteral("보장할"),
        QStringLiteral("의무를"), QStringLiteral("진다"), QStringLiteral("프로젝트를"), QStringLiteral("시작합니다"),
    };
    const int nwords = int(std::size(words));
    PdfBuilder b;
    const int ko = korean(b);
    const int ko_bold = korean(b, true);
    // Runs on across lines and pages, so the text does not restart with the same word on each
    // line.
    int w = 0;
    for (int p = 1; p <= pages; ++p) {
        b.add_page();
        b.text(72, 80, QStringLiteral("제%1장 본문").arg(p), {ko_bold, 16});
        for (int line = 0; line < 45; ++line) {
            QString text;
            // Adds whole words until 38 characters are reached. The longest word has 6, so a line
            // that stands at 37 can still grow to 44.
            while (text.size() < 38) {
                if (!text.isEmpty()) text += QLatin1Char(' ');
                text += words[w++ % nwords];
            }
            // The last line sits at 110 + 44 * 14.5 = 748, still above the 25 mm bottom margin.
            b.text(60, 110 + line * 14.5, text, {ko, 10});
        }
    }
    b.save(path);
    return path;
}

QString write_word_gap_document(const QString& path)
{
    PdfBuilder b;
    const int ko = korean(b);
    // Same glyphs as the regular font, but the font program's advances are 0.8 of the spacing on
    // the page. The Latin counterpart below uses 0.5.
    const int ko_narrow = korean(b, false, "GHIJKL+HYSinMyeongJo-Medium", 0.8);
    const int la = latin(b, false, false, "DejaVuSans");
    const int la_narrow = latin(b, false, false, "MNOPQR+DejaVuSans", 0.5);
    const QString ko_text = QStringLiteral("본문은 여기에 있습니다");
    const QString la_text = QStringLiteral("The quick brown fox");
    b.add_page();
    double y = 100;
    for (const auto& [text, regular, narrow] :
         {std::tuple{ko_text, ko, ko_narrow}, std::tuple{la_text, la, la_narrow}}) {
        const QStringList words = text.split(QLatin1Char(' '));
        b.text(72, y, text, {regular, 10});
        b.text(72, y + 20, text, {narrow, 10});
        // The default gap of 0.3 em leaves 3 pt between words at size 10, with no space glyph to
        // mark it.
        b.text_by_position(72, y + 40, words, {regular, 10});
        b.text_by_position(72, y + 60, words, {narrow, 10});
        y += 80;
    }
    b.save(path);
    return path;
}

} // namespace xp::test
