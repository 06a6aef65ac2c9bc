#!/usr/bin/env bash
# What the content of a request costs the gateway: CPU time of the gorvex process per request for
# a hostile input, as a ratio to an ordinary input of the same size on the same route. Rows:
#   (a) N modem ids (BENCH_IDS, default 1,000 10,000 100,000) that share Qt 5's unseeded QString
#       hash (built of the blocks "An", "BO", "C0"), or one CRC-32C of their UTF-16 units (one
#       hash under any seed of Qt's seeded hash), against ordinary ids of the same length; in the
#       meter driver's form (POST /driver_tornel/api/setting, modem=id,id,...) and as the keys of
#       the JSON body of POST /api/setting; from a restricted caller (a token without "admin",
#       the API-key check on) on both access stores (BENCH_STORES, default "redis ram"). In
#       Redis the caller's key owns every id, so the command goes out and is answered. The
#       in-memory store is fed over AMQP by a "clients_devices" push, which carries whole numbers
#       only: none of these ids can be owned there, so each request is refused (403) once the
#       whole list has been checked;
#   (b) POST /telecom/api/stats with a JSON body of 200,000 keys and 9,000 query items whose names
#       sort before every body key, against items that sort after them;
#   (c) GET /api/check_ids naming 11,500 owned modems, and GET /api/dl_queue naming 9,000, in
#       descending against ascending order;
#   (d) replies of several back-end instances merged: GET /api/setting answered by 2 and by 8
#       instances with 200,000 keys in all, and GET /telecom/api/stinfo with 100,000 stations,
#       each instance's block of keys sorting before the block of the one before it, against
#       after it;
#   (e) POST /driver_tornel/api/report/events with a profile of 1,000,000 codes, the last one the
#       journal of the 10,000 events of the reply, against a profile of two codes and as many bytes;
#   (f) GET /nothing with a token of 72,000 bytes and a bad signature whose three parts decode to
#       tens of thousands of small numbers, or of arrays nested ten deep, against an opaque token
#       of the same size;
#   (g) GET /nothing with new tokens (each a miss) of 1,000 bytes that share one CRC-32C of their
#       bytes, into a token cache full of 4,096 such tokens, against the same with ordinary
#       tokens; and, apart from the goal, a token over 16 KiB, which is verified on every request
#       (one HMAC over its bytes: the floor), against a 1,000-byte token served from the cache;
#   (h) GET /sessions/x forwarded to a local target with 8 headers and a Connection header listing
#       7,000 names of their length and prefix, and the same shape in the target's answer, each
#       against a neutral head of as many headers and bytes that names nothing;
#   (i) JSON keys of 1,000 bytes that share all but their last 8, written plain or escaped, against
#       random keys of that length, on POST /api/setting, /telecom/api/stats and
#       /driver_tornel/api/setting from an admin;
#   (j) on the same routes, BENCH_MIXED_KEYS (1,480,000: about 24 MiB) random keys of 12 letters
#       among which keys of another form than the rest: one key with its first letter escaped,
#       and one with a raw NUL byte as its fourth (not on the driver's route, which reads a body
#       only up to a first NUL), each against the same keys without it (goal: ratio <= 1.6);
#       every second key with its first letter escaped, and every second key with a lone
#       surrogate escape for its first letter, each against the random keys.
# Every answer's status is checked. Each measurement stops after BENCH_REQUESTS requests or
# BENCH_SECONDS (30,000 and 3 s), taken in BENCH_ROUNDS rounds (3) that alternate with the
# ordinary input's; the least CPU time of the rounds counts, as the machine is shared. A request
# that has no answer after BENCH_SECONDS is not waited for: its figure is the CPU time the gateway
# had spent by then, a lower bound (marked ">"), and that gateway is restarted.
# BENCH_CALLGRIND=1 also counts the instructions per request under valgrind, once per input
# (BENCH_CALLGRIND_REQUESTS and _SECONDS, 3 and 60 s, bound each count; slow).
# GORVEX_BIN compares another binary (e.g. one built from an older commit); BENCH_ROWS picks rows
# (e.g. "a d"). Starts its own Redis and RabbitMQ (the broker of GORVEX_TEST_AMQP_PORT when set);
# loopback only; stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
requests=${BENCH_REQUESTS:-30000}
seconds=${BENCH_SECONDS:-3}
rounds=${BENCH_ROUNDS:-3}
round_requests=$(((requests + rounds - 1) / rounds))
round_seconds=$(awk -v s="$seconds" -v r="$rounds" 'BEGIN {print s / r}')
read -r -a id_counts <<< "${BENCH_IDS:-1000 10000 100000}"
read -r -a stores <<< "${BENCH_STORES:-redis ram}"
picked_rows=" ${BENCH_ROWS:-a b c d e f g h i j} "
callgrind=${BENCH_CALLGRIND:-0}
cg_requests=${BENCH_CALLGRIND_REQUESTS:-3}
cg_seconds=${BENCH_CALLGRIND_SECONDS:-60}

