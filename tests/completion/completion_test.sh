#!/usr/bin/env bash
# Loads the completion script of one shell and completes kx520ctl command lines with it: a
# command, an option of a command, a name of the inventory and a MAC address of the last list.
#
#   completion_test.sh SHELL KX520CTL COMPLETIONS_DIR
#
# Without SHELL installed the test is skipped (scripts/install-deps.sh installs bash, zsh and
# fish); where the environment variable CI is set, a missing shell fails it instead.
set -euo pipefail
shell=$1
program=$2
scripts=$3

if ! command -v "$shell" >/dev/null; then
  if [[ -n ${CI:-} ]]; then
    echo "$shell is not installed, and CI needs it: run scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "SKIPPED: $shell is not installed (scripts/install-deps.sh installs it)"
  exit 0
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/kx520" "$home/cache/kx520" "$home/bin"
cat >"$home/config/kx520/inventory.toml" <<'TOML'
[bridge.roof]
mac = "02-4b-58-35-32-01"
password_file = "roof.pw"

[bridge.cellar]
mac = "02-4b-58-35-32-02"
password_file = "roof.pw"

# A name is the user's free text: completing it must not run it.
[bridge."x$(touch ran)"]
mac = "02-4b-58-35-32-03"
password_file = "roof.pw"
TOML
cat >"$home/site-b.toml" <<'TOML'
[bridge.attic]
mac = "02-4b-58-35-32-04"
password_file = "roof.pw"
TOML
printf '02-4b-58-35-32-07\tlab bridge\n' >"$home/cache/kx520/last-list"
ln -s "$program" "$home/bin/kx520ctl"
export PATH="$home/bin:$PATH" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" HOME="$home"
export ASAN_OPTIONS=detect_leaks=0
cd "$home"

# Each case: the words typed (the last one being completed) and a candidate that must be offered.
cases=(
  "kx520ctl sta|status"
  "kx520ctl -i eth0 --wait 500 inf|info"
  "kx520ctl status --wa|--watch"
  "kx520ctl --json set roof --ss|--ssid"
  "kx520ctl status ro|roof"
  "kx520ctl -i eth0 info cel|cellar"
  "kx520ctl backup 02-4b|02-4b-58-35-32-07"
  'kx520ctl info x|x$(touch ran)'
  "kx520ctl --inventory site-b.toml status at|attic"
  "kx520ctl --inventory=site-b.toml info at|attic"
  "kx520ctl --inventory ~/site-b.toml info at|attic"
)

failed=0
for c in "${cases[@]}"; do
  line=${c%|*}
  want=${c#*|}
  read -r -a words <<<"$line"
  case $shell in
    bash)
      got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
                     _kx520ctl; printf "%s\n" "${COMPREPLY[@]}"' _ "$scripts/bash/kx520ctl" \
        "${words[@]}")
      ;;
    zsh)
      # compadd and _files stand in for the completion system, so the function runs as a
      # script: compadd prints the candidates it is given.
      got=$(zsh -f -c 'fpath=("$1" $fpath); shift
                       compadd() { [[ $1 == -a ]] && print -l -- ${(P)2} }
                       _files() { : }
                       autoload -Uz _kx520ctl
                       words=("$@"); CURRENT=$#
                       _kx520ctl' _ "$scripts/zsh" "${words[@]}")
      ;;
    fish)
      got=$(fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
        "$scripts/fish/kx520ctl.fish" "$line" | cut -f1)
      ;;
    *)
      echo "no completion script for $shell" >&2
      exit 1
      ;;
  esac
  if ! grep -qxF -- "$want" <<<"$got"; then
    echo "FAIL: $shell completes '$line' without '$want'; it offers: $(tr '\n' ' ' <<<"$got")"
    failed=1
  else
    echo "ok: '$line' -> $want"
  fi
done
if [[ -e "$home/ran" ]]; then
  echo "FAIL: $shell ran a command found in an inventory name while completing"
  failed=1
fi
exit $failed
