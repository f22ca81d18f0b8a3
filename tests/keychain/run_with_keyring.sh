#!/usr/bin/env bash
# Runs a test binary inside its own D-Bus session with an unlocked
# gnome-keyring (Secret Service). Exits 77 (skipped) when these cannot start.
set -u
test_binary=$1
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "SKIP: dbus-run-session or gnome-keyring-daemon is not installed"
  exit 77
fi
export XDG_RUNTIME_DIR=$(mktemp -d)
export HOME_FOR_KEYRING=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR" "$HOME_FOR_KEYRING"' EXIT
HOME="$HOME_FOR_KEYRING" XDG_DATA_HOME="$HOME_FOR_KEYRING/.local/share" \
dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || { echo "SKIP: gnome-keyring-daemon did not start"; exit 77; }
  exec "$0"
' "$test_binary"
