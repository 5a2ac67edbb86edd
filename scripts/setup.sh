#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing, so a second run is
# quick. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev lld pkg-config python3
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libxcb1-dev xvfb xauth
  libudev-dev libhidapi-dev libxlsxwriter-dev libsodium-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev
)

# One question to dpkg for every package (a package it does not know is not printed at all).
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF "$p install ok installed" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
