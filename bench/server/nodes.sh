#!/usr/bin/env bash
# morvale-server as two nodes on one private PostgreSQL 15 (scripts/private-postgres, settings at their
# defaults), loopback only, the load from bench/server/flow_load:
#   1. cross:   a visitor's message sent to node B reaching its operator's push held on node A, 200/s;
#   2. rate:    messages stored and delivered a second, 600/s offered, on one node and on two (every
#               message crosses nodes: each operator is served by one node, its visitors by the other),
#               and on one process serving the store alone (serve without --node), for what sharing costs;
#   3. kills:   20 kill -9 of a node under load (100/s) behind HAProxy (round robin, no stickiness), each
#               node started again on its port after its kill; every message the service answered 200
#               for must reach its operator exactly once (each may take up to 60 s to arrive).
# Medians of RUNS runs (the kills run once: they are 20 in a row); writes bench/server/nodes.md and
# puts it into bench/RESULTS.md.
#
#   bench/server/nodes.sh [BUILD_DIR] [RUNS] [PARTS]    e.g. bench/server/nodes.sh build/release-nogui 3
#   PARTS: a comma list of cross,rate,kills (default all of them)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
runs=${2:-3}
parts=${3:-cross,rate,kills}
server=$build/server/morvale-server
load=$build/bench/server/flow_load
work=$(mktemp -d)
scripts/private-postgres start "$work/pg.state" >/dev/null
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  scripts/private-postgres stop "$work/pg.state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
export MORVALE_PASS=flow-bench-pass-1

