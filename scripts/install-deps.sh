#!/usr/bin/env bash
# Installs every package that building, testing, benchmarking and running the project needs, from
# Debian. Quick when everything is already there. Runs apt-get through sudo unless already root.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcap-dev iproute2 procps nettle-dev zlib1g-dev libcap2-bin
  nlohmann-json3-dev libcli11-dev libtomlplusplus-dev
  qt6-base-dev libgl-dev xvfb xauth
  help2man groff-base dpkg-dev file binutils curl
  bash zsh fish
  tshark
  lintian appstream desktop-file-utils
  prometheus-cpp-dev prometheus systemd
  ansible-core ansible-lint
  python3-jsonschema
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
# tshark asks whether ordinary users may capture; the answer is no (the tests capture as root),
# given beforehand so that the install asks nothing.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
