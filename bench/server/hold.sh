#!/usr/bin/env bash
# Held long requests on loopback: how many one server process holds at once, its memory (RSS) and
# CPU, and the load generator's own CPU, for morvale-server's front (server/net) and for cpp-httplib
# (the stand-in service's library). Medians of RUNS runs; writes bench/server/hold.md and puts it
# into bench/RESULTS.md's morvale-server section.
#
#   bench/server/hold.sh [BUILD_DIR] [CONNECTIONS] [HOLD_SECONDS] [RUNS]
#   e.g. bench/server/hold.sh build/release 10000 20 3
#
# Both programs raise their descriptor limit to the hard limit (ulimit -Hn): each needs CONNECTIONS
# plus a few dozen descriptors. Each run is bounded: HOLD_SECONDS + 20 s at most.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
connections=${2:-10000}
hold=${3:-20}
runs=${4:-3}
bin=$build/bench/server
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# One run: one line of key=value figures, the server's then the generator's.
run_once() {
  "$bin/hold_server" --hold-ms $((hold * 1000)) "$@" >"$work/server.out" 2>"$work/server.err" &
  local pid=$!
  for _ in $(seq 600); do grep -q '^port ' "$work/server.out" && break; sleep 0.1; done
  local port figures
  port=$(awk '/^port /{print $2}' "$work/server.out")
  if [ -z "$port" ]; then
    echo "hold_server did not start within a minute:" >&2
    cat "$work/server.err" >&2
    kill -TERM "$pid" 2>/dev/null || true
    return 1
  fi
  figures=$("$bin/hold_load" --port "$port" --server-pid "$pid" --connections "$connections" \
            --limit-s $((hold + 20)))
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$(grep '^max_held=' "$work/server.out") $figures"
}

bench() {
  local key=$1
  shift
  for i in $(seq "$runs"); do
    line=$(run_once "$@") || exit 1
    echo "$key run $i: $line" >&2
    echo "$line" >>"$work/$key.runs"
  done
}

bench asio --impl asio --threads 2
bench httplib64 --impl httplib --pool 64
bench httplibN --impl httplib --pool "$connections"

python3 - "$work" "$connections" "$hold" "$runs" "$build" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "$(ulimit -Hn)" "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git status --porcelain \
  --untracked-files=no 2>/dev/null | grep -q . && echo " (with uncommitted changes)" || true)" <<'PY'
import statistics, sys, datetime
work, n, hold, runs, build, load_before, load_after, fd_limit, commit = sys.argv[1:]
def medians(key):
    rows = [dict(f.split("=") for f in line.split()) for line in open(f"{work}/{key}.runs") if line.strip()]
    return {k: statistics.median(float(r[k]) for r in rows) for k in rows[0]}
names = {
    "asio": "morvale-server's front (Asio/Beast, 2 I/O threads)",
    "httplib64": "cpp-httplib 0.11.4, pool of 64 threads (the stand-in service's)",
    "httplibN": f"cpp-httplib 0.11.4, a thread per connection (pool of {n})",
}
lines = [
    f"Measured by `bench/server/hold.sh {build} {n} {hold} {runs}` on "
    f"{datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, commit {commit}; load average before {load_before}, after {load_after}.",
    f"{n} connections on loopback each send one request, which the server holds {hold} s before it answers (a long poll);",
    f"medians of {runs} runs, each bounded to {int(hold) + 20} s. Descriptor limit: {fd_limit} (hard; both programs raise",
    f"their soft limit to it, and each needs the connections plus a few dozen).",
    "",
    "| server | held at once | answered in the run | server RSS, peak (MB) | server CPU (s) | generator CPU (s) | all sent after (s) |",
    "|---|---|---|---|---|---|---|",
]
for key in ("asio", "httplib64", "httplibN"):
    m = medians(key)
    lines.append(f"| {names[key]} | {m['max_held']:.0f} | {m['replied']:.0f} of {n} | {m['server_rss_mb']:.1f} | "
                 f"{m['server_cpu_s']:.2f} | {m['load_cpu_s']:.2f} | {m['all_sent_s']:.2f} |")
a, p, t = medians("asio"), medians("httplib64"), medians("httplibN")
per = a["server_rss_mb"] * 1024 / float(n)
lines += [
    "",
    f"Choice: Boost.Asio/Beast (Debian's Boost 1.74, header-only) under morvale-server. There a held request is a socket,",
    f"a connection object and the kept Respond, and no thread: two I/O threads held all {a['max_held']:.0f} at a peak of",
    f"{a['server_rss_mb']:.1f} MB ({per:.1f} kB a request, the process's fixed part included; the kernel's socket buffers are",
    f"not in RSS) and answered every one when its hold ended, on {a['server_cpu_s']:.2f} s of the server's CPU for the",
    f"whole run. cpp-httplib gives each request it works on a thread: with the stand-in service's pool of 64 it held",
    f"{p['max_held']:.0f} and the rest waited in its queue ({p['replied']:.0f} answered in the run, 64 per hold period); with a",
    f"thread per connection it held at most {t['max_held']:.0f} at once, at {t['server_rss_mb']:.1f} MB, and had answered",
    f"{t['replied']:.0f} when the run ended. The generator's own CPU is in the table: it shares the two cores.",
    "For cpp-httplib the benchmark defines CPPHTTPLIB_USE_POLL and a listen backlog of 4096, its best showing: its",
    "defaults (select(), which cannot watch descriptors above 1023, and a backlog of 5) fail earlier.",
]
open("bench/server/hold.md", "w").write("\n".join(lines) + "\n")
PY

# Into RESULTS.md, between its markers (bench/run puts the same file there on a full run).
python3 - <<'PY'
import re
path = "bench/RESULTS.md"
text = open(path, encoding="utf-8").read()
body = open("bench/server/hold.md", encoding="utf-8").read().rstrip("\n")
new, n = re.subn(r"<!-- server-hold -->\n.*?<!-- /server-hold -->",
                 lambda m: "<!-- server-hold -->\n" + body + "\n<!-- /server-hold -->", text, flags=re.S)
if n != 1:
    raise SystemExit("bench/RESULTS.md has no server-hold section to replace")
open(path, "w", encoding="utf-8").write(new)
PY
cat bench/server/hold.md
