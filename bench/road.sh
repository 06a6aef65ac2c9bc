#!/usr/bin/env bash
# Throughput of the request road against nginx (one worker), measured in the same run:
#   (a) the "handler not found" answer with a valid token   vs  nginx `return 200` (small JSON)
#   (b) a forward to a local target                          vs  nginx `proxy_pass` to it, with its
#       default upstream handling (a connection per request, as the gateway has); nginx keeping
#       idle connections to it (`keepalive`) is shown for information only
#       (the gateway keeps none)
# Prints requests/s of each and the ratios. Loopback only; stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
duration=${BENCH_DURATION:-5}
conns=${BENCH_CONNECTIONS:-64}
threads=${BENCH_THREADS:-4}

# BENCH_BUILD_DIR: a build directory of one's own, so the bench does not reconfigure another's.
build=${BENCH_BUILD_DIR:-build}
scripts/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target gorvex >/dev/null

work=$(mktemp -d /tmp/gorvex-bench.XXXXXX)
. bench/bench_lib.sh

target_port=$(port); ref_port=$(port); gw_port=$(port)
body='{"What":"handler not found"}'

# The forward target: its own nginx with several workers, so it is never the bottleneck.
nginx_conf target 4 "server { listen 127.0.0.1:$target_port; location / { default_type application/json; return 200 '{\"ok\":true}'; } }"
# The reference: one worker, as the gateway has one thread.
nginx_conf ref 1 "server { listen 127.0.0.1:$ref_port;
  location = /nothing { default_type application/json; return 200 '$body'; }
  location / { proxy_pass http://127.0.0.1:$target_port; }
  location /pooled/ { proxy_pass http://pooled_target; proxy_http_version 1.1; proxy_set_header Connection \"\"; } }
  upstream pooled_target { server 127.0.0.1:$target_port; keepalive 64; }"
nginx -c "$work/target/nginx.conf" & pids+=($!)
nginx -c "$work/ref/nginx.conf" & pids+=($!)

cat > "$work/gorvex.ini" <<EOF
[GENERAL_SETTINGS]
LOG_FILE_PATH=$work/gorvex.log
LOG_LEVEL=ERROR
RAM_USER_DB_SERVICE=ENABLE
SIGN_KEY=bench-key
GATEWEBFACE=DISABLE
AUTH_IP=127.0.0.1
AUTH_PORT=$target_port
[QHTTP_SETTINGS]
HOST=127.0.0.1
PORT=$gw_port
[AMQP_API_SETTINGS]
R_LOGIN=amqp://guest:guest@127.0.0.1:1
[RAM_USER_DB_SERVICE_SETTINGS]
R_LOGIN=amqp://guest:guest@127.0.0.1:1
EOF
"$build/gorvex" -c "$work/gorvex.ini" & pids+=($!)
wait_port "$target_port"; wait_port "$ref_port"; wait_port "$gw_port"

token=$(token '{"b":{"admin":""}}')

rps() { # url [header]
  local args=(-t "$threads" -c "$conns" -d "${duration}s" --latency)
  [ -n "${2:-}" ] && args+=(-H "$2")
  wrk "${args[@]}" "$1" | awk '/Requests\/sec/ {print $2}'
}
check() { # url expected-status [header]
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' ${3:+-H "$3"} "$1")
  [ "$code" = "$2" ] || { echo "unexpected answer $code from $1 (wanted $2)" >&2; exit 1; }
}
check "http://127.0.0.1:$gw_port/nothing" 404 "Authorization: Bearer $token"
check "http://127.0.0.1:$gw_port/new_auth/x" 200
check "http://127.0.0.1:$ref_port/nothing" 200
check "http://127.0.0.1:$ref_port/new_auth/x" 200
check "http://127.0.0.1:$ref_port/pooled/new_auth/x" 200

# Warm-up, long enough for the ini file written above to leave the gateway's recent-change
# window (2 s after a change, in which every request re-reads the file by design): the steady
# state is what is measured.
wrk -t 1 -c 8 -d 2s "http://127.0.0.1:$gw_port/nothing" >/dev/null

a_gw=$(rps "http://127.0.0.1:$gw_port/nothing" "Authorization: Bearer $token")
a_ref=$(rps "http://127.0.0.1:$ref_port/nothing")
b_gw=$(rps "http://127.0.0.1:$gw_port/new_auth/x")
b_ref=$(rps "http://127.0.0.1:$ref_port/new_auth/x")
b_pooled=$(rps "http://127.0.0.1:$ref_port/pooled/new_auth/x")

printf '%-44s %12s %12s %7s\n' "road ($conns connections, ${duration}s)" "gorvex r/s" "nginx r/s" "ratio"
printf '%-44s %12s %12s %7s\n' "(a) handler not found, valid token" "$a_gw" "$a_ref" "$(ratio "$a_gw" "$a_ref")"
printf '%-44s %12s %12s %7s\n' "(b) forward to a local target" "$b_gw" "$b_ref" "$(ratio "$b_gw" "$b_ref")"
printf '%-44s %12s %12s %7s\n' "    information: nginx keeping idle connections" "" "$b_pooled" "-"

# --- (c) Idle load: the "handler not found" rate while idle keep-alive connections (one request
# answered, then quiet) and slow clients (a request head sent a byte every 100 ms) are held
# open, against the same server's idle-free rate measured just before; nginx (one worker) under
# the same load beside it. BENCH_IDLE / BENCH_SLOW change the load.
idle=${BENCH_IDLE:-10000}
slow=${BENCH_SLOW:-200}
ulimit -n "$(ulimit -Hn)"
need=$((idle + slow + conns + 64))
[ "$(ulimit -n)" -ge "$need" ] || { echo "open file limit $(ulimit -n) is below $need" >&2; exit 1; }
cmake --build "$build" -j 4 --target idle_holder >/dev/null
idle_ref_port=$(port)
nginx_conf idle 1 "server { listen 127.0.0.1:$idle_ref_port;
  location = /nothing { default_type application/json; return 200 '$body'; } }"
sed -i -e "s/worker_connections [0-9]*;/worker_connections $need;/" \
  -e "1i worker_rlimit_nofile $(ulimit -n);" "$work/idle/nginx.conf"
nginx -c "$work/idle/nginx.conf" & pids+=($!)
wait_port "$idle_ref_port"

under_idle_load() { # port url [header]: r/s of the url while the idle load is held on port
  local out="$work/holder.$1" holder
  "$build/bench/idle_holder" "$1" "$idle" "$slow" $((duration + 120)) \
    "Authorization: Bearer $token" >"$out" & holder=$!
  for _ in $(seq 600); do
    grep -q '^ready' "$out" && break
    kill -0 "$holder" 2>/dev/null || { echo "idle_holder failed on port $1" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '^ready' "$out" || { echo "idle_holder not ready on port $1" >&2; exit 1; }
  rps "$2" "${3:-}"
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
}
c_gw_free=$(rps "http://127.0.0.1:$gw_port/nothing" "Authorization: Bearer $token")
c_gw=$(under_idle_load "$gw_port" "http://127.0.0.1:$gw_port/nothing" "Authorization: Bearer $token")
c_ref_free=$(rps "http://127.0.0.1:$idle_ref_port/nothing")
c_ref=$(under_idle_load "$idle_ref_port" "http://127.0.0.1:$idle_ref_port/nothing")
printf '%-44s %12s %12s %7s\n' "(c) as (a), $idle idle + $slow slow clients" "$c_gw" "$c_ref" "$(ratio "$c_gw" "$c_ref")"
printf '%-44s %12s %12s\n' "    idle-free rate of the same" "$c_gw_free" "$c_ref_free"
printf '%-44s %12s %12s\n' "    under idle load / idle-free (goal >= 0.9)" "$(ratio "$c_gw" "$c_gw_free")" "$(ratio "$c_ref" "$c_ref_free")"
