#!/usr/bin/env bash
# Builds the Debian packages of Kiv2Zolt and KivDll.
#
#   packaging/build-debs.sh [OUTPUT_DIR]
#
# Configures a build folder of its own (build-deb/, or $KIV_DEB_BUILD_DIR)
# with the install prefix /usr and without tests and benchmarks, builds it and
# packs one .deb per install component with cpack. The packages end up in
# OUTPUT_DIR (default build-deb/packages) and their names are printed.
# Installs what the build needs with apt-get when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kiv_ensure_deps dpkg-dev file

build_dir=${KIV_DEB_BUILD_DIR:-build-deb}
out_dir=${1:-$build_dir/packages}

# ccache only for a folder configured here for the first time: adding a
# launcher to an existing build would make it compile everything again.
launcher=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DKIV_BUILD_TESTS=OFF \
  -DKIV_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
rm -f "$out_dir"/*.deb
(cd "$build_dir" && cpack -G DEB -B "$out_dir/cpack" >/dev/null)
mv "$out_dir"/cpack/*.deb "$out_dir"/
rm -rf "$out_dir/cpack"
ls -1 "$out_dir"/*.deb
