#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what a desktop
# finds there: the programs, the demo's server, the sound module, the desktop entry (valid,
# the mailto: handler), the icons, the AppStream file (valid), the man page;
# then starts the installed demo without a display server and ends it.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install_test: $*" >&2; exit 1; }
for f in bin/velmar bin/velmar-mail libexec/velmar/vlmp-testd lib/velmar/velmar-chime.so \
         share/applications/velmar-mail.desktop share/metainfo/org.velmar.VelmarMail.metainfo.xml \
         share/icons/hicolor/scalable/apps/velmar-mail.svg share/icons/hicolor/48x48/apps/velmar-mail.png \
         share/icons/hicolor/128x128/apps/velmar-mail.png share/man/man1/velmar.1 share/man/man1/velmar-mail.1; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
grep -q '^MimeType=.*x-scheme-handler/mailto;' "$prefix/share/applications/velmar-mail.desktop" \
  || fail "the desktop entry does not take mailto: links"
grep -q '^Exec=velmar-mail %u$' "$prefix/share/applications/velmar-mail.desktop" || fail "Exec does not pass the link"
# A validator that is missing fails: the files would pass unchecked.
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed (desktop-file-utils)"
desktop-file-validate "$prefix/share/applications/velmar-mail.desktop" || fail "desktop-file-validate"
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed (appstream)"
appstreamcli validate --no-net "$prefix/share/metainfo/org.velmar.VelmarMail.metainfo.xml" >/dev/null \
  || fail "appstreamcli validate"
# The man page carries every command's own help.
grep -q '^\.TH VELMAR 1' "$prefix/share/man/man1/velmar.1" || fail "man page header"
commands=$("$prefix/bin/velmar" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
checked=0
for c in $commands; do
  grep -q "^\.SS $c\$" "$prefix/share/man/man1/velmar.1" || fail "man page lacks $c"
  checked=$((checked + 1))
done
[ "$checked" -ge 10 ] || fail "velmar --help listed $checked commands; its format changed?"

# Without a display: help and version answer, the installed demo starts
# (finding its server in libexec) and ends on SIGTERM.
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/velmar-mail" --help | grep -q 'mailto:' || fail "velmar-mail --help"
"$prefix/bin/velmar" --version >/dev/null || fail "velmar --version"
shot="$prefix/demo.png"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$prefix" "$prefix/bin/velmar-mail" --demo --screenshot "$shot" &
pid=$!
for _ in $(seq 1 120); do
  [ -s "$shot" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
[ -s "$shot" ] || { kill "$pid" 2>/dev/null; fail "the installed demo did not start"; }
kill -TERM "$pid"
wait "$pid" || fail "the installed demo ended with $?"
echo "install_test: ok"
