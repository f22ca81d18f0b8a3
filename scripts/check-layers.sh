#!/usr/bin/env bash
# Fails when a source folder includes a header of a layer above it.
# Layers, lowest first: core < spacing, pdf, xhtml < batch < gui < tabs < app;
# cli sits on the engines (core .. batch) only.
set -u
cd "$(dirname "$0")/../src" || exit 2

rank() {
    case "$1" in
        core) echo 0 ;;
        spacing|pdf|xhtml) echo 1 ;;
        batch) echo 2 ;;
        gui) echo 3 ;;
        tabs) echo 4 ;;
        app) echo 5 ;;
        cli) echo 3 ;;   # above the engines, beside gui; may include neither gui nor tabs
        *) echo -1 ;;
    esac
}

status=0
while IFS= read -r line; do
    file=${line%%:*}
    from=${file%%/*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")
    rf=$(rank "$from"); rt=$(rank "$target")
    [ "$rt" -lt 0 ] && continue
    bad=0
    if [ "$from" = cli ]; then
        case "$target" in gui|tabs|app) bad=1 ;; esac
    elif [ "$from" = tabs ] && [ "$target" = tabs ]; then
        # A tab includes only its own folder; what two tabs share lives in gui.
        own=$(cut -d/ -f2 <<<"$file")
        grep -q "#include \"tabs/$own/" <<<"$line" || bad=1
    elif [ "$from" != "$target" ]; then
        # Same-rank engine folders (spacing, pdf, xhtml) stay independent of each other.
        if [ "$rt" -gt "$rf" ] || { [ "$rt" -eq "$rf" ] && [ "$rf" -eq 1 ]; }; then bad=1; fi
    fi
    if [ $bad -eq 1 ]; then
        echo "upward include: $line"
        status=1
    fi
done < <(grep -rnE '^#include "[a-z]+/' --include='*.h' --include='*.cpp' core spacing pdf xhtml batch gui tabs app cli)
[ $status -eq 0 ] && echo "layers: every include runs downward"
exit $status
