#!/usr/bin/env bash
# What one request costs the gateway, counted rather than timed (the machine is shared, so
# wall-clock rates are noisy): heap allocations and CPU time of the gorvex process per request,
#   (a) "handler not found" with a valid token, the request of row (a) of bench/road.sh;
#   (b) with GORVEX_TEST_AMQP_PORT set (a broker with the /api virtual host, as
#       scripts/test-services.sh starts), GET /iec104/api/version, one AMQP command round trip
#       to a fake back-end, the request of bench/amqp_roundtrip.sh;
#   (c) GET /new_auth/x forwarded to a local nginx target, the request of row (b) of
#       bench/road.sh.
# BENCH_CALLGRIND=1 also counts the instructions per request under valgrind (slow).
# GORVEX_BIN compares another binary (e.g. one built from an older commit); BENCH_ROWS picks
# rows (default "a b c").
# Loopback only; stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${BENCH_DURATION:-4}
conns=${BENCH_CONNECTIONS:-16}

build=${BENCH_BUILD_DIR:-build}
scripts/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target gorvex alloc_counter fake_backend >/dev/null
bin=${GORVEX_BIN:-$build/gorvex}
counter=$(cd "$build" && pwd)/bench/alloc_counter.so # the build directory may be absolute

work=$(mktemp -d /tmp/gorvex-cost.XXXXXX)
. bench/bench_lib.sh

ready() { # url header expected-status
  local code
  for _ in $(seq 50); do
    code=$(curl -s -o /dev/null -m 2 -w '%{http_code}' -H "$2" "$1" || true)
    [ "$code" = "$3" ] && return 0
    sleep 0.2
  done
  echo "unexpected answer $code from $1 (wanted $3)" >&2; return 1
}

requests() { # url header: drives the gateway, prints the number of requests answered
  wrk -t 2 -c "$conns" -d "${duration}s" --timeout 10s -H "$2" "$1" \
    | awk '/requests in/ {print $1}'
}

measure() { # label name port url header expected-status
  local label=$1 name=$2 port=$3 url=$4 header=$5 status=$6 pid n allocs cpu ir
  ALLOC_COUNTER_OUT=$work/$name.counts LD_PRELOAD=$counter "$bin" -c "$work/$name.ini" \
    > "$work/$name.out" 2>&1 &
  pid=$!
  wait_port "$port"
  ready "$url" "$header" "$status"
  wrk -t 1 -c 4 -d 1s -H "$header" "$url" >/dev/null # warm-up
  kill -USR2 "$pid"; sleep 0.2
  n=$(requests "$url" "$header")
  kill -USR2 "$pid"; sleep 0.2
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  read -r allocs cpu < <(awk '{a[NR]=$2; c[NR]=$4} END {print a[2]-a[1], c[2]-c[1]}' \
    "$work/$name.counts")
  ir=-
  if [ "${BENCH_CALLGRIND:-0}" = 1 ]; then # instructions, counted only while requests run
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$name.cg" \
      "$bin" -c "$work/$name.ini" > "$work/$name.out" 2>&1 &
    pid=$!
    wait_port "$port"
    ready "$url" "$header" "$status"
    callgrind_control -i on "$pid" >/dev/null 2>&1
    local m
    m=$(duration=$((duration * 2)) requests "$url" "$header")
    callgrind_control -i off "$pid" >/dev/null 2>&1
    callgrind_control -d "$pid" >/dev/null 2>&1
    kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
    ir=$(cat "$work/$name".cg* | awk -v n="$m" '/^totals:/ {s += $2} END {printf "%.0f", s / n}')
  fi
  printf '%-36s %9s %14.1f %10.2f %14s\n' "$label" "$n" \
    "$(awk -v a="$allocs" -v n="$n" 'BEGIN {print a / n}')" \
    "$(awk -v c="$cpu" -v n="$n" 'BEGIN {print c / n}')" "$ir"
}

printf '%-36s %9s %14s %10s %14s\n' "$(basename "$bin"), per request" requests allocations \
  "CPU us" instructions

rows=${BENCH_ROWS:-a b c}
if [[ $rows == *a* ]]; then
gw_port=$(port)
write_ini road "$gw_port" "GATEWEBFACE=DISABLE" "amqp://guest:guest@127.0.0.1:1"
measure "(a) handler not found, valid token" road "$gw_port" \
  "http://127.0.0.1:$gw_port/nothing" "Authorization: Bearer $(token '{"b":{"admin":""}}')" 404
fi

if [[ $rows == *c* ]]; then
target_port=$(port)
nginx_conf target 4 "server { listen 127.0.0.1:$target_port;
  location / { default_type application/json; return 200 '{\"ok\":true}'; } }"
nginx -c "$work/target/nginx.conf" & pids+=($!)
wait_port "$target_port"
gw_port=$(port)
write_ini forward "$gw_port" "GATEWEBFACE=DISABLE
AUTH_IP=127.0.0.1
AUTH_PORT=$target_port" "amqp://guest:guest@127.0.0.1:1"
measure "(c) forward to a local target" forward "$gw_port" \
  "http://127.0.0.1:$gw_port/new_auth/x" "X-Bench: 1" 200
fi

[[ $rows == *b* ]] && [ -n "${GORVEX_TEST_AMQP_PORT:-}" ] || exit 0
broker="amqp://guest:guest@127.0.0.1:$GORVEX_TEST_AMQP_PORT"
printf '{"version":[{"data":{"version":"1.0.0"}}]}' > "$work/script.json"
"$build/tests/fake_backend" --url "$broker" --vhost /api --exchange nelqa.api \
  --queue "fb.cost.$$" --bind cmd.in.iec104 --script "$work/script.json" \
  > /dev/null 2>&1 & pids+=($!)
gw_port=$(port)
write_ini amqp "$gw_port" "GATEWEBFACE=ENABLE
FORWARD_TORNEL_APPSANDBOX=DISABLE
R_IEC104_ROUTE_KEY=cmd.in.iec104" "$broker"
measure "(b) AMQP round trip, iec104 version" amqp "$gw_port" \
  "http://127.0.0.1:$gw_port/iec104/api/version" \
  "Authorization: Bearer $(token '{"iec104":{"admin":""}}')" 200
