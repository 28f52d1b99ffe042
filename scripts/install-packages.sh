#!/usr/bin/env bash
# Installs the Debian packages named in scripts/packages/<list>.txt that are
# not installed yet. Usage: install-packages.sh LIST...   (e.g. build unit)
#                    or: install-packages.sh --all     (every list: what the
# test tree's configure and every test layer need)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$@")
if [[ $# -eq 1 && $1 == --all ]]; then
  lists=()
  for file in "$here"/packages/*.txt; do lists+=("$(basename "$file" .txt)"); done
fi
wanted=()
for list in "${lists[@]}"; do
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done <"$here/packages/$list.txt"
done
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
