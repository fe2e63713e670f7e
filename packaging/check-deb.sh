#!/usr/bin/env bash
# Tries the Debian package on a clean Debian 12: builds the programs in a
# Release build folder, makes the package with CPack, installs it with apt
# into a minimal bookworm root made by debootstrap (so its dependencies come
# from the package's Depends alone), then starts the installed demo without
# a display for a few seconds and asks both programs for their help.
# Needs root (debootstrap, chroot) and a Debian mirror; slow, so not in ctest.
#   check-deb.sh BUILD_DIR ROOT_DIR
# ROOT_DIR is made once and reused; keep it outside the source tree.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check-deb.sh BUILD_DIR ROOT_DIR}
root=${2:?usage: check-deb.sh BUILD_DIR ROOT_DIR}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
fail() { echo "check-deb: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root for debootstrap and chroot"
case "$(realpath -m "$root")/" in "$src"/*) fail "keep $root outside the source tree";; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_SANITIZE=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
fi
cmake --build "$build" --target velmar velmar-mail vlmp-testd manpage
(cd "$build" && cpack -G DEB)
deb=$(ls -t "$build"/velmar-mail_*.deb | head -n1)
echo "check-deb: package $deb"
dpkg-deb --field "$deb" Depends

if [ ! -x "$root/usr/bin/apt-get" ]; then
  command -v debootstrap >/dev/null || fail "debootstrap is not installed"
  debootstrap --variant=minbase bookworm "$root" "$mirror"
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
for fs in proc sys dev; do
  mountpoint -q "$root/$fs" || { mount --bind "/$fs" "$root/$fs"; mounted+=("$root/$fs"); }
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/velmar-mail.deb"

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
  bash -euo pipefail -c '
    apt-get update -qq
    apt-get install -y -q --no-install-recommends /tmp/velmar-mail.deb
    velmar --help | head -n 3
    velmar-mail --version
    velmar-mail --help | grep -q mailto: || { echo "velmar-mail --help says nothing of mailto:"; exit 1; }
    run=$(mktemp -d); chmod 700 "$run"
    export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$run
    velmar-mail --demo --screenshot "$run/demo.png" & pid=$!
    for _ in $(seq 1 60); do
      [ -s "$run/demo.png" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    [ -s "$run/demo.png" ] || { echo "the installed demo did not start"; kill "$pid" 2>/dev/null; exit 1; }
    kill -TERM "$pid"
    wait "$pid" || { echo "the installed demo ended with $?"; exit 1; }
    echo "demo started, showed its window and ended"
  '
echo "check-deb: ok"
