#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that everything lands in
# its standard place: both programs (and the command-line tool's helper),
# which keep nothing beside themselves, the menu entry (desktop-file-validate),
# the AppStream metainfo (appstreamcli validate), the notices with MuPDF's
# source offer (share/doc/xhtmlprep), the icon in the hicolor
# theme (SVG and PNG sizes that match their folders), and that the entry's
# Exec and Icon name what was installed.
#   scripts/check-install.sh BUILD_DIR APP_ID
set -u
build=$1
id=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

for f in bin/xhtmlprep bin/xhtmlprep-cli libexec/xhtmlprep/xhtmlprep-cli-llm; do
    [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done

# An installed program writes nothing beside itself, even where it could
# (this test may run as root): its files go to the per-user data folder.
home=$prefix/home
mkdir -p "$home"
out=$(HOME=$home XDG_DATA_HOME=$home/data "$prefix/bin/xhtmlprep-cli" version) || fail "installed xhtmlprep-cli version"
case "$out" in xhtmlprep-cli*) ;; *) fail "installed xhtmlprep-cli version printed: $out" ;; esac
extra=$(ls -A "$prefix/bin" | grep -vxE 'xhtmlprep|xhtmlprep-cli')
[ -z "$extra" ] || fail "files written beside the installed programs: $extra"

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry at share/applications/$id.desktop"
[ -f "$metainfo" ] || fail "no metainfo at share/metainfo/$id.metainfo.xml"
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
    exec_cmd=$(sed -n 's/^Exec=//p' "$desktop" | cut -d' ' -f1)
    [ -x "$prefix/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not an installed program"
    [ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "Icon= does not name $id"
fi
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "metainfo does not launch $id.desktop"
fi

# The licences and MuPDF's source offer travel with the programs.
grep -q 'mupdf=1.21.1' "$prefix/share/doc/xhtmlprep/NOTICES" 2>/dev/null || fail "no MuPDF source offer in share/doc/xhtmlprep/NOTICES"

icons=$prefix/share/icons/hicolor
[ -f "$icons/scalable/apps/$id.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256; do
    png=$icons/${size}x${size}/apps/$id.png
    if [ ! -f "$png" ]; then fail "no ${size}x${size} icon"; continue; fi
    # Width and height: big-endian words at bytes 16 and 20 of a PNG.
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4, $7*256+$8}')
    [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "${size}x${size} icon is ${w}x${h}"
done

[ $status -eq 0 ] && echo "install: programs, menu entry, metainfo and icons in place and valid"
exit $status
