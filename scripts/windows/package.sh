#!/usr/bin/env bash
# make package-windows: the NSIS setup program of the Windows build
# (BUILD_DIR/xhtmlprep-VERSION-win64-setup.exe), made by CPack with Debian's
# makensis, then installed, used and uninstalled under Wine by
# check-setup.sh.
source "$(dirname "$0")/common.sh"
build_dir=$(cd "${1:-build-windows}" && pwd)
(cd "$build_dir" && cpack -G NSIS >"$build_dir/cpack.log" 2>&1) || { tail -30 "$build_dir/cpack.log"; exit 1; }
setup=$(ls -t "$build_dir"/xhtmlprep-*-win64-setup.exe | head -1)
log "setup program: $setup ($(du -h "$setup" | cut -f1))"
"$WIN_SCRIPTS/check-setup.sh" "$setup" "$build_dir"
