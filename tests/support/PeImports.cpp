/*
 * Reads import tables straight from the bytes of 64-bit PE files and follows them from DLL to DLL.
 * One function walks the headers, section table and import descriptors of a single file; the
 * closure calls it for the program and for each DLL it finds in the search folders. Addresses in
 * the tables are relative to the loaded image, so they are translated to file offsets through the
 * section table first.
 */
#include "PeImports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace xp::test {

namespace {
struct Section {
    quint32 va, vsize, raw_size, raw_offset;
};

// Leaves *out untouched on failure, so callers that ignore the result keep their zero initial
// value. Copying avoids unaligned reads.
template <typename T>
bool read_at(const QByteArray& data, qint64 offset, T* out)
{
    if (offset < 0 || offset + qint64(sizeof(T)) > data.size()) return false;
    std::memcpy(out, data.constData() + offset, sizeof(T));
    return true;
}

QString c_string_at(const QByteArray& data, qint64 offset)
{
    if (offset < 0 || offset >= data.size()) return {};
    const char* begin = data.constData() + offset;
    const void* end = std::memchr(begin, 0, size_t(data.size() - offset));
    if (!end) return {};
    return QString::fromLatin1(begin, int(static_cast<const char*>(end) - begin));
}
} // namespace

PeImports read_pe_imports(const QString& path)
{
    PeImports result;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot open ") + path;
        return result;
    }
    const QByteArray data = f.readAll();
    quint32 pe = 0;
    // The explicit length 4 keeps the two zero bytes in the comparison.
    if (!data.startsWith("MZ") || !read_at(data, 0x3c, &pe) || data.mid(pe, 4) != QByteArray("PE\0\0", 4)) {
        result.error = QStringLiteral("not a PE file: ") + path;
        return result;
    }
    const qint64 coff = pe + 4;
    quint16 sections = 0, optional_size = 0, magic = 0;
    read_at(data, coff + 2, &sections);
    read_at(data, coff + 16, &optional_size);
    const qint64 optional = coff + 20;
    read_at(data, optional, &magic);
    if (magic != 0x20b) {
        result.error = QStringLiteral("not a 64-bit PE file: ") + path;
        return result;
    }
    quint32 import_rva = 0;
    // The directories start at 112 and take 8 bytes each, so entry 1 is at 112 + 8 = 120.
    read_at(data, optional + 120, &import_rva);  // data directory 1 of PE32+

    std::vector<Section> table;
    for (int i = 0; i < sections; ++i) {
        const qint64 s = optional + optional_size + qint64(i) * 40;
        Section sec{};
        read_at(data, s + 8, &sec.vsize);
        read_at(data, s + 12, &sec.va);
        read_at(data, s + 16, &sec.raw_size);
        read_at(data, s + 20, &sec.raw_offset);
        table.push_back(sec);
    }
    // With va 0x2000 and raw_offset 0x600, address 0x2010 gives offset 0x610. An address in no
    // section gives -1, which ends the loops below.
    const auto offset_of = [&](quint32 rva) -> qint64 {
        for (const Section& s : table) {
            if (rva >= s.va && rva < s.va + std::max(s.vsize, s.raw_size)) return qint64(rva - s.va) + s.raw_offset;
        }
        return -1;
    };

    result.ok = true;
    if (!import_rva) return result;
    for (qint64 d = offset_of(import_rva); d >= 0; d += 20) {
        quint32 lookup = 0, name = 0, thunks = 0;
        if (!read_at(data, d, &lookup) || !read_at(data, d + 12, &name) || !read_at(data, d + 16, &thunks)) break;
        // An all-zero descriptor ends the table.
        if (!lookup && !name && !thunks) break;
        const QString dll = c_string_at(data, offset_of(name)).toLower();
        // Creates the entry even when nothing is imported by name, and merges repeated descriptors
        // of one DLL.
        QSet<QString>& names = result.functions[dll];
        // The lookup table is preferred; the thunk table stands in when its address is zero.
        for (qint64 t = offset_of(lookup ? lookup : thunks); t >= 0; t += 8) {
            quint64 entry = 0;
            if (!read_at(data, t, &entry) || !entry) break;
            if (entry & (quint64(1) << 63)) continue;  // by ordinal
            // The name follows a 2-byte hint.
            names.insert(c_string_at(data, offset_of(quint32(entry)) + 2));
        }
    }
    return result;
}

QSet<QString> pe_import_closure(const QString& program, const QStringList& search_dirs)
{
    QSet<QString> seen;
    QStringList todo{program};
    while (!todo.isEmpty()) {
        const PeImports imports = read_pe_imports(todo.takeLast());
        for (auto it = imports.functions.cbegin(); it != imports.functions.cend(); ++it) {
            if (seen.contains(it.key())) continue;
            // Marked before it is queued, so DLLs that import each other are read once and the
            // loop ends.
            seen.insert(it.key());
            for (const QString& dir : search_dirs) {
                const QString candidate = QDir(dir).filePath(it.key());
                if (QFileInfo::exists(candidate)) {
                    todo.append(candidate);
                    // The first folder holding the file wins, so the order of search_dirs matters.
                    break;
                }
            }
        }
    }
    return seen;
}

} // namespace xp::test