# The sizes of the rows.
stats_keys=200000 stats_items=9000
check_ids=11500 queue_ids=9000
merge_keys=200000 merge_stations=100000
profile_codes=1000000 events=10000
heavy_token_bytes=72000
cache_entries=4096 cache_token_bytes=1000 cache_requests=8000 uncached_token_bytes=16400
hop_names=7000
prefix_keys=${BENCH_PREFIX_KEYS:-20000} prefix_key_bytes=${BENCH_PREFIX_BYTES:-1000}
mixed_keys=${BENCH_MIXED_KEYS:-1480000}

build=${BENCH_BUILD_DIR:-build}
scripts/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target gorvex fake_backend input_shapes input_client answer_target \
  >/dev/null
bin=${GORVEX_BIN:-$build/gorvex}
shapes=$build/bench/input_shapes
client=$build/bench/input_client

work=$(mktemp -d /tmp/gorvex-input.XXXXXX)
. bench/bench_lib.sh

picked() { [[ $picked_rows == *" $1 "* ]]; }
with_broker=0
for r in a b c d e i j; do picked "$r" && with_broker=1; done

# A token without "admin" whose rights cover the routes; its API key "k" owns the modems.
rights='"appsandbox":{"admin":""},"driver_tornel":{"admin":""},"telecom":{"admin":""}'
bearer="Authorization: Bearer $(token "{\"b\":{\"user\":\"\"},$rights}")"
# An admin: no ownership check reads the keys of its bodies (rows i and j).
admin_bearer="Authorization: Bearer $(token "{\"b\":{\"admin\":\"\"},$rights}")"

request() { # method target body-file|"" header-line...: a whole request on stdout
  local method=$1 target=$2 body=$3
  shift 3
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n' "$method" "$target"
  [ $# -eq 0 ] || printf '%s\r\n' "$@"
  if [ -n "$body" ]; then
    printf 'Content-Length: %s\r\n\r\n' "$(stat -c %s "$body")"
    cat "$body"
  else
    printf '\r\n'
  fi
}
joined() { paste -sd "$1"; } # lines joined by one character
json_keys() { # value: a JSON object of the lines as keys, each with that value
  awk -v v="$1" 'BEGIN {printf "{"}
    {printf "%s\"%s\":%s", (NR > 1 ? "," : ""), $0, v}
    END {printf "}"}'
}
bearer_requests() { # method path: one request per token line of stdin, as `request` writes it
  awk -v method="$1" -v path="$2" '{
    printf "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n", method, path, $0
  }'
}

