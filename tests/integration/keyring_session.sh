#!/bin/sh
# Runs the given command inside a private D-Bus session bus with an unlocked
# gnome-keyring providing the Secret Service, in a throw-away HOME, so tests
# exercise the real keyring without touching the user's own. Without the
# tools the test is skipped (exit VELMAR_SKIP_EXIT), or fails where
# VELMAR_REQUIRE_ALL=1; the environment, the
# sanitizer options included, passes to the command unchanged.
set -eu
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${VELMAR_REQUIRE_ALL:-}" = 1 ]; then
            echo "FAIL: keyring_session: $tool is not installed (required where VELMAR_REQUIRE_ALL is set)" >&2
            exit 1
        fi
        echo "SKIP: keyring_session: $tool is not installed"
        exit "${VELMAR_SKIP_EXIT:-77}"
    fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
HOME="$tmp/home"
XDG_RUNTIME_DIR="$tmp/run"
XDG_DATA_HOME="$tmp/home/.local/share"
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
set +e
dbus-run-session -- sh -c '
    printf %s keyring-test-unlock | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    K=$!
    up=0
    for i in $(seq 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
             org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
            up=1; break
        fi
        sleep 0.1
    done
    if [ "$up" != 1 ]; then
        echo "keyring_session: gnome-keyring-daemon did not start" >&2
        kill $K 2>/dev/null; exit 1
    fi
    "$@"; rc=$?
    kill $K 2>/dev/null; wait $K 2>/dev/null
    exit $rc' keyring-session "$@"
