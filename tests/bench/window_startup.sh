#!/usr/bin/env bash
# Start-up time and memory of the desktop window beside a bare WebKit window,
# under Xvfb, each run with a fresh home.
#
#   tests/bench/window_startup.sh [RUNS]      (default 7 runs)
#
# The two programs:
#   window  the real window, service and page (brisvane-window-probe, the
#           window with a test script added);
#   bare    brisvane-bare-window: one 920 x 800 GTK window with a WebKit view
#           on a small inline page, hardware acceleration off, as in the window.
# Both get the same script at document start (painted.js) over the same
# message channel, and print the wall clock once the page has loaded and two
# animation frames followed, that is once its first frame is painted.
#
# Each run starts the two programs one after the other (their order swapped
# every run) and measures, for each:
#   painted  ms from start until the page is painted (as above);
#   pss      kB of proportional memory (smaps_rollup) SETTLE seconds after the
#            paint (default 2): of the program (ui), its WebKit web process(es)
#            (web) and network process (net), and of all its processes (all).
# Prints every run, the median of each figure and the ratios window / bare.
#
# Uses the build in $BRISVANE_BUILD_DIR (default: build/ at the repository root).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BRISVANE_BUILD_DIR:-$root/build}
probe=$build/app/shell/brisvane-window-probe
bare=$build/tests/brisvane-bare-window
script=$here/painted.js
runs=${1:-7}
settle=${SETTLE:-2}

for binary in "$probe" "$bare"; do
  [ -x "$binary" ] || { echo "missing $binary (build brisvane-window-probe brisvane-bare-window)" >&2; exit 1; }
done

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

display=""
for n in $(seq 151 250); do
  { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && { display=":$n"; break; }
    sleep 0.1
  done
  [ -n "$display" ] && break
  kill "$xvfb_pid" 2>/dev/null || true; xvfb_pid=""
done
[ -n "$display" ] || { echo "no free display for Xvfb" >&2; exit 1; }

now_ms() { local t=$EPOCHREALTIME; echo $(( ${t%[.,]*} * 1000 + 10#${t#*[.,]} / 1000 )); }
pss_kb() { awk '$1 == "Pss:" {print $2; found = 1} END {if (!found) print 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# The process and every process under it.
tree() {
  local pid
  echo "$1"
  for pid in $(ps -o pid= --ppid "$1"); do tree "$pid"; done
}

fresh_env() {
  rm -rf "$tmp/home" "$tmp/data" "$tmp/run"
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/run"
  chmod 700 "$tmp/run"
  run_env=(env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME
    -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u BRISVANE_TEST_MOUNT
    DISPLAY="$display" HOME="$tmp/home" BRISVANE_HOME="$tmp/data"
    XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1 GDK_BACKEND=x11)
}

# measure KIND: one start of one program; sets figures to "painted ui web net all".
measure() {
  local kind=$1 start painted_at="" pid pids ui=0 web=0 net=0 all=0 kb
  fresh_env
  : >"$tmp/out"
  start=$(now_ms)
  if [ "$kind" = window ]; then
    "${run_env[@]}" "$probe" "$script" bench bench >"$tmp/out" 2>/dev/null &
  else
    "${run_env[@]}" "$bare" "$script" >"$tmp/out" 2>/dev/null &
  fi
  app_pid=$!
  for _ in $(seq 6000); do
    painted_at=$(awk '$1 == "painted-at" {print $2; exit}' "$tmp/out")
    [ -n "$painted_at" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.01
  done
  if [ -z "$painted_at" ]; then
    echo "$kind: the page did not paint" >&2
    exit 1
  fi
  sleep "$settle"
  pids=$(tree "$app_pid")
  for pid in $pids; do
    kb=$(pss_kb "$pid")
    all=$(( all + kb ))
    if [ "$pid" = "$app_pid" ]; then ui=$kb; continue; fi
    case "$(ps -o comm= -p "$pid")" in
      WebKitWebProces*) web=$(( web + kb )) ;;
      WebKitNetworkPr*) net=$(( net + kb )) ;;
    esac
  done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  # The next start begins once every process of this one has gone.
  for _ in $(seq 100); do
    local left=""
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ -z "$left" ] && break
    sleep 0.05
  done
  figures="$(( painted_at - start )) $ui $web $net $all"
}

cd "$tmp"
header=$(printf '%-4s %-6s %8s %9s %9s %9s %9s' run prog painted ui-pss web-pss net-pss all-pss)
echo "$header"
results=()
for run in $(seq "$runs"); do
  if (( run % 2 )); then order=(bare window); else order=(window bare); fi
  for kind in "${order[@]}"; do
    measure "$kind"
    # shellcheck disable=SC2086
    line=$(printf '%-4s %-6s %8s %9s %9s %9s %9s' "$run" "$kind" $figures)
    echo "$line"
    results+=("$line")
  done
done

echo
echo "$header"
printf '%s\n' "${results[@]}" | awk '
  function median(kind, col,    a, n, r, x, y, t) {
    n = 0
    for (r = 1; r <= rows; r++) if (prog[r] == kind) a[++n] = v[r, col]
    for (x = 1; x <= n; x++) for (y = x + 1; y <= n; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { rows = NR; prog[NR] = $2; for (i = 3; i <= NF; i++) v[NR, i] = $i; cols = NF }
  END {
    for (k = 1; k <= 2; k++) {
      kind = k == 1 ? "bare" : "window"
      printf "%-4s %-6s %8d", "med", kind, median(kind, 3)
      for (i = 4; i <= cols; i++) printf " %9d", median(kind, i)
      printf "\n"
    }
    printf "%-4s %-6s %8.2f", "x", "ratio", median("window", 3) / median("bare", 3)
    for (i = 4; i <= cols; i++) {
      b = median("bare", i)
      if (b > 0) printf " %9.2f", median("window", i) / b; else printf " %9s", "-"
    }
    printf "\n"
  }'
echo "(painted: ms from start; memory: kB PSS, ${settle} s after the paint; ui = the program," \
  "web = WebKit web process, net = network process, all = every process of the program;" \
  "ratio = window / bare)"
