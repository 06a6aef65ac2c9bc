#!/usr/bin/env bash
# Time of one "/api/check_ids" naming 11,000 distinct modems that the caller does not own,
# with the API-key check on, a token without "admin" and the Redis access store on a private
# Redis. Prints the median of the runs and the slowest one, in milliseconds. Loopback only;
# stops what it started. GORVEX_BIN: a gateway binary of one's own (to measure another build).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-20}
ids=${BENCH_IDS:-11000}

build=${BENCH_BUILD_DIR:-build}
bin=${GORVEX_BIN:-}
if [ -z "$bin" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j 4 --target gorvex >/dev/null
  bin=$build/gorvex
fi

work=$(mktemp -d /tmp/gorvex-bench.XXXXXX)
. bench/bench_lib.sh

start_redis
# The caller owns a few modems, none of those asked.
redis-cli -p "$redis_port" -n 2 sadd client:devices:k 1 2 3 >/dev/null

gw_port=$(port)
write_ini gorvex "$gw_port" "GATEWEBFACE=DISABLE
CHECK_TOKEN_API_KEY=ENABLE" "amqp://guest:guest@127.0.0.1:1" \
  "$redis_port"
"$bin" -c "$work/gorvex.ini" & pids+=($!)
wait_port "$gw_port"

# A token without "admin", with the right to the path.
token=$(token '{"b":{"user":""},"appsandbox":{"check_ids":""}}')

list=$(seq 100001 $((100000 + ids)) | paste -sd,)
url="http://127.0.0.1:$gw_port/api/check_ids?modem_id=$list"
ask() { curl -s -o "$work/answer" -w '%{http_code} %{time_total}\n' -H "Authorization: Bearer $token" "$url"; }

# Past the gateway's recent-change window of the ini file; the first answer is checked.
sleep 3
read -r code _ < <(ask)
[ "$code" = 200 ] || { echo "unexpected answer $code: $(head -c 200 "$work/answer")" >&2; exit 1; }
falses=$(grep -o ':false' "$work/answer" | wc -l)
[ "$falses" = "$ids" ] || { echo "expected $ids unowned ids, got $falses" >&2; exit 1; }

for _ in $(seq "$runs"); do ask; done | awk '{ printf "%.3f\n", $2 * 1000 }' | sort -n | awk -v ids="$ids" '
  { t[NR] = $1 }
  END {
    printf "check_ids, %d unowned ids: median %.1f ms, slowest %.1f ms (%d runs)\n",
      ids, (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[NR], NR
  }'
