# Sourced by the PostgreSQL benchmarks (postgres.sh, nodes.sh) once $work/pg.state names a cluster
# started by scripts/private-postgres: its URLs, SQL on it, and its CPU.

url() { scripts/private-postgres url "$work/pg.state" "$1"; }
sql() { psql -q -X -v ON_ERROR_STOP=1 "$(url postgres)" -c "$1" >/dev/null; }
# CPU seconds (user + system) of the database's processes so far: the postmaster with the children
# it has reaped (a connection's backend ends with its client), and the children still running.
pg_cpu() {
  local pm ticks
  pm=$(head -n 1 "$(cat "$work/pg.state")/data/postmaster.pid")
  ticks=$(getconf CLK_TCK)
  {
    awk '{print $14 + $15 + $16 + $17}' "/proc/$pm/stat"
    for pid in $(ps -o pid= --ppid "$pm"); do
      awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || true
    done
  } | awk -v t="$ticks" '{s += $1} END {printf "%.2f", s / t}'
}
