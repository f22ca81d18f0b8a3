#pragma once
// The DLLs a Windows program loads at start: the import tables of its PE
// file and, through them, of every DLL found beside it or on PATH. Read
// from the files, so it also works where the loader cannot be asked.

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace xp::test {

struct PeImports {
    bool ok = false;
    QString error;
    // Imported DLL (lower case) → the functions imported from it by name.
    QMap<QString, QSet<QString>> functions;
};

PeImports read_pe_imports(const QString& path);

// The closure of DLL names (lower case) that loading `program` loads,
// following the DLLs found in search_dirs; DLLs not found there (Windows'
// own) are listed but not followed.
QSet<QString> pe_import_closure(const QString& program, const QStringList& search_dirs);

} // namespace xp::test
