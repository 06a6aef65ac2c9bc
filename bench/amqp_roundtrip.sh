#!/usr/bin/env bash
# AMQP command round trips through the gateway, measured in the same run against a reference:
#   (a) GET /iec104/api/version through build/gorvex (collector set) to a fake back-end that
#       answers at once, driven by wrk   vs   bench/amqp_rpc_loop, the same commands over one
#       raw librabbitmq connection with the same number in flight. The two take turns for
#       BENCH_ROUNDS rounds (default 3) and the best rate of each side counts, since the
#       machine is shared and one slow round says little. Prints both rates and the ratio
#       (goal: at least 0.7).
#   (b) with the broker unreachable (a closed port, then a listener that accepts TCP and never
#       answers), a token-less request that needs no AMQP, driven long enough for the links to
#       retry at least once; prints the latency percentiles and the maximum, which should stay
#       small: the links must never stall HTTP.
# Loopback only; stops what it started. Uses the broker of GORVEX_TEST_AMQP_PORT when set,
# otherwise starts a private one.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${BENCH_DURATION:-5}
rounds=${BENCH_ROUNDS:-3}
stall_duration=${BENCH_STALL_DURATION:-35}
conns=${BENCH_CONNECTIONS:-64}
threads=${BENCH_THREADS:-4}

# BENCH_BUILD_DIR: a build directory of one's own, so the bench does not reconfigure another's.
build=${BENCH_BUILD_DIR:-build}
scripts/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target gorvex fake_backend amqp_rpc_loop >/dev/null

work=$(mktemp -d /tmp/gorvex-amqp-bench.XXXXXX)
. bench/bench_lib.sh
start_broker
broker="amqp://guest:guest@127.0.0.1:$amqp_port"
exchange=nelqa.api
service_key=cmd.in.iec104
tag="bench.$$"

# The back-end answers every "version" at once.
printf '{"version":[{"data":{"version":"1.0.0"}}]}' > "$work/script.json"
start_backend backend "$work/script.json" "$service_key"

# A valid token allowing the IEC 104 group.
token=$(token '{"iec104":{"admin":""}}')

# The reply consumer may hold as many deliveries unacknowledged as there are commands in flight,
# as the reference's does: with the default of 10 the broker holds the rest back until acks
# come, and the row would compare the two settings rather than the two clients.
gateway() { # name amqp-url: starts build/gorvex in the collector set; its port in $gw_port
  local name=$1 url=$2
  gw_port=$(port)
  cat > "$work/$name.ini" <<EOF
[GENERAL_SETTINGS]
LOG_FILE_PATH=$work/$name.log
LOG_LEVEL=ERROR
GATEWEBFACE=ENABLE
FORWARD_TORNEL_APPSANDBOX=DISABLE
RAM_USER_DB_SERVICE=ENABLE
SIGN_KEY=bench-key
STATISTIC_BAN_LOAD=2000000000
R_IEC104_ROUTE_KEY=$service_key
[QHTTP_SETTINGS]
HOST=127.0.0.1
PORT=$gw_port
[AMQP_API_SETTINGS]
R_LOGIN=$url
R_VHOST=/api
R_EXCHANGE=$exchange
R_QUEUE=gw.$name.$tag
R_BINDINGS="$exchange:gw.$name.$tag"
R_PREFETCH=$conns
[RAM_USER_DB_SERVICE_SETTINGS]
R_LOGIN=$url
EOF
  "$build/gorvex" -c "$work/$name.ini" > "$work/$name.out" 2>&1 & pids+=($!)
  wait_port "$gw_port" || { tail -5 "$work/$name.out" "$work/$name.log" >&2 2>/dev/null; exit 1; }
}

# (a) round trips
gateway roundtrip "$broker"
version_url="http://127.0.0.1:$gw_port/iec104/api/version"
ready=0
for _ in $(seq 30); do # the link connects in the background; a command sent before is lost
  code=$(curl -s -o /dev/null -m 2 -w '%{http_code}' -H "Authorization: Bearer $token" "$version_url" || true)
  [ "$code" = 200 ] && { ready=1; break; }
done
[ $ready -eq 1 ] || { echo "no answer through the gateway" >&2; exit 1; }

wrk -t 1 -c 8 -d 1s -H "Authorization: Bearer $token" "$version_url" > /dev/null # warm-up
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 >= b + 0 ? a : b) }'; }
gw_rate=0
ref_rate=0
gw_bad=
for round in $(seq "$rounds"); do
  wrk -t "$threads" -c "$conns" -d "${duration}s" --timeout 10s \
    -H "Authorization: Bearer $token" "$version_url" > "$work/roundtrip.wrk"
  gw=$(awk '/Requests\/sec/ {print $2}' "$work/roundtrip.wrk")
  bad=$(awk '/Non-2xx/ {print $NF}' "$work/roundtrip.wrk")
  [ -n "$bad" ] && gw_bad=$((${gw_bad:-0} + bad))
  ref=$("$build/bench/amqp_rpc_loop" --url "$broker" --vhost /api --exchange "$exchange" \
    --key "$service_key" --in-flight "$conns" --seconds "$duration" | awk '/^rate/ {print $2}')
  printf '    round %d: gorvex %s r/s, raw %s r/s, ratio %s\n' "$round" "$gw" "$ref" "$(ratio "$gw" "$ref")"
  gw_rate=$(best "$gw_rate" "$gw")
  ref_rate=$(best "$ref_rate" "${ref:-0}")
done

printf '%-52s %12s %12s %7s\n' "AMQP round trips ($conns in flight, best of $rounds x ${duration}s)" "gorvex r/s" "raw r/s" "ratio"
printf '%-52s %12s %12s %7s\n' "(a) GET /iec104/api/version vs librabbitmq RPC loop" "$gw_rate" "$ref_rate" "$(ratio "$gw_rate" "$ref_rate")"
[ -n "$gw_bad" ] && echo "    answers other than 200 through the gateway: $gw_bad"

# (b) HTTP while the links cannot reach the broker; the links retry every 30 s.
silent_port=$(port)
python3 - "$silent_port" "$((stall_duration + 60))" <<'EOF' &
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(64)
server.settimeout(1.0)
held = []  # accepted and never answered
end = time.time() + int(sys.argv[2])
while time.time() < end:
    try:
        held.append(server.accept()[0])
    except socket.timeout:
        pass
EOF
pids+=($!)
wait_port "$silent_port"

printf '\n%-52s %9s %9s %9s %9s\n' "broker away, /nothing for ${stall_duration}s" "r/s" "p50" "p99" "max"
for row in "closed port|amqp://guest:guest@127.0.0.1:$(port)" \
           "silent listener|amqp://guest:guest@127.0.0.1:$silent_port"; do
  name=${row%%|*}; url=${row#*|}
  gateway "stall-${name// /-}" "$url"
  wrk -t 2 -c 16 -d "${stall_duration}s" --timeout 60s --latency \
    "http://127.0.0.1:$gw_port/nothing" > "$work/stall.wrk"
  rate=$(awk '/Requests\/sec/ {print $2}' "$work/stall.wrk")
  p50=$(awk '$1 == "50%" {print $2}' "$work/stall.wrk")
  p99=$(awk '$1 == "99%" {print $2}' "$work/stall.wrk")
  max=$(awk '$1 == "Latency" {print $4}' "$work/stall.wrk")
  printf '%-52s %9s %9s %9s %9s\n' "(b) $name" "$rate" "$p50" "$p99" "$max"
done
