#!/usr/bin/env bash
# What one request costs the gateway, counted rather than timed (the machine is shared, so
# wall-clock rates are noisy): heap allocations and CPU time of the gorvex process per
# "handler not found" request with a valid token, the request of row (a) of bench/road.sh.
# BENCH_CALLGRIND=1 also counts the instructions per request under valgrind (slow).
# GORVEX_BIN compares another binary (e.g. one built from an older commit).
# Loopback only; stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${BENCH_DURATION:-4}
conns=${BENCH_CONNECTIONS:-16}

build=${BENCH_BUILD_DIR:-build}
scripts/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target gorvex alloc_counter >/dev/null
bin=${GORVEX_BIN:-$build/gorvex}
counter=$(pwd)/$build/bench/alloc_counter.so

work=$(mktemp -d /tmp/gorvex-cost.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

port() { # a free loopback port
  local p
  while :; do
    p=$((10000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
wait_port() {
  for _ in $(seq 300); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  echo "port $1 did not open" >&2; return 1
}

gw_port=$(port)
cat > "$work/gorvex.ini" <<EOF
[GENERAL_SETTINGS]
LOG_FILE_PATH=$work/gorvex.log
LOG_LEVEL=ERROR
RAM_USER_DB_SERVICE=ENABLE
SIGN_KEY=bench-key
GATEWEBFACE=DISABLE
[QHTTP_SETTINGS]
HOST=127.0.0.1
PORT=$gw_port
[AMQP_API_SETTINGS]
R_LOGIN=amqp://guest:guest@127.0.0.1:1
[RAM_USER_DB_SERVICE_SETTINGS]
R_LOGIN=amqp://guest:guest@127.0.0.1:1
EOF
# Let the file leave the gateway's recent-change window, in which it is re-read by design.
touch -d '-10 seconds' "$work/gorvex.ini"

b64() { base64 -w0 | tr -d '='; }
p1=$(printf '{"alg":"HS256","typ":"JWT"}' | b64)
p2=$(printf '{"email":"bench@example.org","exp":2000000000,"ver":"2.0","apiKeys":["k"],"claims":{"b":{"admin":""}}}' | b64)
sig=$(printf '%s' "$p1.$p2" | openssl dgst -md5 -hmac bench-key | awk '{print $NF}')
auth="Authorization: Bearer $p1.$p2.$(printf '%s' "$sig" | b64)"
url="http://127.0.0.1:$gw_port/nothing"

requests() { # drives the gateway; prints the number of requests answered
  wrk -t 2 -c "$conns" -d "${duration}s" -H "$auth" "$url" | awk '/requests in/ {print $1}'
}

# Allocations and CPU time, from the preloaded counter's lines before and after.
ALLOC_COUNTER_OUT=$work/counts LD_PRELOAD=$counter "$bin" -c "$work/gorvex.ini" \
  > "$work/gorvex.out" 2>&1 &
pid=$!
wait_port "$gw_port"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "$auth" "$url")
[ "$code" = 404 ] || { echo "unexpected answer $code" >&2; exit 1; }
wrk -t 1 -c 4 -d 1s -H "$auth" "$url" >/dev/null # warm-up
kill -USR2 "$pid"; sleep 0.2
n=$(requests)
kill -USR2 "$pid"; sleep 0.2
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
read -r allocs cpu < <(awk '{a[NR]=$2; c[NR]=$4} END {print a[2]-a[1], c[2]-c[1]}' "$work/counts")
printf '%-40s %10s %14s %12s\n' "handler not found, valid token" requests "allocations/r" "CPU us/r"
printf '%-40s %10s %14.1f %12.2f\n' "$(basename "$bin")" "$n" \
  "$(awk -v a="$allocs" -v n="$n" 'BEGIN {print a / n}')" \
  "$(awk -v c="$cpu" -v n="$n" 'BEGIN {print c / n}')"

[ "${BENCH_CALLGRIND:-0}" = 1 ] || exit 0
# Instructions, counted only while the requests run.
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/callgrind.out" \
  "$bin" -c "$work/gorvex.ini" > "$work/gorvex.out" 2>&1 &
pid=$!
wait_port "$gw_port"
curl -s -o /dev/null -H "$auth" "$url"
callgrind_control -i on "$pid" >/dev/null 2>&1
n=$(duration=$((duration * 2)) requests)
callgrind_control -i off "$pid" >/dev/null 2>&1
callgrind_control -d "$pid" >/dev/null 2>&1
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
ir=$(cat "$work"/callgrind.out* | awk '/^totals:/ {s += $2} END {print s}')
printf '%-40s %10s %14s\n' "" requests "instructions/r"
printf '%-40s %10s %14.0f\n' "$(basename "$bin") under callgrind" "$n" \
  "$(awk -v i="$ir" -v n="$n" 'BEGIN {print i / n}')"