# shellcheck source=bench/server/private_pg.sh
. bench/server/private_pg.sh
commits() { psql -At -X "$(url postgres)" -c "SELECT xact_commit FROM pg_stat_database WHERE datname = 'flow'"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# 16 sites with two operators each, as bench/server/flow.sh (the widget allows a site 500 requests a second).
sites=$(seq -s, -f 'b%g' 1 16)
sql "CREATE DATABASE template_flow"
for s in ${sites//,/ }; do
  "$server" init --store "$(url template_flow)" --site "$s" --admin op1 >/dev/null
  "$server" operator add --store "$(url template_flow)" "$s" op2 >/dev/null
done
fresh_db() {
  sql "DROP DATABASE IF EXISTS flow WITH (FORCE)"
  sql "CREATE DATABASE flow TEMPLATE template_flow"
}

# Starts a node on port $1 (its messages in $work/node.$1.err); sets node_pid. Waits until it serves.
# With alone=1 set, a process that serves the store alone instead.
alone=0
start_node() {
  local port=$1 mode=--node
  [ "$alone" = 1 ] && mode=
  : >"$work/node.$port.err"
  "$server" serve --store "$(url flow)" $mode --listen "127.0.0.1:$port" --trusted-proxy 127.0.0.1 \
    2>>"$work/node.$port.err" &
  node_pid=$!
  pids+=("$node_pid")
  for _ in $(seq 300); do
    grep -q "serving" "$work/node.$port.err" && return 0
    kill -0 "$node_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "node on port $port did not start:" >&2
  cat "$work/node.$port.err" >&2
  return 1
}
stop_nodes() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}

# One flow run on N (1 or 2) fresh nodes; one line of key=value figures.
flow_run() {
  local n=$1
  shift
  fresh_db
  local ports=() server_pids=()
  for _ in $(seq "$n"); do
    local port
    port=$(free_port)
    start_node "$port"
    ports+=("$port")
    server_pids+=("$node_pid")
  done
  # The database's CPU and commits are counted from the start of the messages (the generator says
  # "sending") to the end of the run.
  : >"$work/load.err"
  "$load" --ports "$(IFS=,; echo "${ports[*]}")" --server-pids "$(IFS=,; echo "${server_pids[*]}")" \
    --sites "$sites" --operators 2 --limit-s 180 "$@" >"$work/load.out" 2>"$work/load.err" &
  local load_pid=$!
  until grep -q sending "$work/load.err"; do
    kill -0 "$load_pid" 2>/dev/null || break
    sleep 0.05
  done
  local cpu_before commits_before
  cpu_before=$(pg_cpu)
  commits_before=$(commits)
  wait "$load_pid" || { cat "$work/load.err" >&2; return 1; }
  local db_commits db_cpu
  db_commits=$(($(commits) - commits_before))
  db_cpu=$(awk "BEGIN {print $(pg_cpu) - $cpu_before}")
  stop_nodes
  echo "$(cat "$work/load.out") db_cpu_s=$db_cpu db_commits=$db_commits"
}

bench() {
  local key=$1 n=$2
  shift 2
  for i in $(seq "$runs"); do
    line=$(flow_run "$n" "$@") || exit 1
    echo "$key run $i: $line" >&2
    echo "$line" >>"$work/$key.runs"
  done
}

if [[ ,$parts, == *,cross,* ]]; then
  bench cross 2 --visitors 2000 --chats 400 --rate 200 --seconds 10
fi
if [[ ,$parts, == *,rate,* ]]; then
  bench rate_one 1 --visitors 2000 --chats 1000 --rate 600 --seconds 10
  bench rate_two 2 --visitors 2000 --chats 1000 --rate 600 --seconds 10
  alone=1
  bench rate_alone 1 --visitors 2000 --chats 1000 --rate 600 --seconds 10
  alone=0
fi

if [[ ,$parts, == *,kills,* ]]; then
  fresh_db
  port_a=$(free_port)
  port_b=$(free_port)
  start_node "$port_a"
  node_a=$node_pid
  start_node "$port_b"
  node_b=$node_pid
  front=$(free_port)
  cat >"$work/haproxy.cfg" <<EOF
defaults
  mode http
  timeout connect 2s
  timeout client 90s
  timeout server 90s
  timeout check 3s
  retries 3
  retry-on conn-failure
  option redispatch 1
frontend front
  bind 127.0.0.1:$front
  default_backend nodes
backend nodes
  balance roundrobin
  option forwardfor
  option httpchk GET /w/chat.css
  http-check expect status 200
  default-server inter 500ms fall 3 rise 2
  server a 127.0.0.1:$port_a check
  server b 127.0.0.1:$port_b check
EOF
  haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.log" 2>&1 &
  haproxy_pid=$!
  pids+=("$haproxy_pid")
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$front") 2>/dev/null && break; sleep 0.1; done
  # The load through the balancer; the nodes' CPU is that of the first pair (restarted nodes are new).
  "$load" --port "$front" --server-pids "$node_a,$node_b" --sites "$sites" --operators 2 --limit-s 300 \
    --visitors 400 --chats 200 --rate 100 --seconds 75 --drain-s 60 >"$work/kills.figures" 2>"$work/load.err" &
  load_pid=$!
  until grep -q sending "$work/load.err" 2>/dev/null; do
    kill -0 "$load_pid" 2>/dev/null || { cat "$work/load.err" >&2; exit 1; }
    sleep 0.2
  done
  sleep 3
  kills=0
  victim=a
  while [ "$kills" -lt 20 ] && kill -0 "$load_pid" 2>/dev/null; do
    if [ "$victim" = a ]; then
      kill -9 "$node_a"; wait "$node_a" 2>/dev/null || true
      start_node "$port_a"; node_a=$node_pid; victim=b
    else
      kill -9 "$node_b"; wait "$node_b" 2>/dev/null || true
      start_node "$port_b"; node_b=$node_pid; victim=a
    fi
    kills=$((kills + 1))
    echo "kill $kills done" >&2
    sleep 1.5  # the balancer's health check brings the node back in; then the next kill
  done
  wait "$load_pid" || { cat "$work/load.err" >&2; exit 1; }
  echo "kills=$kills $(cat "$work/kills.figures")" >>"$work/kills.runs"
  echo "kills: $(cat "$work/kills.runs")" >&2
  stop_nodes
fi

python3 - "$work" "$runs" "$build" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" "$parts" \
  "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git status --porcelain \
  --untracked-files=no 2>/dev/null | grep -q . && echo " (with uncommitted changes)" || true)" \
  "$(psql -At -X "$(url postgres)" -c "SHOW server_version")" <<'PY'
import os, statistics, sys, datetime
work, runs, build, load_before, load_after, parts, commit, pg_version = sys.argv[1:]
def rows(key):
    path = f"{work}/{key}.runs"
    if not os.path.exists(path):
        return []
    return [dict(f.split("=") for f in line.split()) for line in open(path) if line.strip()]
def med(rs, k):
    return statistics.median(float(r[k]) for r in rs)
def every(rs, k):
    return ", ".join(f"{float(r[k]):g}" for r in rs)
def verdict(ok):
    return "met" if ok else "**missed**"
