#!/usr/bin/env bash
# Two runs of scripts/install-deps at once on a checkout without Node: the
# pinned Node is fetched once, both runs end with 0, and what is left is one
# whole Node (the second run used to fetch it again and replace the first's
# while the first went on to use it). Needs npm on the PATH and npm's
# registry or its cache, as install-deps itself does.
set -euo pipefail
source="$(cd "$(dirname "$0")/../.." && pwd)"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/scripts"
cp "$source/scripts/install-deps" "$source/scripts/node-env" "$root/scripts/"

status=0
bash "$root/scripts/install-deps" >"$root/first.log" 2>&1 &
first=$!
bash "$root/scripts/install-deps" >"$root/second.log" 2>&1 &
second=$!
wait "$first" || { echo "the first run ended with $?:"; cat "$root/first.log"; status=1; }
wait "$second" || { echo "the second run ended with $?:"; cat "$root/second.log"; status=1; }

fetched=$(cat "$root/first.log" "$root/second.log" | grep -c '^Fetching Node' || true)
if [ "$fetched" != 1 ]; then
  echo "Node was fetched $fetched times, not once:"
  cat "$root/first.log" "$root/second.log"
  status=1
fi
have=$("$root/.tools/node/bin/node" --version 2>&1 || true)
wanted=$(sed -n 's/^node_version=//p' "$source/scripts/install-deps")
if [ "$have" != "v$wanted" ]; then
  echo "the Node left in place says '$have', not v$wanted"
  status=1
fi
leftovers=$(find "$root/.tools" -mindepth 1 -maxdepth 1 ! -name node ! -name install.lock)
if [ -n "$leftovers" ]; then
  echo "left beside the Node: $leftovers"
  status=1
fi
[ "$status" -eq 0 ] && echo "one fetch, both runs ended with 0, one whole Node left"
exit "$status"
