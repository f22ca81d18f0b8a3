// File-level tag merge: merge_tag_file_bytes, merge_tag_file_to and
// merge_tags_file (declared in TagMerge.h). A file is merged on its UTF-8
// bytes when they are plainly well formed, and through the text reader
// otherwise, with the same result.
#include "spacing/TagMerge.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace xp {

namespace {

// Well-formed UTF-8 that the text decoder takes as it is: no overlong forms,
// no surrogates, nothing above U+10FFFF, and (to stay on the safe side of the
// decoder) no noncharacters. False sends the caller to the text path, which
// decides and reports exactly as every other reader does.
bool plain_utf8(QByteArrayView bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        // ASCII eight bytes at a time.
        while (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            ++p;
            continue;
        }
        // Hangul syllables and most other three-byte characters: a lead byte
        // from E1 to EC admits every continuation (no overlong form, no
        // surrogate, no noncharacter lies there).
        if (b0 >= 0xE1 && b0 <= 0xEC) {
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            p += 3;
            continue;
        }
        int len;
        char32_t cp;
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
        else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
        else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
        else return false;
        if (end - p < len) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
        p += len;
    }
    return true;
}

// CR LF and lone CR become LF, in place.
void normalize_newlines_utf8(QByteArray& bytes)
{
    if (!bytes.contains('\r')) return;
    char* out = bytes.data();
    const char* in = bytes.constData();
    const char* const end = in + bytes.size();
    char* w = out;
    while (in < end) {
        const char ch = *in++;
        if (ch == '\r') {
            *w++ = '\n';
            if (in < end && *in == '\n') ++in;
        } else {
            *w++ = ch;
        }
    }
    bytes.truncate(w - out);
}

// The whole file in one read into a buffer of its size (huge pages asked for
// a large one, as the merge's output gets); the common reader otherwise,
// which also words every failure.
QByteArray read_whole_file(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && !f.isSequential()) {
        const qint64 size = f.size();
        if (size >= 0 && size < (qint64(1) << 40)) {
            QByteArray bytes(qsizetype(size), Qt::Uninitialized);
#ifdef Q_OS_LINUX
            constexpr quintptr kHuge = quintptr(2) << 20;
            const auto begin = reinterpret_cast<quintptr>(bytes.data());
            const quintptr first = (begin + kHuge - 1) & ~(kHuge - 1);
            const quintptr last = (begin + quintptr(size)) & ~(kHuge - 1);
            if (size >= qint64(4 * kHuge) && last > first)
                madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);   // a hint only
#endif
            qint64 got = 0;
            while (got < size) {
                const qint64 n = f.read(bytes.data() + got, size - got);
                if (n <= 0) break;
                got += n;
            }
            // Unchanged size and nothing more to read: the whole file.
            char extra;
            if (got == size && f.error() == QFileDevice::NoError && f.read(&extra, 1) == 0) return bytes;
        }
    }
    return read_bytes_file(path);
}

// Length of the byte-order mark that may lead a file's bytes.
qsizetype bom_length(QByteArrayView bytes) noexcept
{
    return bytes.startsWith(QByteArrayView("\xEF\xBB\xBF", 3)) ? 3 : 0;
}

// A file's bytes as read, merged in memory: the mark dropped, any line
// ending, strict UTF-8; the result has the platform's line ending. in_path
// only words the error.
std::optional<QByteArray> merge_read_bytes(QByteArray bytes, const QString& in_path,
                                           const std::function<bool()>& should_stop)
{
    std::optional<QByteArray> merged;
    const qsizetype skip = bom_length(bytes);
    if (plain_utf8(QByteArrayView(bytes).sliced(skip))) {
        if (skip) bytes.remove(0, skip);
        normalize_newlines_utf8(bytes);
        merged = merge_tag_lines_utf8(bytes, should_stop);
    } else {
        // Anything the fast check does not vouch for goes the text way, which
        // reports invalid UTF-8 as every reader does.
        const QString text = normalize_newlines(decode_utf8_strict(bytes, in_path));
        bytes = QByteArray();
        const std::optional<QString> m = merge_tag_lines(text, should_stop);
        if (m) merged = m->toUtf8();
    }
    if (!merged) return std::nullopt;
    return to_platform_line_endings(std::move(*merged));
}

} // namespace

std::optional<QByteArray> merge_tag_file_bytes(const QString& in_path, const std::function<bool()>& should_stop)
{
    return merge_read_bytes(read_whole_file(in_path), in_path, should_stop);
}

bool merge_tag_file_to(const QString& in_path, const QString& out_path, const std::function<bool()>& should_stop)
{
    QByteArray bytes = read_whole_file(in_path);
    const QByteArrayView view = QByteArrayView(bytes).sliced(bom_length(bytes));
    if (view.contains('\r') || !plain_utf8(view)) {
        // The rare file with other line endings or doubtful bytes: merged in
        // memory as the batch does, from the bytes already read.
        const auto merged = merge_read_bytes(std::move(bytes), in_path, should_stop);
        if (!merged) return false;
        write_bytes_file(out_path, *merged);
        return true;
    }
    QSaveFile file(out_path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(out_path), file.errorString()));
    // The line ending is read once; pieces are copied only to change it.
    const QByteArray eol = platform_line_ending();
    const bool keep_lf = eol == "\n";
    bool write_failed = false;
    const auto sink = [&](QByteArrayView piece) {
        if (write_failed) return;
        if (keep_lf) {
            write_failed = file.write(piece.data(), piece.size()) != piece.size();
        } else {
            const QByteArray converted = piece.toByteArray().replace('\n', eol);
            write_failed = file.write(converted) != converted.size();
        }
    };
    if (!merge_tag_lines_utf8(view, sink, should_stop)) {
        file.cancelWriting();
        return false;
    }
    if (write_failed) {
        const QString err = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(out_path), err));
    }
    if (!file.commit())
        throw AppError(QStringLiteral("파일을 저장할 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(out_path), file.errorString()));
    return true;
}

bool merge_tags_file(const QString& in_path, const QString& out_path, const std::atomic<bool>& running,
                     QString* reason)
{
    const auto fail = [&](const std::exception& e) {
        log::file_error_with_trace(QStringLiteral("Batch Merge Error: "), in_path, e);
        if (reason) *reason = error_message(e);
        return false;
    };
    try {
        const auto merged = merge_tag_file_bytes(in_path, [&running] { return !running.load(); });
        if (!merged) return false;
        write_bytes_file(out_path, *merged);
        return true;
    } catch (const std::exception& e) {
        return fail(e);
    } catch (...) {
        return fail(AppError(QStringLiteral("알 수 없는 오류")));
    }
}

} // namespace xp