out = [
    f"Measured by `bench/server/nodes.sh {build} {runs} {parts}` on {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, commit {commit};",
    f"load average before {load_before}, after {load_after} (2 cores, shared). Release build, loopback only; medians of {runs} runs.",
    f"PostgreSQL {pg_version}, private cluster (`scripts/private-postgres`), Unix socket, settings at their defaults.",
    "Both nodes, the database, the balancer and the generator share the two cores: a second node adds no CPU here,",
    "so the two-node rows show what sharing the state costs, not what a second machine would add.",
    "",
    "| figure | target | measured | server CPU (all nodes) | generator CPU | |",
    "|---|---|---|---|---|---|",
]
cross, one, two, kills, alone = rows("cross"), rows("rate_one"), rows("rate_two"), rows("kills"), rows("rate_alone")
if cross:
    out.append(f"| a visitor message on node B to the operator's push held on node A, 200 messages/s (400 chats, 2,000 visitors), p99 | <= 100 ms | p99 {med(cross, 'p99_ms'):.1f} ms (runs: {every(cross, 'p99_ms')}), p50 {med(cross, 'p50_ms'):.1f} ms; {med(cross, 'delivered'):.0f} of {med(cross, 'sent'):.0f} delivered | {med(cross, 'server_cpu_s'):.2f} s | {med(cross, 'load_cpu_s'):.2f} s | {verdict(med(cross, 'p99_ms') <= 100)} |")
if one and two:
    out.append(f"| messages stored and delivered, two nodes on one PostgreSQL, 600/s offered over 1,000 chats | >= 2,000 /s | {med(two, 'rate_per_s'):.0f} /s (runs: {every(two, 'rate_per_s')}); p99 {med(two, 'p99_ms'):.0f} ms | {med(two, 'server_cpu_s'):.2f} s | {med(two, 'load_cpu_s'):.2f} s | {verdict(med(two, 'rate_per_s') >= 2000)} |")
    out.append(f"| the same on one node | | {med(one, 'rate_per_s'):.0f} /s (runs: {every(one, 'rate_per_s')}); p99 {med(one, 'p99_ms'):.0f} ms; two nodes / one: {med(two, 'rate_per_s') / med(one, 'rate_per_s'):.2f} | {med(one, 'server_cpu_s'):.2f} s | {med(one, 'load_cpu_s'):.2f} s | |")
if alone:
    out.append(f"| the same on one process serving the store alone (no `--node`) | | {med(alone, 'rate_per_s'):.0f} /s (runs: {every(alone, 'rate_per_s')}); p99 {med(alone, 'p99_ms'):.0f} ms | {med(alone, 'server_cpu_s'):.2f} s | {med(alone, 'load_cpu_s'):.2f} s | |")
if kills:
    k = kills[0]
    bad = int(float(k['lost_acked'])) + int(float(k['duplicates']))
    out.append(f"| messages lost or delivered twice over {k['kills']} kill -9 of a node under load (100/s offered for 75 s through HAProxy, 200 chats) | 0 | {k['lost_acked']} lost of {k['accepted']} answered 200, {k['duplicates']} delivered twice; {k['delivered']} delivered of {k['sent']} sent ({int(float(k['sent'])) - int(float(k['accepted']))} sends failed with their node and were not acknowledged) | | {float(k['load_cpu_s']):.2f} s | {verdict(bad == 0)} |")
flows = cross + one + two + alone
late = sum(int(float(r["lost_acked"])) for r in flows)
twice = sum(int(float(r["duplicates"])) for r in flows)
if flows:
    out += ["", f"In the cross and rate runs: messages delivered twice {twice}; messages answered 200 but not delivered within",
            f"the 10 s the generator waits after its last send {late} (a saturated node delivers seconds late: see p99)."]
text = "\n".join(out) + "\n"
open("bench/server/nodes.md", "w").write(text)
print(text)
PY

python3 - <<'PY'
import re
path = "bench/RESULTS.md"
text = open(path, encoding="utf-8").read()
body = open("bench/server/nodes.md", encoding="utf-8").read().rstrip("\n")
new, n = re.subn(r"<!-- server-nodes -->\n.*?<!-- /server-nodes -->",
                 lambda m: "<!-- server-nodes -->\n" + body + "\n<!-- /server-nodes -->", text, flags=re.S)
if n != 1:
    raise SystemExit("bench/RESULTS.md has no server-nodes section to replace")
open(path, "w", encoding="utf-8").write(new)
PY
