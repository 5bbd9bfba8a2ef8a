#!/usr/bin/env bash
# What installing our packages pulls on a minimal Debian 12 system: for
# kiv2zolt alone and for kiv2zolt-gui (with kiv2zolt), the number of packages
# apt would install and the disk space they take, and whether a Qt, X11 or
# font package is among them. Run as root, after packaging/ci-systemd-test.sh
# has made its tree (mmdebstrap minbase with systemd) in $KIV_CI_CACHE.
#
#   packaging/measure-install.sh DEB_FOLDER
set -euo pipefail
debs=$(cd "${1:?the folder of the .deb files}" && pwd)
base=${KIV_CI_CACHE:-/var/cache/kiv2zolt-ci}/bookworm-systemd
[ -f "$base/.kiv-ready" ] || { echo "measure-install: no tree in $base" >&2; exit 2; }

work=$(mktemp -d /tmp/kiv-measure.XXXXXX)
trap 'umount "$work/tree/root/debs" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/tree"
cp -a "$base/." "$work/tree/"
cp /etc/resolv.conf "$work/tree/etc/resolv.conf"
mkdir -p "$work/tree/root/debs"
mount --bind "$debs" "$work/tree/root/debs"
in_tree() { chroot "$work/tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C sh -c "$1"; }
in_tree 'apt-get -qq update' >/dev/null

for set in kiv2zolt "kiv2zolt kiv2zolt-gui"; do
  files=""
  for name in $set; do files="$files /root/debs/${name}_*.deb"; done
  summary=$(in_tree "apt-get install --assume-no -o APT::Sandbox::User=root $files" 2>&1 || true)
  count=$(echo "$summary" | sed -n 's/.* \([0-9]*\) newly installed.*/\1/p')
  size=$(echo "$summary" | sed -n 's/^After this operation, \(.*\) of additional disk space.*/\1/p')
  gui=$(echo "$summary" | tr ' ' '\n' | grep -cE '^(libqt|qt6|libx11|libxcb|libgl|fonts-|libfontconfig)' || true)
  echo "$set: $count packages, $size, Qt/X11/font packages among them: $gui"
done
