#pragma once
// Which tab receives files dropped on the main window. Pure: decided from the
// current tab index and the dropped URLs alone.

#include <QList>
#include <QStringList>
#include <QUrl>

namespace xp {

struct DropDecision {
    enum class Target { None, LoadPdf, LoadXhtml, AppendToBatch };
    Target target = Target::None;
    QStringList paths;    // one path for the first two tabs, every PDF for the batch
    bool accepted = false;
};

// Extensions are compared case-insensitively. On tabs 0 and 1 only the first
// URL counts; on tab 2 every URL ending in .pdf is taken and the drop is
// accepted even when none matched.
DropDecision decide_drop(int tab_index, const QList<QUrl>& urls);

} // namespace xp
