#!/usr/bin/env bash
# Runs a test binary inside its own D-Bus session with a gnome-keyring that has
# no login keyring yet, on a virtual display: storing a secret then makes the
# keyring prompt for the password of a new keyring. Exits 77 (skipped) when
# these cannot start.
set -u
test_binary=$1
for tool in dbus-run-session gnome-keyring-daemon xvfb-run; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
export XDG_RUNTIME_DIR=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR" "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/.local/share" \
xvfb-run -a dbus-run-session -- sh -c '
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || { echo "SKIP: gnome-keyring-daemon did not start"; exit 77; }
  exec "$0"
' "$test_binary"
