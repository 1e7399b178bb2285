#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Idempotent: when every package is present it only checks and exits.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev
  libssl-dev libcurl4-openssl-dev openssl
  zlib1g-dev libminizip-dev liblzma-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libdeflate-dev
  # the switch engine: log, configuration documents, directory-server file, tasks
  libgoogle-glog-dev libyaml-cpp-dev librapidxml-dev libtbb-dev
  # the window program (UiTools' CMake package also needs the GL, xkbcommon and Vulkan headers)
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev libvulkan-dev
  fonts-wqy-microhei
  # benchmark peers
  libzip-dev libphysfs-dev zip curl nginx
  # packaging: dpkg-shlibdeps, package checks, man pages from --help, reading them, desktop entries
  dpkg-dev lintian help2man gzip man-db desktop-file-utils file
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
