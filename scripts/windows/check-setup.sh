#!/usr/bin/env bash
# The setup program's round trip under Wine, in a fresh prefix that has
# nothing of the build (no WINEPATH: the installed program must bring every
# DLL it loads):
#   1. silent install (/S) under C:\Program Files\xhtmlprep, Start menu entry,
#      the licence notices and the Korean dictionary beside the program;
#   2. the installed xhtmlprep-cli.exe: version, extract of a Korean PDF
#      between paths with Hangul and spaces, OCR of a scanned page with the
#      language data it brings; its files (app.log) go to
#      %APPDATA%\xhtmlprep with CR LF, since the program folder is an
#      installation;
#   3. the installed desktop program started under Xvfb through its Start
#      menu entry (the .lnk), screenshots of its window and of its open
#      dialog (BUILD_DIR/windows-installed*.png; copied to docs/screenshots/
#      for the README with --readme);
#   4. silent uninstall: no program file and no registry key left, the
#      user's files kept;
#   5. a second install into a folder with Hangul outside Program Files
#      (/D=C:\내 프로그램\PDF 도구): still an installation (its files in
#      %APPDATA%), OCR with its own language data, a PDF whose path holds an
#      emoji, the local judge (judge --mode local) answering from the
#      dictionary it brings, with the Linux build's bytes; then its
#      uninstall leaves that folder empty;
#   6. a third install, a key in the credential manager, and the uninstaller
#      run as a user runs it, its question answered "yes": the user's files
#      and the key are gone.
# Usage: check-setup.sh SETUP.exe BUILD_DIR [--readme]
source "$(dirname "$0")/common.sh"
source "$WIN_SCRIPTS/wine-env.sh"
setup=$(readlink -f "$1")
build_dir=$(cd "$2" && pwd)
readme=${3:-}
fail() { log "FAILED: $*"; exit 1; }

prefix="$build_dir/wineprefix-setup"
wineserver -k 2>/dev/null || true
rm -rf "$prefix"
wine_env "$prefix"
unset WINEPATH
drive_c="$WINEPREFIX/drive_c"
program="$drive_c/Program Files/xhtmlprep"

log "install: $setup /S"
wine "$setup" /S
wineserver -w
for f in xhtmlprep.exe xhtmlprep-cli.exe xhtmlprep-cli-llm.exe Qt6Core.dll platforms/qwindows.dll \
         translations/qtbase_ko.qm Uninstall.exe; do
  [ -f "$program/$f" ] || fail "not installed: Program Files/xhtmlprep/$f"
done
menu=$(find "$drive_c" -path '*Start Menu/Programs/*' -name 'PDF to XHTML & 전처리 툴.lnk' | head -1)
[ -n "$menu" ] || fail "no Start menu entry 'PDF to XHTML & 전처리 툴'"
log "Start menu: ${menu#$drive_c/}"
for f in NOTICES.txt licenses/mupdf.txt licenses/tesseract-ocr-kor.txt hunspell/ko.aff hunspell/ko.dic; do
  [ -s "$program/$f" ] || fail "not installed: Program Files/xhtmlprep/$f"
done
grep -q 'mupdf=1.21.1' "$program/NOTICES.txt" || fail "NOTICES.txt has no MuPDF source offer"

cli='C:\Program Files\xhtmlprep\xhtmlprep-cli.exe'
version=$(wine "$cli" version | tr -d '\r')
[ "$version" = "xhtmlprep-cli 0.1" ] || fail "version printed '$version'"
log "installed CLI: $version"

work="$drive_c/작업 폴더"
mkdir -p "$work"
cp "$WIN_ROOT/tests/fixtures/producers/pdf/libreoffice.pdf" "$work/보고서 2024 최종.pdf"
wine "$cli" extract 'C:\작업 폴더\보고서 2024 최종.pdf' 'C:\작업 폴더\보고서 2024 최종_raw.xhtml' \
  || fail "extract through Hangul paths"
