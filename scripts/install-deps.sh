#!/usr/bin/env bash
# Installs from Debian what building the programs and running the demo need; with --tests, also
# what building and running the tests, the package check, the fuzz replays and the benchmarks
# need (scripts/test.sh asks for that). Quick when everything is already there. Runs apt-get
# through sudo unless already root.
#
#   scripts/install-deps.sh            the build and the demo
#   scripts/install-deps.sh --tests    the above and every test tool
set -euo pipefail

packages=(
  # The build: compiler, build tools, the libraries the programs link, the manual pages.
  cmake ninja-build g++ pkg-config ccache mold
  libpcap-dev nettle-dev zlib1g-dev
  nlohmann-json3-dev libcli11-dev libtomlplusplus-dev prometheus-cpp-dev
  qt6-base-dev libgl-dev
  help2man groff-base
  # The demo: network namespaces, the raw-network capability for the window.
  iproute2 procps libcap2-bin
)
test_packages=(
  # Tests, benchmarks and the clang fuzz preset.
  clang libclang-rt-14-dev clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  # What the system tests run against the programs: the package check, the capture decoder,
  # Prometheus and systemd's unit checker, Ansible, the JSON schemas, the shells' completion.
  dpkg-dev file binutils curl lintian appstream desktop-file-utils
  tshark
  prometheus systemd
  ansible-core ansible-lint
  python3-jsonschema
  bash zsh fish
)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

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
