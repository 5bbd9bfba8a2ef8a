# Installs the Debian packages the build needs, only when one is missing.
# Sourced by test.sh, run.sh and .ci/run.

KIV_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libboost-dev libboost-thread-dev libboost-date-time-dev
  libturbojpeg0-dev libsodium-dev
  qt6-base-dev libgl-dev libxcb1-dev qt6-translations-l10n fonts-liberation
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-pytest python3-venv python3-mypy
  libsystemd-dev
  libpaho-mqtt-dev mosquitto mosquitto-clients python3-paho-mqtt
)

kiv_missing_packages() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$pkg"
    fi
  done
}

kiv_ensure_packages() {
  local missing
  missing=$(kiv_missing_packages "$@")
  if [ -n "$missing" ]; then
    echo "Installing: $(echo $missing)"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
  fi
}

kiv_ensure_deps() {
  kiv_ensure_packages "${KIV_PACKAGES[@]}" "$@"
}

# kiv_configure_build <dir> [cmake options...]: configures once, then builds.
kiv_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir" -j "$(nproc)"
}