out="$work/보고서 2024 최종_raw.xhtml"
[ -s "$out" ] || fail "no output $out"
grep -q $'\r$' "$out" || fail "the output has no CR LF line endings"
grep -q '배포판' "$out" || fail "the output holds no Hangul"
if [ -x "$WIN_ROOT/build/xhtmlprep-cli" ]; then
  "$WIN_ROOT/build/xhtmlprep-cli" --config-dir "$build_dir/linux-config" extract \
    "$WIN_ROOT/tests/fixtures/producers/pdf/libreoffice.pdf" "$build_dir/linux-raw.xhtml"
  cmp <(tr -d '\r' <"$out") "$build_dir/linux-raw.xhtml" || fail "the Windows output differs from the Linux build's"
  log "extract: same bytes as the Linux build (but CR LF)"
fi

if [ -f "$program/xhtmlprep-ocr.dll" ]; then
  # OCR with the language data the setup program put beside the program.
  cp "$WIN_ROOT/tests/fixtures/ocr/scan-300.pdf" "$work/스캔 문서.pdf"
  ocr_err=$(wine "$cli" extract 'C:\작업 폴더\스캔 문서.pdf' 'C:\작업 폴더\스캔 문서_raw.xhtml' 2>&1 >/dev/null) \
    || fail "OCR of a scanned page: $ocr_err"
  case "$ocr_err" in *"글자 인식(OCR)으로 읽었습니다"*) ;; *) fail "no OCR message: $ocr_err" ;; esac
  grep -q '<p\|<h' "$work/스캔 문서_raw.xhtml" || fail "the scanned page gave no text"
  log "OCR: ${ocr_err//$'\r'/}"
fi

appdata=$(find "$drive_c/users" -maxdepth 4 -type d -path '*/AppData/Roaming' | head -1)
[ -n "$appdata" ] || fail "no AppData\\Roaming folder in the prefix"
[ -f "$appdata/xhtmlprep/app.log" ] || fail "no app.log in %APPDATA%\\xhtmlprep"
[ ! -e "$program/app.log" ] && [ ! -e "$program/settings.json" ] || fail "user files written into Program Files"
log "user files: ${appdata#$drive_c/}/xhtmlprep: $(ls "$appdata/xhtmlprep" | tr '\n' ' ')"

log "desktop program under Xvfb"
wineserver -k 2>/dev/null || true
shot="$build_dir/windows-installed.png"
dialog_shot="$build_dir/windows-installed-dialog.png"
rm -f "$shot" "$dialog_shot"
# Wine's own desktop window gives the program a title bar; Ctrl+O shows the
# open dialog (Qt's, in Korean).
# The program is started through its Start menu entry, as a user starts it.
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  wine explorer /desktop=xhtmlprep,1240x860 start.exe /unix "$3" &
  for i in $(seq 60); do [ -f "$2/xhtmlprep/settings.json" ] && break; sleep 1; done
  sleep 5
  import -window root "$0"
  xdotool key ctrl+o
  sleep 4
  import -window root "$1"
  xdotool key Escape
  sleep 1
  wineserver -k
' "$shot" "$dialog_shot" "$appdata" "$menu" || true
[ -f "$appdata/xhtmlprep/settings.json" ] || fail "the Start menu entry did not start the program"
[ -s "$shot" ] && [ -s "$dialog_shot" ] || fail "no screenshot of the installed program"
log "screenshots: $shot $dialog_shot"
if [ "$readme" = --readme ]; then
  cp "$shot" "$WIN_ROOT/docs/screenshots/windows-installed.png"
  cp "$dialog_shot" "$WIN_ROOT/docs/screenshots/windows-open-dialog.png"
fi
[ -f "$appdata/xhtmlprep/settings.json" ] || fail "the desktop program wrote no settings.json into %APPDATA%\\xhtmlprep"
grep -q $'\r$' "$appdata/xhtmlprep/settings.json" || fail "settings.json has no CR LF line endings"

