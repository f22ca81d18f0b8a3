#!/usr/bin/env bash
# Qt's Korean translation of its standard dialogs (qtbase_ko.qm). Debian's
# archive does not serve the qt6-translations source tarball (404, only the
# .dsc comes), so the compiled catalogue is taken from Debian's binary
# package of the same version, qt6-translations-l10n: a platform-independent
# data file, the very one the Linux build loads.
source "$(dirname "$0")/common.sh"
win_is_built qt6-translations && exit 0
qm=/usr/share/qt6/translations/qtbase_ko.qm
have=$(dpkg-query -W -f='${Version}' qt6-translations-l10n 2>/dev/null || true)
if [ "$have" != "${WIN_VERSIONS[qt6-translations]}" ] || [ ! -f "$qm" ]; then
  log "qt6-translations-l10n ${WIN_VERSIONS[qt6-translations]} is needed (found: ${have:-none}); run scripts/windows/setup-host.sh"
  exit 1
fi
mkdir -p "$WIN_PREFIX/translations"
cp "$qm" "$WIN_PREFIX/translations/qtbase_ko.qm"
win_mark_built qt6-translations