# The measurement plan: groups of rows, each group one ordinary input (its reference) and one or
# more hostile inputs. An input is "gateway status file"; "{round}" in a file name stands for the
# round, for inputs whose requests may be sent only once.
group_ref=() group_count=()
row_label=() row_input=() row_group=() row_bytes=() row_goal=()
add_group() { group_ref+=("$1"); group_count+=("${2:-$round_requests}"); }
add_row() { # label input [bytes] [goal: the highest ratio, 0 for none]: a row of the last group
  local file=${2##* }
  row_label+=("$1")
  row_input+=("$2")
  row_group+=($((${#group_ref[@]} - 1)))
  row_bytes+=("${3:-$(stat -c %s "${file//\{round\}/1}")}")
  row_goal+=("${4:-2}")
}

# Services: Redis always (the main gateway's store), the broker and back-ends for the rows whose
# requests become commands, and the forward target for (h).
start_redis
own() { xargs -n 1000 redis-cli -p "$redis_port" -n 2 sadd client:devices:k >/dev/null; }
echo 1 100 | tr ' ' '\n' | own

amqp_url="amqp://guest:guest@127.0.0.1:$(port)" # a closed port: no broker
app_key=bench.app.$$
if [ $with_broker -eq 1 ]; then
  start_broker
  broker="amqp://guest:guest@127.0.0.1:$amqp_port"
  amqp_url=$broker
  # The events of (e): one modem, one record, every event of journal 0 in the window.
  awk -v n="$events" 'BEGIN {
    printf "{\"get_roll\":[{\"data\":{\"100\":[{\"bs_timezone_offset\":0,\"data\":["
    for (i = 0; i < n; i++)
      printf "%s{\"timestamp\":%d,\"type\":0,\"event\":1}", (i ? "," : ""), 1000 + i
    printf "]}]}}],\"*\":[{}]}" }' > "$work/app.json"
  start_backend app "$work/app.json" "$app_key"
fi

target_port=$(port)
if picked h; then
  names=$(seq 10000 $((10000 + hop_names - 1)) | sed 's/^/X-H/' | joined ,)
  hop_headers=(X-H00001: X-H00002: X-H00003: X-H00004: X-H00005:)
  hop_headers=("${hop_headers[@]/%/ 1}")
  neutral_line="X-Padding-: $(printf "%${#names}s" '' | tr ' ' v)"
  for shape in hostile neutral; do
    line="Connection: $names"
    [ $shape = hostile ] || line=$neutral_line
    printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n%s\r\n' \
      "$line" > "$work/answer.$shape"
    printf '%s\r\n' "${hop_headers[@]}" >> "$work/answer.$shape"
    printf '\r\n{"ok":true}' >> "$work/answer.$shape"
    request GET /sessions/request-$shape "" "$bearer" "$line" "${hop_headers[@]}" \
      > "$work/h.request.$shape"
    request GET /sessions/answer-$shape "" "$bearer" > "$work/h.answer.$shape"
  done
  "$build/bench/answer_target" "$target_port" answer-hostile "$work/answer.hostile" \
    answer-neutral "$work/answer.neutral" & pids+=($!)
  wait_port "$target_port"
fi

# The gateways, all in the collector set, their commands to the app back-end unless they name
# other keys; each is started by start_gateway, which then calls its setup function.
declare -A gw_port gw_pid gw_env gw_setup
gateway() { # name extra-general [redis-port] [user-db-link-lines]: as write_ini takes them
  local routes="R_REMOTE_ROUTE_KEY=$app_key
R_SERSOFT_ROUTE_KEY=$app_key"
  [[ $2 != *_ROUTE_KEY=* ]] || routes=
  gw_port[$1]=$(port)
  gw_setup[$1]=${gw_setup[$1]:-true}
  write_ini "$1" "${gw_port[$1]}" "GATEWEBFACE=ENABLE
FORWARD_TORNEL_APPSANDBOX=DISABLE
$routes
$2" "$amqp_url" "${3:-}" "${4:-}"
}
gateway main "SESSIONS_IP=127.0.0.1
SESSIONS_PORT=$target_port" "$redis_port"

# A request that every gateway answers once it can: over the broker when there is one.
if [ $with_broker -eq 1 ]; then
  request GET /telecom/api/stats "" "$bearer" > "$work/probe"
  probe_status=200
else
  request GET /nothing "" > "$work/probe"
  probe_status=404
fi

pass=cpu probe_cap=2
start_gateway() { # name: running and answering, its setup done
  local name=$1 run=("$bin")
  [ $pass = cpu ] || run=(valgrind --tool=callgrind --instr-atstart=no
    "--callgrind-out-file=$work/$name.%p.cg" "$bin")
  # shellcheck disable=SC2086 # the environment is a list of words
  env ${gw_env[$name]:-} "${run[@]}" -c "$work/$name.ini" > "$work/$name.out" 2>&1 &
  gw_pid[$name]=$!
  pids+=($!)
  wait_port "${gw_port[$name]}"
  # The links connect in the background, and a command sent before is lost.
  for _ in $(seq 30); do
    "$client" "${gw_port[$name]}" "${gw_pid[$name]}" "$work/probe" "$probe_status" 1 0 \
      "$probe_cap" | grep -q 'capped 0' && { "${gw_setup[$name]}" "$name"; return; }
  done
  echo "gateway $name does not answer" >&2
  tail -5 "$work/$name.out" "$work/$name.log" >&2 2>/dev/null
  return 1
}
stop_gateway() { # name [busy]: one still at a request would not stop before it is done
  local p=${gw_pid[$1]} kept=() other
  if [ -n "${2:-}" ]; then
    { kill -KILL "$p"; wait "$p"; } 2>/dev/null || true
  else
    end_processes "$p"
  fi
  for other in "${pids[@]}"; do [ "$other" = "$p" ] || kept+=("$other"); done
  pids=("${kept[@]}")
}

# (a) The ids of each kind, the longest list; shorter lists are its first lines.
if picked a; then
  max_ids=$(printf '%s\n' "${id_counts[@]}" | sort -n | tail -1)
  for kind in ordinary qt-hash crc; do
    "$shapes" ids $kind "$max_ids" > "$work/ids.$kind"
    own < "$work/ids.$kind"
  done
  for n in "${id_counts[@]}"; do
    for kind in ordinary qt-hash crc; do
      head -n "$n" "$work/ids.$kind" | joined , | sed 's/^/modem=/' | tr -d '\n' > "$work/body"
      request POST /driver_tornel/api/setting "$work/body" "$bearer" > "$work/a.form.$n.$kind"
      head -n "$n" "$work/ids.$kind" | json_keys 0 > "$work/body"
      request POST /api/setting "$work/body" "$bearer" > "$work/a.json.$n.$kind"
    done
  done
  ram_queue=ram.bench.$$
  printf '[{"api_key":"k","modem_ids":[%s],"station_ids":[]}]' "$(seq 1 1000 | joined ,)" \
    > "$work/owners.json"
  request GET /api/setting?modem_id=1000 "" "$bearer" > "$work/owned"
  # The user-database service's push, until the gateway's link is bound to take it; then the
  # store lets a modem it names through, after the commit delay.
  push_owners() { # gateway
    for _ in $(seq 20); do
      "$build/tests/fake_backend" --url "$broker" --vhost / --exchange nelqa.auth \
        --queue "userdb.$$" --bind "userdb.$$" --push "$ram_queue" \
        --push-body "$work/owners.json" --push-timeout-ms 1000 >/dev/null 2>&1 || continue
      for _ in $(seq 20); do
        "$client" "${gw_port[$1]}" "${gw_pid[$1]}" "$work/owned" 200 1 0 5 >/dev/null 2>&1 \
          && return 0
        sleep 0.1
      done
    done
    echo "the in-memory store of $1 took no push" >&2; return 1
  }
  for store in "${stores[@]}"; do
    case $store in
      redis) gw=main status=200 label=redis ;;
      ram)
        gw=ram status=403 label=ram-refused
        gw_env[ram]="GORVEX_TEST_COMMIT_DELAY_MS=100 GORVEX_TEST_RECONNECT_MS=500"
        gw_setup[ram]=push_owners
        gateway ram "" "" "R_VHOST=/
R_EXCHANGE=nelqa.auth
R_QUEUE=$ram_queue
R_BINDINGS=\"nelqa.auth:$ram_queue\""
        ;;
      *) echo "BENCH_STORES: unknown store $store" >&2; exit 2 ;;
    esac
    for n in "${id_counts[@]}"; do
      for route in form json; do
        add_group "$gw $status $work/a.$route.$n.ordinary"
        add_row "a $label $route $n, Qt hash" "$gw $status $work/a.$route.$n.qt-hash"
        add_row "a $label $route $n, CRC-32C" "$gw $status $work/a.$route.$n.crc"
      done
    done
  done
fi

if picked b; then
  seq -f 'b%06g' 0 $((stats_keys - 1)) | json_keys 1 > "$work/body"
  for side in a c; do
    query=$(seq -f "$side%04g=1" 0 $((stats_items - 1)) | joined '&')
    request POST "/telecom/api/stats?$query" "$work/body" "$bearer" > "$work/b.$side"
  done
  add_group "main 200 $work/b.c"
  add_row "b stats, query items before body keys" "main 200 $work/b.a"
fi

if picked c; then
  seq 100000 $((100000 + check_ids - 1)) | own
  for path in check_ids:$check_ids dl_queue:$queue_ids; do
    n=${path#*:} path=${path%:*}
    for order in ascending descending; do
      sort_order=-n
      [ $order = ascending ] || sort_order=-rn
      list=$(seq 100000 $((100000 + n - 1)) | sort $sort_order | joined ,)
      request GET "/api/$path?modem_id=$list" "" "$bearer" > "$work/c.$path.$order"
    done
    add_group "main 200 $work/c.$path.ascending"
    add_row "c $path $n ids, descending" "main 200 $work/c.$path.descending"
  done
fi

if picked d; then
  # The replies of n instances to a command: instance r answers with block r of the keys, or
  # with block n - 1 - r.
  replies() { # command n order
    awk -v cmd="$1" -v n="$2" -v order="$3" -v keys=$merge_keys -v stations=$merge_stations '
      BEGIN {
        total = cmd == "stinfo" ? stations : keys
        printf "["
        for (r = 0; r < n; r++) {
          j = order == "ascending" ? r : n - 1 - r
          from = int(j * total / n); to = int((j + 1) * total / n)
          printf "%s{\"data\":{", (r ? "," : "")
          if (cmd == "stinfo") printf "\"BS_Total\":{\"attached\":{\"stations\":{"
          for (i = from; i < to; i++)
            if (cmd == "stinfo") printf "%s\"st%06d\":{\"modems\":1}", (i > from ? "," : ""), i
            else printf "%s\"%d\":0", (i > from ? "," : ""), 1000000 + i
          printf cmd == "stinfo" ? "}}}}}" : "}}"
        }
        printf "]"
      }'
  }
  request GET /api/setting?modem_id=1 "" "$bearer" > "$work/d.read_setting"
  request GET /telecom/api/stinfo "" "$bearer" > "$work/d.stinfo"
  for n in 2 8; do
    for order in ascending descending; do
      name=merge.$n.$order key=bench.merge.$n.$order.$$
      for command in read_setting stinfo; do
        replies $command $n $order > "$work/$command.$name"
      done
      { printf '{"stats":[{}%s],"read_setting":' "$(printf ',{}%.0s' $(seq 2 $n))"
        cat "$work/read_setting.$name"
        printf ',"stinfo":'
        cat "$work/stinfo.$name"
        printf '}'; } > "$work/$name.json"
      start_backend "$name" "$work/$name.json" "$key"
      gateway "$name" "APP_INST_COUNT=$n
SERSOFT_INST_COUNT=$n
R_REMOTE_ROUTE_KEY=$key
R_SERSOFT_ROUTE_KEY=$key" "$redis_port"
    done
    for command in read_setting stinfo; do
      add_group "merge.$n.ascending 200 $work/d.$command"
      add_row "d ${command#read_}, $n instances, descending" \
        "merge.$n.descending 200 $work/d.$command" \
        "$(stat -c %s "$work/$command.merge.$n.descending")"
    done
  done
fi

if picked e; then
  awk -v n="$profile_codes" \
    'BEGIN {for (i = 1; i < n; i++) printf "x,"; printf "0.0.99.98.0.255"}' > "$work/profile"
  bytes=$(stat -c %s "$work/profile")
  for shape in long short; do
    printf 'modem=100&timefrom=1&profile=' > "$work/body"
    if [ $shape = long ]; then
      cat "$work/profile" >> "$work/body"
    else
      printf '0.0.99.98.0.255,%s' "$(printf "%$((bytes - 16))s" '' | tr ' ' x)" >> "$work/body"
    fi
    request POST /driver_tornel/api/report/events "$work/body" "$bearer" > "$work/e.$shape"
  done
  add_group "main 200 $work/e.short"
  add_row "e events, $profile_codes profile codes" "main 200 $work/e.long"
fi

if picked f; then
  for kind in opaque numbers nested; do
    "$shapes" token $kind $heavy_token_bytes | bearer_requests GET /nothing > "$work/f.$kind"
  done
  add_group "main 404 $work/f.opaque"
  add_row "f token of small numbers, bad signature" "main 404 $work/f.numbers"
  add_row "f token of nested arrays, bad signature" "main 404 $work/f.nested"
fi

if picked g; then
  # Per kind, files of new tokens: those that fill the cache, one that warms up, one per round
  # and the instruction count's.
  files=(fill:$cache_entries 0:1 $(seq -f "%g:$cache_requests" "$rounds") c:$cg_requests)
  for kind in crc plain; do
    "$shapes" tokens $kind $((cache_entries + 1 + rounds * cache_requests + cg_requests)) \
      $cache_token_bytes > "$work/tokens"
    from=1
    for file in "${files[@]}"; do
      sed -n "$from,$((from + ${file#*:} - 1))p" "$work/tokens" \
        | bearer_requests GET /nothing > "$work/g.$kind.${file%:*}"
      from=$((from + ${file#*:}))
    done
    gateway "cache.$kind" ""
    gw_setup[cache.$kind]=fill_cache
  done
  fill_cache() { # gateway
    "$client" "${gw_port[$1]}" "${gw_pid[$1]}" "$work/g.${1#cache.}.fill" 404 \
      $cache_entries 3600 3600 > /dev/null
  }
  add_group "cache.plain 404 $work/g.plain.{round}" $((round_requests < cache_requests ?
    round_requests : cache_requests))
  add_row "g new tokens into a cache of shared CRC" "cache.crc 404 $work/g.crc.{round}" \
    $(($(stat -c %s "$work/g.crc.1") / cache_requests))
  for bytes in $uncached_token_bytes $cache_token_bytes; do
    "$shapes" token opaque $bytes | bearer_requests GET /nothing > "$work/g.token.$bytes"
  done
  add_group "main 404 $work/g.token.$cache_token_bytes"
  add_row "g token over 16 KiB, verified each time" "main 404 $work/g.token.$uncached_token_bytes" \
    "" 0
fi

if picked h; then
  add_group "main 200 $work/h.request.neutral"
  add_row "h Connection list in the request" "main 200 $work/h.request.hostile"
  add_group "main 200 $work/h.answer.neutral"
  add_row "h Connection list in the answer" "main 200 $work/h.answer.hostile" \
    "$(stat -c %s "$work/answer.hostile")"
fi
if picked i; then
  # The driver reads the members for its parameters, then refuses a body that names no modem.
  prefix_paths=(/api/setting:200 /telecom/api/stats:200 /driver_tornel/api/setting:403)
  for kind in random prefix escaped; do
    "$shapes" keys $kind "$prefix_keys" "$prefix_key_bytes" | json_keys 0 > "$work/i.body.$kind"
    for path in "${prefix_paths[@]%:*}"; do
      request POST "$path" "$work/i.body.$kind" "$admin_bearer" > "$work/i${path//\//.}.$kind"
    done
  done
  for path in "${prefix_paths[@]}"; do
    status=${path#*:} path=${path%:*}
    add_group "main $status $work/i${path//\//.}.random"
    add_row "i $path, plain prefix" "main $status $work/i${path//\//.}.prefix"
    add_row "i $path, escaped prefix" "main $status $work/i${path//\//.}.escaped"
  done
fi
if picked j; then
  # Random keys, and the same keys with some written in another form than the rest ("#" stands
  # for the NUL byte until the body is made).
  mixed_paths=(/api/setting:200 /telecom/api/stats:200 /driver_tornel/api/setting:403)
  "$shapes" keys random "$mixed_keys" 12 > "$work/j.keys"
  for kind in random one-escaped one-nul half-escaped half-lone; do
    awk -v kind="$kind" -v middle=$((mixed_keys / 2)) '
      BEGIN { letters = "abcdefghijklmnopqrstuvwxyz" }
      function escaped(c) { return sprintf("\\u%04x", index(letters, c) + 96) }
      {
        if ((kind == "one-escaped" && NR == middle) || (kind == "half-escaped" && NR % 2 == 0))
          $0 = escaped(substr($0, 1, 1)) substr($0, 2)
        else if (kind == "one-nul" && NR == middle)
          $0 = substr($0, 1, 3) "#" substr($0, 5)
        else if (kind == "half-lone" && NR % 2 == 0)
          $0 = (NR % 4 ? "\\udfff" : "\\ud800") substr($0, 2)
        print
      }' "$work/j.keys" | json_keys 0 | sed 's/#/\x00/' > "$work/j.body.$kind"
    for path in "${mixed_paths[@]%:*}"; do
      request POST "$path" "$work/j.body.$kind" "$admin_bearer" > "$work/j${path//\//.}.$kind"
    done
    rm -f "$work/j.body.$kind"
  done
  for path in "${mixed_paths[@]}"; do
    status=${path#*:} path=${path%:*}
    add_group "main $status $work/j${path//\//.}.random"
    add_row "j $path, one escaped (goal 1.6)" "main $status $work/j${path//\//.}.one-escaped" \
      "" 1.6
    # The driver reads a body only up to a first NUL byte.
    [[ $path == /driver* ]] \
      || add_row "j $path, one NUL (goal 1.6)" "main $status $work/j${path//\//.}.one-nul" "" 1.6
    add_row "j $path, every second escaped" "main $status $work/j${path//\//.}.half-escaped"
    add_row "j $path, every second lone surrogate" "main $status $work/j${path//\//.}.half-lone"
  done
fi
[ ${#row_label[@]} -gt 0 ] || { echo "BENCH_ROWS: no row picked" >&2; exit 2; }

used_gateways() {
  local input
  for input in "${group_ref[@]}" "${row_input[@]}"; do echo "${input%% *}"; done | sort -u
}

# One input sent COUNT times at most, for SECONDS, one request waited for CAP seconds at most.
# Sets $measured to the gateway's CPU time in microseconds per request or, under callgrind, the
# instructions counted per request, with ">" before it when capped; the gateway is restarted then.
measured=
measure() { # input round count seconds cap
  local gw status file out n value capped dumps cg
  read -r gw status file <<< "$1"
  file=${file//\{round\}/$2}
  [ $pass = cpu ] || callgrind_control -i on "${gw_pid[$gw]}" >/dev/null 2>&1
  out=$("$client" "${gw_port[$gw]}" "${gw_pid[$gw]}" "$file" "$status" "$3" "$4" "$5") \
    || { tail -3 "$work/$gw.log" >&2 2>/dev/null; return 1; }
  read -r _ n _ value _ capped <<< "$out"
  if [ $pass = callgrind ]; then
    callgrind_control -i off "${gw_pid[$gw]}" >/dev/null 2>&1
    # Each dump goes to a file of its own, numbered from 1, and starts the count anew.
    cg=$work/$gw.${gw_pid[$gw]}.cg
    dumps=$(find "$work" -path "$cg.*" | wc -l)
    callgrind_control -d "${gw_pid[$gw]}" >/dev/null 2>&1
    for _ in $(seq 100); do [ -s "$cg.$((dumps + 1))" ] && break; sleep 0.1; done
    value=$(awk '/^totals:/ {s += $2} END {print s + 0}' "$cg.$((dumps + 1))")
  fi
  if [ "$capped" = 1 ]; then
    # The unfinished request has cost less than a whole one.
    measured=">$(awk -v v="$value" -v n="$n" 'BEGIN {printf "%.0f", v / (n + 1)}')"
    stop_gateway "$gw" busy
    start_gateway "$gw"
  else
    measured=$(awk -v v="$value" -v n="$n" 'BEGIN {printf "%.0f", v / n}')
  fi
}

declare -A cpu cpu_ref ir ir_ref
run_pass() { # cpu | callgrind
  pass=$1
  local gw g r round ref members refs
  [ $pass = cpu ] || probe_cap=20
  for gw in $(used_gateways); do start_gateway "$gw"; done
  for g in "${!group_ref[@]}"; do
    members=()
    for r in "${!row_label[@]}"; do [ "${row_group[r]}" != "$g" ] || members+=("$r"); done
    if [ $pass = callgrind ]; then
      measure "${group_ref[g]}" c "$cg_requests" "$cg_seconds" "$cg_seconds"
      ref=$measured
      for r in "${members[@]}"; do
        ir_ref[$r]=$ref
        measure "${row_input[r]}" c "$cg_requests" "$cg_seconds" "$cg_seconds"
        ir[$r]=$measured
      done
      continue
    fi
    # The first requests of a process cost more.
    measure "${group_ref[g]}" 0 1 0 "$seconds"
    refs=()
    declare -A got=()
    for round in $(seq "$rounds"); do
      measure "${group_ref[g]}" "$round" "${group_count[g]}" "$round_seconds" "$seconds"
      refs+=("$measured")
      for r in "${members[@]}"; do
        # A lower bound is not measured again: it would take as long again to say as little.
        [[ ${got[$r]:-} != \>* ]] || continue
        measure "${row_input[r]}" "$round" "${group_count[g]}" "$round_seconds" "$seconds"
        # A request that took that long once but not in another round counts as the other.
        if [[ $measured != \>* ]]; then
          got[$r]+=" $measured"
        elif [ -z "${got[$r]:-}" ]; then
          got[$r]=$measured
        fi
      done
    done
    for r in "${members[@]}"; do
      cpu_ref[$r]=$(least "${refs[@]}")
      # shellcheck disable=SC2086 # the figures are words
      if [[ ${got[$r]} == \>* ]]; then cpu[$r]=${got[$r]}; else cpu[$r]=$(least ${got[$r]}); fi
    done
    unset got
  done
  for gw in $(used_gateways); do stop_gateway "$gw"; done
}

run_pass cpu
[ "$callgrind" != 1 ] || run_pass callgrind
if [ -n "${ram_queue:-}" ] && [ -z "$own_broker" ] && [ -n "${GORVEX_TEST_RABBITMQCTL:-}" ]; then
  $GORVEX_TEST_RABBITMQCTL delete_queue -p / "$ram_queue" >/dev/null 2>&1 || true # durable
fi

ms() { awk -v v="${1#>}" -v lt="${1%%[0-9]*}" 'BEGIN {printf "%s%.3f", lt, v / 1000}'; }
bounded_ratio() { printf '%s%s' "${1%%[0-9]*}" "$(ratio "${1#>}" "${2#>}")"; }
printf '%s, per request, each row against its ordinary input (goal: ratio <= 2, or as marked)\n' \
  "$(basename "$bin")"
printf '">": a lower bound, no answer was waited for beyond %s s (%s s under callgrind)\n' \
  "$seconds" "$cg_seconds"
printf 'bytes: of the hostile request, of the replies merged (d), of the answer relayed (h, 2nd)\n'
printf '%-58s %10s %12s %12s %8s %14s %14s %8s\n' row bytes "CPU ms" ordinary ratio \
  instructions ordinary ratio
over=0 rows=0
for r in "${!row_label[@]}"; do
  c=$(bounded_ratio "${cpu[$r]}" "${cpu_ref[$r]}")
  i=(- - -)
  [ "$callgrind" != 1 ] \
    || i=("${ir[$r]}" "${ir_ref[$r]}" "$(bounded_ratio "${ir[$r]}" "${ir_ref[$r]}")")
  line=$(printf '%-58s %10s %12s %12s %8s %14s %14s %8s' "${row_label[r]}" "${row_bytes[r]}" \
    "$(ms "${cpu[$r]}")" "$(ms "${cpu_ref[$r]}")" "$c" "${i[@]}")
  if [ "${row_goal[r]}" = 0 ]; then
    floor+=("$line")
    continue
  fi
  echo "$line"
  rows=$((rows + 1))
  over=$((over + $(awk -v c="${c#>}" -v i="${i[2]#>}" -v g="${row_goal[r]}" \
    'BEGIN { print (c > g || (i != "-" && i > g)) }')))
done
echo "rows over the goal (a ratio above 2, or above the bound in their label): $over of $rows"
if [ -n "${floor+x}" ]; then
  echo "apart from the goal (the floor of a token the cache does not keep, against a cached one):"
  printf '%s\n' "${floor[@]}"
fi