log "uninstall"
wine "$program/Uninstall.exe" /S
wineserver -w
sleep 2
wineserver -w
left=$(find "$program" -type f 2>/dev/null | head -5 || true)
[ -z "$left" ] || fail "left behind after uninstall: $left"
[ -f "$appdata/xhtmlprep/app.log" ] && [ -f "$appdata/xhtmlprep/settings.json" ] || fail "the user's files were removed"
[ -z "$(find "$drive_c" -path '*Start Menu/Programs/*' -name 'PDF to XHTML*' 2>/dev/null)" ] || fail "Start menu entry left behind"
for key in 'HKLM\Software\xhtmlprep developers' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\xhtmlprep'; do
  ! wine reg query "$key" >/dev/null 2>&1 || fail "registry key left behind: $key"
done

log "install into a folder with Hangul: /D=C:\내 프로그램\PDF 도구"
# /D= must reach the setup program unquoted, as the last word of its command
# line; wine would quote the argument (it holds spaces), cmd passes it as is.
wine cmd /c "Z:${setup//\//\\} /S /D=C:\\내 프로그램\\PDF 도구"
wineserver -w
hangul="$drive_c/내 프로그램/PDF 도구"
[ -f "$hangul/xhtmlprep-cli.exe" ] && [ -f "$hangul/Uninstall.exe" ] || fail "not installed into $hangul"
hcli='C:\내 프로그램\PDF 도구\xhtmlprep-cli.exe'
rm -f "$appdata/xhtmlprep/app.log"
if [ -f "$hangul/xhtmlprep-ocr.dll" ]; then
  ocr_err=$(wine "$hcli" extract --ocr always 'C:\작업 폴더\스캔 문서.pdf' 'C:\작업 폴더\스캔 문서 2_raw.xhtml' 2>&1 >/dev/null) \
    || fail "OCR with the program in a folder with Hangul: $ocr_err"
  grep -q '<p\|<h' "$work/스캔 문서 2_raw.xhtml" || fail "OCR in a folder with Hangul gave no text"
  log "OCR from the Hangul folder: ${ocr_err//$'\r'/}"
fi
emoji_dir="$work/😀 이모지"
mkdir -p "$emoji_dir"
cp "$WIN_ROOT/tests/fixtures/producers/pdf/libreoffice.pdf" "$emoji_dir/보고서 🎉.pdf"
wine "$hcli" extract 'C:\작업 폴더\😀 이모지\보고서 🎉.pdf' 'C:\작업 폴더\😀 이모지\보고서 🎉_raw.xhtml' \
  || fail "extract of a PDF whose path holds an emoji"
grep -q '배포판' "$emoji_dir/보고서 🎉_raw.xhtml" || fail "the emoji path's output holds no Hangul"
log "emoji path: extracted"
# The local judge from the Hangul folder: the dictionary it finds is the one
# in its own hunspell folder (the prefix has no other), and its verdicts are
# the Linux build's.
sample="$WIN_ROOT/tests/fixtures/spacing/anywhere-faq_raw.xhtml"
cp "$sample" "$work/띄어쓰기 견본_raw.xhtml"
wine "$hcli" merge 'C:\작업 폴더\띄어쓰기 견본_raw.xhtml' 'C:\작업 폴더\띄어쓰기 견본_merged.xhtml' >/dev/null 2>&1 \
  || fail "merge of the spacing sample"
judge_err=$(wine "$hcli" judge --mode local 'C:\작업 폴더\띄어쓰기 견본_merged.xhtml' 'C:\작업 폴더\띄어쓰기 견본_judged.xhtml' \
  2>&1 >/dev/null) || fail "judge --mode local from the Hangul folder: $judge_err"
judged="$work/띄어쓰기 견본_judged.xhtml"
grep -q 'data-source="dictionary"' "$judged" \
  || fail "judge --mode local gave no dictionary verdict (the shipped dictionary did not load): ${judge_err//$'\r'/}"
