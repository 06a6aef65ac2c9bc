#!/usr/bin/env bash
# What a request head's shape costs the gateway: CPU time of the gorvex process per request for
# heads filled to just under the head limit (80 KiB), each against a neutral head on the same
# route with as many header lines and the same bytes that name nothing (no Connection list, no
# cookie, no repeated name; for the query, one parameter), measured just before it. Shapes:
#   1 headers that the Connection header names     2 as many headers and other names listed
#   3 a Connection list alone                      4 many cookies in one Cookie header
#   5 a Cookie header repeated                     6 one header name repeated
#   7 a long Accept-Encoding list                  8 many query parameters
#   9 header names made to share one hash under any seed of Qt's byte hash
# on the routes
#   auth     GET /auth/x, forwarded without a token to a local nginx target;
#   api      GET /api/x, forwarded with a valid token to the same target;
#   nothing  GET /nothing with a valid token, answered 404 by the gateway itself.
# Every answer's status is checked, and a head 1 KiB larger must be answered 431.
# BENCH_CALLGRIND=1 also counts the instructions per request under valgrind (a run takes about
# three minutes instead of one and a half; BENCH_CALLGRIND_REQUESTS and _SECONDS, 20 and 5 s,
# bound each measurement there).
# GORVEX_BIN compares another binary (e.g. one built from an older commit); BENCH_ROWS picks
# routes and shapes (e.g. "api 1 2"; a missing kind means all of it). Each measurement stops
# after BENCH_REQUESTS requests or BENCH_SECONDS, whichever comes first, so a head that costs
# 100 ms still takes a few seconds; it is taken in BENCH_ROUNDS rounds that alternate with the
# neutral head's, and the least CPU time of the rounds counts, as the machine is shared.
# Loopback only; stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
head_bytes=${BENCH_HEAD_BYTES:-81856} # 80 KiB less 64 bytes
requests=${BENCH_REQUESTS:-1000}
seconds=${BENCH_SECONDS:-2}
rounds=${BENCH_ROUNDS:-3}
round_requests=$(((requests + rounds - 1) / rounds))
round_seconds=$(awk -v s="$seconds" -v r="$rounds" 'BEGIN {print s / r}')

build=${BENCH_BUILD_DIR:-build}
scripts/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target gorvex alloc_counter head_client >/dev/null
bin=${GORVEX_BIN:-$build/gorvex}
counter=$(cd "$build" && pwd)/bench/alloc_counter.so # the build directory may be absolute
client=$build/bench/head_client

work=$(mktemp -d /tmp/gorvex-head.XXXXXX)
. bench/bench_lib.sh

shapes=(connection-named connection-other connection-alone cookies cookie-lines same-name
  accept-encoding query shared-hash)
labels=("headers named by Connection" "headers, other names listed" "Connection list alone"
  "cookies in one Cookie header" "Cookie header repeated" "one name repeated"
  "long Accept-Encoding list" "query parameters" "names sharing one hash")
picked_routes=() picked_shapes=()
for w in ${BENCH_ROWS:-}; do
  case $w in
    auth | api | nothing) picked_routes+=("$w") ;;
    [1-9]) picked_shapes+=("$w") ;;
    *) echo "BENCH_ROWS: unknown row $w" >&2; exit 2 ;;
  esac
done
[ ${#picked_routes[@]} -gt 0 ] || picked_routes=(auth api nothing)
[ ${#picked_shapes[@]} -gt 0 ] || picked_shapes=(1 2 3 4 5 6 7 8 9)

# The target takes heads as large as the gateway's and answers small. Debian's nginx refuses
# more than 1000 header lines unless told otherwise (max_headers, where the build knows it).
target_port=$(port)
target_server="server { listen 127.0.0.1:$target_port;
  location / { default_type application/json; return 200 '{\"ok\":true}'; } }"
nginx_conf target 4 "large_client_header_buffers 4 128k; max_headers 20000; $target_server"
nginx -t -q -c "$work/target/nginx.conf" 2>/dev/null \
  || nginx_conf target 4 "large_client_header_buffers 4 128k; $target_server"
nginx -c "$work/target/nginx.conf" & pids+=($!)
wait_port "$target_port"

gw_port=$(port)
write_ini gorvex "$gw_port" "GATEWEBFACE=ENABLE
FORWARD_TORNEL_APPSANDBOX=ENABLE
AUTH_IP=127.0.0.1
AUTH_PORT=$target_port
APP_IP=127.0.0.1
APP_PORT=$target_port" "amqp://guest:guest@127.0.0.1:1"
bearer="Authorization: Bearer $(token '{"appsandbox":{"admin":""},"b":{"admin":""}}')"

route_name='' route_path='' route_status='' route_header=()
set_route() { # route
  route_name=$1
  case $1 in
    auth) route_path=/auth/x route_status=200 route_header=() ;;
    api) route_path=/api/x route_status=200 route_header=("$bearer") ;;
    nothing) route_path=/nothing route_status=404 route_header=("$bearer") ;;
  esac
}

send() { # shape status bytes count seconds: prints the number of requests answered
  "$client" "$gw_port" "$route_path" "$1" "$2" "$3" "$4" "$5" ${route_header[@]+"${route_header[@]}"} \
    | awk '{print $2}'
}

