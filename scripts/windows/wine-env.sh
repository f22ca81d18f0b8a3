# Sourced after common.sh: a private Wine prefix for the Windows build's
# tests and checks, made on first use, and the environment Wine needs to
# find the DLLs of the build (Qt and the libraries in the cache prefix, the
# MinGW runtime).

# wine_env PREFIX_DIR: exports WINEPREFIX, WINEDEBUG, WINEPATH and makes the
# prefix when it does not exist yet (about 15 s), with a Korean font in its
# Fonts folder (Wine has none of its own).
wine_env() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  local dirs=("$WIN_PREFIX/bin" "$WIN_PREFIX/lib" /usr/lib/gcc/$WIN_TRIPLET/12-posix /usr/$WIN_TRIPLET/lib)
  local path="" d
  for d in "${dirs[@]}"; do path="$path;Z:${d//\//\\}"; done
  export WINEPATH=${path#;}
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "making the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ ! -f "$fonts/NanumGothic.ttf" ] && [ -f /usr/share/fonts/truetype/nanum/NanumGothic.ttf ]; then
    mkdir -p "$fonts"
    cp /usr/share/fonts/truetype/nanum/NanumGothic*.ttf "$fonts/"
    # Wine draws title bars and its own dialogs with Tahoma, which has no
    # Hangul: link the Korean font behind it, as Windows links its own.
    local face
    for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v "$face" /t REG_MULTI_SZ /d 'NanumGothic.ttf,NanumGothic' /f >/dev/null 2>&1 || true
    done
    wineserver -w
  fi
  # Wine's helper processes must not inherit a caller's pipes (ctest waits
  # for them otherwise): start them now, detached.
  wine cmd /c ver >/dev/null 2>&1 || true
}