log "local judge from the Hangul folder: ${judge_err//$'\r'/}"
if [ -x "$WIN_ROOT/build/xhtmlprep-cli" ] && [ -x "$WIN_ROOT/build/xhtmlprep-cli-llm" ]; then
  linux_cli="$WIN_ROOT/build/xhtmlprep-cli"
  "$linux_cli" --config-dir "$build_dir/linux-config" merge "$sample" "$build_dir/linux-merged.xhtml" >/dev/null 2>&1
  "$linux_cli" --config-dir "$build_dir/linux-config" judge --mode local "$build_dir/linux-merged.xhtml" \
    "$build_dir/linux-judged.xhtml" >/dev/null 2>&1 || fail "the Linux build's judge --mode local"
  cmp <(tr -d '\r' <"$judged") "$build_dir/linux-judged.xhtml" || fail "the installed local judge's output differs from the Linux build's"
  log "local judge: same bytes as the Linux build (but CR LF)"
fi
[ ! -e "$hangul/app.log" ] && [ ! -e "$hangul/settings.json" ] || fail "installed outside Program Files, files were written beside the program"
[ -f "$appdata/xhtmlprep/app.log" ] || fail "installed outside Program Files, no app.log in %APPDATA%\\xhtmlprep"
# A failed read: labelled as a read, the path with Windows separators, the
# trace's place relative to the source tree.
! wine "$hcli" extract 'C:\작업 폴더\없는 파일.pdf' 'C:\작업 폴더\없는 파일.xhtml' 2>/dev/null \
  || fail "extract of a missing PDF succeeded"
record=$(tr -d '\r' <"$appdata/xhtmlprep/app.log")
case "$record" in
  *"PDF 읽기 오류: Traceback"*'File "src/pdf/PdfDocument.cpp"'*'PDF 파일이 없습니다: C:\작업 폴더\없는 파일.pdf'*) ;;
  *) fail "app.log's record of a missing PDF: $record" ;;
esac
! grep -q 'C:/' "$appdata/xhtmlprep/app.log" || fail "app.log shows paths with forward slashes"
wine "$hangul/Uninstall.exe" /S
wineserver -w
sleep 2
wineserver -w
[ ! -e "$hangul" ] || fail "left behind after uninstall: $(find "$hangul" | head -5)"

log "uninstall with its question answered: remove the user's files and key"
wine "$setup" /S
wineserver -w
# A key in the credential manager: the command-line tool moves the clear-text
# key of an older settings.json there when a command first needs it.
printf '{\n    "api_key": "sk-setup-check-1",\n    "base_url": "http://127.0.0.1:1"\n}\n' >"$appdata/xhtmlprep/settings.json"
cp "$WIN_ROOT/tests/fixtures/producers/pdf/libreoffice.pdf" "$work/질문.pdf"
wine "$cli" extract 'C:\작업 폴더\질문.pdf' 'C:\작업 폴더\질문_raw.xhtml' 2>/dev/null || fail "extract for the key check"
wine "$cli" judge 'C:\작업 폴더\질문_raw.xhtml' 'C:\작업 폴더\질문_judged.xhtml' >/dev/null 2>&1 || true
cred_key='HKCU\Software\Wine\Credential Manager\Generic: xhtmlprep/api_key'
wine reg query "$cred_key" >/dev/null 2>&1 || fail "no key in the credential manager before the uninstall"
wineserver -k 2>/dev/null || true
# Enter confirms the uninstall, y answers the question, Enter closes.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wine "C:\\Program Files\\xhtmlprep\\Uninstall.exe" &
  sleep 6; xdotool key Return
  sleep 4; xdotool key y
  for i in $(seq 30); do [ -e "$0/xhtmlprep" ] || break; sleep 1; done
  sleep 2; xdotool key Return; sleep 1
  wineserver -k
' "$appdata" || true
[ ! -e "$appdata/xhtmlprep" ] || fail "the user's files were kept although the uninstaller was told to remove them"
! wine reg query "$cred_key" >/dev/null 2>&1 || fail "the API key was kept although the uninstaller was told to remove it"
[ ! -e "$program" ] || fail "left behind after uninstall: $(find "$program" | head -5)"
log "setup round trip passed"