send_print() { # shape: the head itself
  "$client" "$gw_port" "$route_path" "$1" 0 "$head_bytes" 0 0 ${route_header[@]+"${route_header[@]}"}
}

gw_pid=
start_gateway() { # cpu | callgrind
  if [ "$1" = cpu ]; then
    ALLOC_COUNTER_OUT=$work/counts LD_PRELOAD=$counter "$bin" -c "$work/gorvex.ini" \
      > "$work/gorvex.out" 2>&1 &
  else
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$route_name.cg" \
      "$bin" -c "$work/gorvex.ini" > "$work/gorvex.out" 2>&1 &
  fi
  gw_pid=$!
  pids+=("$gw_pid")
  wait_port "$gw_port"
}
stop_gateway() {
  kill -TERM "$gw_pid"; wait "$gw_pid" 2>/dev/null || true
  unset 'pids[${#pids[@]}-1]'
}

counted() { # lines: asks the gateway for its counters, waits for the given line of them
  kill -USR2 "$gw_pid"
  for _ in $(seq 200); do
    [ "$(wc -l < "$work/counts")" -ge "$1" ] && return 0
    sleep 0.01
  done
  echo "no counters from the gateway" >&2; return 1
}

cpu_us() { # shape: CPU microseconds of the gateway per request
  local n
  : > "$work/counts"
  counted 1 || return
  n=$(send "$1" "$route_status" "$head_bytes" "$round_requests" "$round_seconds") || return
  counted 2 || return
  awk -v n="$n" '{c[NR]=$4} END {printf "%.1f", (c[2]-c[1]) / n}' "$work/counts"
}

instructions() { # shape: instructions of the gateway per request, counted only while it runs
  local n dumps
  callgrind_control -i on "$gw_pid" >/dev/null 2>&1
  n=$(send "$1" "$route_status" "$head_bytes" "${BENCH_CALLGRIND_REQUESTS:-20}" \
    "${BENCH_CALLGRIND_SECONDS:-5}") || return
  callgrind_control -i off "$gw_pid" >/dev/null 2>&1
  # Each dump goes to a file of its own, numbered from 1, and starts the count anew.
  local out=$work/$route_name.cg
  dumps=$(find "$work" -path "$out.*" | wc -l)
  callgrind_control -d "$gw_pid" >/dev/null 2>&1
  for _ in $(seq 100); do [ -s "$out.$((dumps + 1))" ] && break; sleep 0.1; done
  awk -v n="$n" '/^totals:/ {s += $2} END {printf "%.0f", s / n}' "$out.$((dumps + 1))"
}

declare -A cpu cpu_ref ir ir_ref lines
measure_route() { # route
  set_route "$1"
  start_gateway cpu
  # The first requests of a process cost more; and the head limit is where it is thought.
  send "neutral:${shapes[0]}" "$route_status" "$head_bytes" 200 0.5 >/dev/null
  send "neutral:${shapes[0]}" 431 $((head_bytes + 1024)) 1 0 >/dev/null
  local s ref got
  for s in "${picked_shapes[@]}"; do
    ref=() got=()
    for _ in $(seq "$rounds"); do
      ref+=("$(cpu_us "neutral:${shapes[s - 1]}")")
      got+=("$(cpu_us "${shapes[s - 1]}")")
    done
    cpu_ref[$1.$s]=$(least "${ref[@]}")
    cpu[$1.$s]=$(least "${got[@]}")
    # Less the request line and the blank line that ends the head.
    lines[$1.$s]=$(($(send_print "${shapes[s - 1]}" | wc -l) - 2))
  done
  stop_gateway
  [ "${BENCH_CALLGRIND:-0}" = 1 ] || return 0
  start_gateway callgrind
  send "neutral:${shapes[0]}" "$route_status" "$head_bytes" 5 30 >/dev/null
  for s in "${picked_shapes[@]}"; do
    ir_ref[$1.$s]=$(instructions "neutral:${shapes[s - 1]}")
    ir[$1.$s]=$(instructions "${shapes[s - 1]}")
  done
  stop_gateway
}

for r in "${picked_routes[@]}"; do measure_route "$r"; done

printf '%s, per request; heads of %s bytes, each against a neutral head (goal: ratio <= 2)\n' \
  "$(basename "$bin")" "$head_bytes"
printf '%-8s %-32s %6s %10s %10s %6s %14s %14s %6s\n' route shape lines "CPU us" neutral ratio \
  instructions neutral ratio
over=0 rows=0
for r in "${picked_routes[@]}"; do
  for s in "${picked_shapes[@]}"; do
    k=$r.$s
    c=$(ratio "${cpu[$k]}" "${cpu_ref[$k]}")
    i=(- - -)
    [ "${BENCH_CALLGRIND:-0}" = 1 ] && i=("${ir[$k]}" "${ir_ref[$k]}" "$(ratio "${ir[$k]}" "${ir_ref[$k]}")")
    printf '%-8s %-32s %6s %10s %10s %6s %14s %14s %6s\n' "$r" "$s ${labels[s - 1]}" \
      "${lines[$k]}" "${cpu[$k]}" "${cpu_ref[$k]}" "$c" "${i[@]}"
    rows=$((rows + 1))
    over=$((over + $(awk -v c="$c" -v i="${i[2]}" 'BEGIN { print (c > 2 || (i != "-" && i > 2)) }')))
  done
done
echo "rows over the goal (a ratio above 2): $over of $rows"
