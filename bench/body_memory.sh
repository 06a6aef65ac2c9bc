#!/usr/bin/env bash
# The memory that one large request body makes the gateway hold, and the CPU time it costs.
# Each row is one request from a restricted caller (a valid token with the route's right, role
# "user", API key "k", CHECK_TOKEN_API_KEY on) to a gateway of the server set started for it
# alone, once a small request on the same route has gone through and its memory has settled:
#   1 POST /driver_tornel/api/cmd/status, form "cmd_id=,,,..." (empty items); in-memory store,
#     where an empty item reads as index 0, so the command is published
#   2 the same with distinct 8-digit ids, each known in Redis database 5 (tornel_dl:index);
#     Redis store, so the command is published
#   3 POST /api/setting, JSON {"1":[[[...]]],"2":...}: arrays nested 1,000 deep, under modem ids
#     the caller owns; Redis store (as are the rows below)
#   4 the same JSON on POST /driver_tornel/api/setting
#   5 POST /driver_tornel/api/setting, form "modem=1,1,1,..."; modem 1 owned by the caller
#   6 POST /api/setting, {"1":"xxx..."}: one long string value, for comparison
#   7 POST /telecom/api/stats with the JSON of row 3 (a command to the telecom back-end)
#   8 POST /telecom/api/bs, JSON [[[...]]],[[[...]]],...]: arrays nested 1,000 deep in all
#   9 POST /telecom/api/stats, {"n":[0,0,0,...]}: many tiny numbers
#  10 POST /telecom/api/stats, {"a0":0,"a1":0,...}: many tiny members
# at bodies of 8 and 64 MiB (BENCH_SIZES_MIB; a few bytes less where the items do not fill them
# exactly). For each it prints:
#   peak  VmHWM once the request is answered (reset with clear_refs just before it is sent)
#         less VmRSS before it, in MB and as a ratio to the body's bytes plus those of the
#         command it publishes, or of the answer where it publishes none;
#   kept  VmRSS one second after the answer less VmRSS before it, in MB;
#   CPU   the gateway's utime+stime from sending the request to its answer, in ms, and as a
#         ratio to that of an ordinary body of the same size on the same route, measured the
#         same way on a gateway of its own: "cmd_id=<one id>&pad=xxx...", {"1":"xxx..."} (the
#         body of row 6, also that of the telecom rows but 8), {"modem":"1","pad":"xxx..."},
#         "modem=1&pad=xxx..." (whose "pad" no handler reads) and ["xxx..."] (row 8).
# Goals: every peak ratio at most 8, kept at most 64 MB, CPU ratio at most 2.
# A command's bytes are counted by tests/fake_backend, bound to the routing key on the broker
# and never answering; commands end at a time-out of BENCH_COMMAND_TIMEOUT_MS (1,000). A command
# over the link's 64 MiB, which the gateway refuses (413), is measured by the ERROR line that
# refuses it (marked * in the table).
# A request that brings the machine's available memory under BENCH_MIN_AVAILABLE_MB (3,072) has
# its gateway killed, and its row says so. A 64 MiB row may take gigabytes and tens of seconds.
# GORVEX_BIN measures another binary (e.g. one built from an older commit); BENCH_ROWS picks rows
# (e.g. "1 5"). Uses the broker of GORVEX_TEST_AMQP_PORT when set, otherwise starts a private
# one. Loopback only; stops what it started, and runs one gateway at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=${BENCH_SIZES_MIB:-8 64}
rows=${BENCH_ROWS:-1 2 3 4 5 6 7 8 9 10 11 12 13 21 22 23 24 25 26 27 28}
command_timeout_ms=${BENCH_COMMAND_TIMEOUT_MS:-1000}
min_available_mb=${BENCH_MIN_AVAILABLE_MB:-3072}

build=${BENCH_BUILD_DIR:-build}
scripts/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target gorvex fake_backend >/dev/null
bin=${GORVEX_BIN:-$build/gorvex}

work=$(mktemp -d /tmp/gorvex-memory.XXXXXX)
. bench/bench_lib.sh
start_broker
start_redis
broker="amqp://guest:guest@127.0.0.1:$amqp_port"
route_key=cmd.in.appsandbox
largest=$(printf '%s\n' $sizes | sort -n | tail -1)
largest=$((largest << 20))

# The consumer: one line in $work/commands for each command that reaches the broker.
echo '{}' > "$work/script.json"
start_backend memory "$work/script.json" "$route_key" cmd.in.serversoft --record "$work/commands"

# The store: modems 1 to 40,000 owned by the caller's key (row 3's ids at 64 MiB reach 33,000);
# the download indexes of row 2 mapped to database ids. Each command line is one of Redis'
# inline commands, under its 64 KiB bound.
first_id=10000000
redis_lines() { # database: pipes the command lines of stdin into the private Redis
  { echo "SELECT $1"; cat; } | redis-cli -p "$redis_port" --pipe > /dev/null
}
awk 'BEGIN { for (i = 1; i <= 40000; i += 1000) {
  printf "SADD client:devices:k"; for (j = i; j < i + 1000; ++j) printf " %d", j; print "" } }' \
  | redis_lines 2
awk -v first="$first_id" -v n=$(((largest - 7) / 9 + 1)) 'BEGIN {
  for (i = 0; i < n; i += 1000) {
    printf "HSET tornel_dl:index"
    for (j = i; j < i + 1000 && j < n; ++j) printf " %d %d", first + j, 2 * first + j
    print ""
  } }' | redis_lines 5

gw_port=$(port)
general="GATEWEBFACE=DISABLE
CHECK_TOKEN_API_KEY=ENABLE"
write_ini memory-store "$gw_port" "$general" "$broker"
write_ini redis-store "$gw_port" "$general" "$broker" "$redis_port"
bearer="Authorization: Bearer $(token \
  '{"b":{"user":""},"appsandbox":{"setting":"","dl_queue":""},'\
'"driver_tornel":{"setting":"","cmd_status":""},"telecom":{"stats":"","bs":""}}')"

labels=("" "cmd/status, empty items" "cmd/status, known ids" "setting, nested arrays"
  "driver setting, nested arrays" "driver setting, modem=1,1,..." "setting, one long string"
  "telecom stats, nested arrays" "telecom bs, nested arrays" "telecom stats, tiny numbers"
  "telecom stats, tiny members")
declare -A path store ordinary gateway_setup
path=([1]=/driver_tornel/api/cmd/status [2]=/driver_tornel/api/cmd/status [3]=/api/setting
  [4]=/driver_tornel/api/setting [5]=/driver_tornel/api/setting [6]=/api/setting
  [7]=/telecom/api/stats [8]=/telecom/api/bs [9]=/telecom/api/stats [10]=/telecom/api/stats)
store=([1]=memory-store [2]=redis-store [3]=redis-store [4]=redis-store [5]=redis-store
  [6]=redis-store [7]=memory-store [8]=memory-store [9]=memory-store [10]=memory-store)
# The ordinary body of each row's route: a small valid request and one long value.
ordinary=([1]="cmd_id=1&pad=" [2]="cmd_id=$first_id&pad=" [3]=setting [4]=driver-json
  [5]="modem=1&pad=" [6]=setting [7]=setting [8]=array [9]=setting [10]=setting)

xs() { head -c "$1" /dev/zero | tr '\0' x; }
ordinary_body() { # row bytes
  case ${ordinary[$1]} in
    setting) printf '{"1":"'; xs $(($2 - 8)); printf '"}' ;;
    driver-json) printf '{"modem":"1","pad":"'; xs $(($2 - 22)); printf '"}' ;;
    array) printf '["'; xs $(($2 - 4)); printf '"]' ;;
    *) printf '%s' "${ordinary[$1]}"; xs $(($2 - ${#ordinary[$1]})) ;;
  esac
}
row_body() { # row bytes
  case $1 in
    2[1-4]) foreign_ids_body "$1" "$2" ;;
    1[1-3]) escaped_keys_body "$1" "$2" ;;
    2[5-8]) owned_ids_body "$1" $(($2 >> 20)) ;;
    1) printf 'cmd_id='; head -c $(($2 - 7)) /dev/zero | tr '\0' , ;;
    2) printf 'cmd_id='; seq -s , "$first_id" $((first_id + ($2 - 7 + 1) / 9 - 1)) | tr -d '\n' ;;
    3 | 4 | 7) awk -v bytes="$2" 'BEGIN {
         for (i = 0; i < 1000; ++i) { opens = opens "["; closes = closes "]" }
         printf "{"; size = 2
         for (id = 1; ; ++id) {
           entry = (id > 1 ? "," : "") "\"" id "\":" opens closes
           if (size + length(entry) > bytes) break
           printf "%s", entry; size += length(entry)
         }
         printf "}" }' ;;
    5) printf 'modem=1'; head -c $((($2 - 7) / 2)) /dev/zero | tr '\0' 1 | sed 's/1/,1/g' ;;
    6) ordinary_body 6 "$2" ;;
    8) awk -v bytes="$2" 'BEGIN {
         for (i = 0; i < 999; ++i) { opens = opens "["; closes = closes "]" }
         printf "["; size = 2
         for (n = 0; ; ++n) {
           entry = (n ? "," : "") opens closes
           if (size + length(entry) > bytes) break
           printf "%s", entry; size += length(entry)
         }
         printf "]" }' ;;
    9) printf '{"n":['; head -c $((($2 - 9) / 2)) /dev/zero | tr '\0' 0 | sed 's/0/0,/g'
       printf '0]}' ;;
    10) awk -v bytes="$2" 'BEGIN {
          printf "{"; size = 2
          for (n = 0; ; ++n) {
            entry = (n ? "," : "") "\"a" n "\":0"
            if (size + length(entry) > bytes) break
            printf "%s", entry; size += length(entry)
          }
          printf "}" }' ;;
  esac
}

# --- Rows 11-13: many tiny members whose keys are escaped, so that Qt keeps them as UTF-16 ---
#  11 POST /api/setting, {"\n":0,"\n":0,...}: one escaped key repeated; Redis store (as are
#     the rows below)
#  12 the same with every second key a plain "a"
#  13 distinct keys, each a "\u00e9" escape before a base-62 count of four characters
labels[11]="setting, one escaped key" labels[12]="setting, escaped and plain key"
labels[13]="setting, distinct escaped keys"
path+=([11]=/api/setting [12]=/api/setting [13]=/api/setting)
store+=([11]=redis-store [12]=redis-store [13]=redis-store)
ordinary+=([11]=setting [12]=setting [13]=setting)
escaped_keys_body() { # row bytes
  awk -v row="$1" -v bytes="$2" 'BEGIN {
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    for (i = 0; i < 62; ++i) d[i] = substr(digits, i + 1, 1)
    printf "{"; size = 2
    for (n = 0; ; ++n) {
      if (row == 11 || (row == 12 && n % 2 == 0)) key = "\\n"
      else if (row == 12) key = "a"
      else key = "\\u00e9" d[int(n / 238328) % 62] d[int(n / 3844) % 62] \
        d[int(n / 62) % 62] d[n % 62]
      entry = (n ? "," : "") "\"" key "\":0"
      if (size + length(entry) > bytes) break
      printf "%s", entry; size += length(entry)
    }
    printf "}" }'
}
# --- end of rows 11-13 ---

# --- Rows 21-24: long lists of modem ids that the caller does not own, each answered 403 ---
#  21 POST /driver_tornel/api/setting, form "code=1&modem=0000,0001,..."; in-memory store
#  22 the same on the Redis store
#  23 POST /api/setting, JSON {"0000":0,"0001":0,...}: the ids as keys; Redis store
#  24 POST /api/dl_queue, JSON {"0000":{},"0001":{},...}; Redis store
# The ids count up in base 62 (digits, capitals, small letters), four characters each: every
# one is distinct at both sizes, and the first the store is asked about is already foreign.
labels[21]="driver setting, foreign ids" labels[22]="driver setting, foreign ids"
labels[23]="setting, foreign id keys" labels[24]="dl_queue, foreign id keys"
path+=([21]=/driver_tornel/api/setting [22]=/driver_tornel/api/setting [23]=/api/setting
  [24]=/api/dl_queue)
store+=([21]=memory-store [22]=redis-store [23]=redis-store [24]=redis-store)
# The in-memory store owns nothing: an empty modem list is the one it lets through.
ordinary+=([21]="modem=&pad=" [22]="modem=1&pad=" [23]=setting [24]=setting)
base62_ids() { # count: the four-character ids, one a line
  awk -v n="$1" 'BEGIN {
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    for (i = 0; i < 62; ++i) d[i] = substr(digits, i + 1, 1)
    for (i = 0; i < n; ++i)
      print d[int(i / 238328) % 62] d[int(i / 3844) % 62] d[int(i / 62) % 62] d[i % 62] }'
}
foreign_ids_body() { # row bytes: as many ids as fit, each entry as long as the others
  local head='code=1&modem=' tail='' entry='&' entry_bytes=4
  case $1 in
    23) head='{' tail='}' entry='"&":0' entry_bytes=8 ;;
    24) head='{' tail='}' entry='"&":{}' entry_bytes=9 ;;
  esac
  printf '%s' "$head"
  base62_ids $((($2 - ${#head} - ${#tail} + 1) / (entry_bytes + 1))) | sed "s/.*/$entry/" \
    | paste -sd , | tr -d '\n'
  printf '%s' "$tail"
}
# --- end of rows 21-24 ---

# --- Rows 25-28: long lists of modem ids that the caller owns, each published ---
#  25 POST /driver_tornel/api/setting, form "code=1&modem=1,2,3,...": decimal ids, as the
#     in-memory store's feed carries whole numbers only; in-memory store, which the user-database
#     service's push tells that the caller's key owns them all
#  26 POST /driver_tornel/api/setting, form "code=1&modem=0000,0001,...": the four-character ids
#     of rows 21-24; Redis store (as are the rows below), a Redis of their own
#  27 POST /api/setting, JSON {"0000":0,"0001":0,...}: the same ids as keys
#  28 POST /api/dl_queue, JSON {"all":{"modem_id":[0,1,2,...]}}: the numbers from 0 up
# Each list holds 2^k+1 distinct ids, one past the largest power of two within 2^17 a MiB
# (2^20+1 at 8 MiB, 2^23+1 at 64 MiB), where tables that double are at their widest: the body is
# as long as that count makes it, not the row's size. Row 27's keys take 9 bytes each, so at
# 64 MiB it has 2^22+1, halved to fit the gateway's bound on a body (64 MiB).
labels[25]="driver setting, owned ids" labels[26]="driver setting, owned ids"
labels[27]="setting, owned id keys" labels[28]="dl_queue, owned numbers"
path+=([25]=/driver_tornel/api/setting [26]=/driver_tornel/api/setting [27]=/api/setting
  [28]=/api/dl_queue)
store+=([25]=memory-owned [26]=redis-owned [27]=redis-owned [28]=redis-owned)
ordinary+=([25]="modem=1&pad=" [26]="modem=1&pad=" [27]=setting [28]=setting)
owned_count() { # MiB [bytes-per-id]: 2^k + 1
  local n=1
  while [ $((n * 2)) -le $(($1 << 17)) ]; do n=$((n * 2)); done
  while [ $(((n + 1) * ${2:-1})) -gt $((64 << 20)) ]; do n=$((n / 2)); done
  echo $((n + 1))
}
owned_ids_body() { # row MiB
  local n
  n=$(owned_count "$2" "$([ "$1" != 27 ] || echo 9)")
  case $1 in
    25) printf 'code=1&modem='; seq -s , 1 "$n" | tr -d '\n' ;;
    26) printf 'code=1&modem='; base62_ids "$n" | paste -sd , | tr -d '\n' ;;
    27) printf '{'; base62_ids "$n" | sed 's/.*/"&":0/' | paste -sd , | tr -d '\n'; printf '}' ;;
    28) printf '{"all":{"modem_id":['; seq -s , 0 $((n - 1)) | tr -d '\n'; printf ']}}' ;;
  esac
}
# The stores of these rows: a Redis of their own, so that the ids of rows 21-24 stay foreign in
# the other, where the caller's key owns the ids of rows 26-28 at the largest size (and so at the
# others; 1 is among them, for the ordinary bodies); and the in-memory store, fed by the
# user-database service's push on a link of its own.
if printf '%s\n' $rows | grep -qx '2[678]'; then
  shared_redis=$redis_port
  start_redis
  owned_redis=$redis_port redis_port=$shared_redis
  owned_most=$(owned_count $((largest >> 20)))
  { base62_ids "$owned_most"; seq 0 $((owned_most - 1)); } \
    | awk '{ printf "%s%s", (NR % 1000 == 1 ? "SADD client:devices:k " : " "), $0
             if (NR % 1000 == 0) print "" } END { if (NR % 1000) print "" }' \
    | redis_port=$owned_redis redis_lines 2
  write_ini redis-owned "$gw_port" "$general" "$broker" "$owned_redis"
fi
ram_queue=ram.bench.$$
write_ini memory-owned "$gw_port" "$general" "$broker" "" "R_VHOST=/
R_EXCHANGE=nelqa.auth
R_QUEUE=$ram_queue
R_BINDINGS=\"nelqa.auth:$ram_queue\""
# The in-memory store: the push of row 25's ids at the size being measured ($mib of the main
# loop) to a gateway just started. A small push first, until the gateway's link takes one (its
# queue may not be there yet), then the whole list, answered once it is staged; the store lets
# the ids through after the commit delay, which the warm-up's retries wait out.
push_owned() {
  local owners _
  printf '[{"api_key":"k","modem_ids":[1],"station_ids":[]}]' > "$work/owners-first.json"
  { printf '[{"api_key":"k","modem_ids":['; seq -s , 1 "$(owned_count "$mib")" | tr -d '\n'
    printf '],"station_ids":[]}]'; } > "$work/owners.json"
  for owners in owners-first:1000 owners:600000; do
    for _ in $(seq 60); do
      "$build/tests/fake_backend" --url "$broker" --vhost / --exchange nelqa.auth \
        --queue "userdb.$$" --bind "userdb.$$" --push "$ram_queue" \
        --push-body "$work/${owners%:*}.json" --push-timeout-ms "${owners#*:}" >/dev/null 2>&1 \
        && continue 2
      sleep 0.5
    done
    echo "the in-memory store took no push" >&2; return 1
  done
}
gateway_setup+=([memory-owned]=push_owned)
# --- end of rows 25-28 ---

# --- Rows 31-32: a large reply, kept or given back ---
#  31 GET /api/setting?modem_id=1, answered by a back-end with {"cmd_id":...,"data":{"1":{"a0":0,
#     "a1":0,...}},"msg_type":"response"}: many small members; Redis store
#  32 the same answered with {"cmd_id":...,"data":{"1":"xxx..."},"msg_type":"response"}
# The row's size is that of the reply; the request is a few bytes. They print a table of their
# own: peak as above, as a ratio to the reply's bytes; kept (goal: at most 64 MB); and kept less
# the reply's bytes, since the receiver keeps the last message it took, as it is asked to. The
# back-end answers "read_setting" alone, so the warm-up's small POST on the route is not
# answered.
reply_rows=
for r in ${BENCH_ROWS:-31 32}; do
  case $r in 31 | 32) reply_rows="$reply_rows $r" ;; esac
done
rows=$(printf '%s\n' $rows | grep -vx '3[12]' | tr '\n' ' ' || true)
labels[31]="setting reply, small members" labels[32]="setting reply, one long string"
path+=([31]=/api/setting [32]=/api/setting)
store+=([31]=redis-store [32]=redis-store)
ordinary+=([31]=setting [32]=setting)
reply_body() { # row bytes
  local head='{"cmd_id":"{{cmd_id}}","data":{"1":' tail='},"msg_type":"response"}'
  case $1 in
    31) row_body 10 $(($2 - ${#head} - ${#tail})) ;; # the members of row 10
    32) printf '"'; xs $(($2 - ${#head} - ${#tail} - 2)); printf '"' ;;
  esac | { printf '%s' "$head"; cat; printf '%s' "$tail"; }
}
reply_table() {
  [ -n "$reply_rows" ] || return 0
  echo "memory of one large reply (goal: kept <= 64 MB)"
  line row shape MiB reply answer code "peak MB" ratio "kept MB" "CPU ms" "beyond MB"
  local mib r reply_bytes reply_over=0 reply_measured=0
  printf 'modem_id=1' > "$work/query"
  for mib in $sizes; do
    for r in $reply_rows; do
      reply_body "$r" $((mib << 20)) > "$work/reply"
      reply_bytes=$(wc -c < "$work/reply")
      # The reply as the one string of the script's "body", its quotes escaped.
      { printf '{"read_setting":[{"body":"'; sed 's/"/\\"/g' "$work/reply"; printf '"}]}'; } \
        > "$work/reply-script.json"
      rm -f "$work/reply"
      start_backend "reply-$r-$mib" "$work/reply-script.json" "$route_key"
      reply_measured=$((reply_measured + 1))
      measure "$r" "$work/query" -G
      # The back-end and the reader of its output, the last two started.
      end_processes "${pids[@]: -2}"
      unset "pids[$((${#pids[@]} - 1))]"
      unset "pids[$((${#pids[@]} - 1))]"
      if [ "$guarded" = 1 ]; then
        printf '%-3s %-30s %4s %9s  stopped: available memory under %s MB\n' "$r" \
          "${labels[r]}" "$mib" "$reply_bytes" "$min_available_mb"
        reply_over=$((reply_over + 1))
        continue
      fi
      line "$r" "${labels[r]}" "$mib" "$reply_bytes" "$answer_bytes" "$status" \
        "$(mb "$peak_kb")" "$(ratio "$((peak_kb * 1024))" "$reply_bytes")" "$(mb "$kept_kb")" \
        "$cpu_ms" "$(mb $((kept_kb - reply_bytes / 1024)))"
      reply_over=$((reply_over + $(awk -v k="$kept_kb" 'BEGIN { print (k * 1024 > 64e6) }')))
    done
  done
  echo "reply rows over the goal: $reply_over of $reply_measured"
}
# --- end of rows 31-32 ---

vm() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$gw_pid/status"; } # kB
# The gateway's CPU time, utime+stime, in ns: as /proc/<pid>/stat counts it, but from the
# scheduler's own sums, since the 10 ms ticks of stat are too coarse for an ordinary body of
# 8 MiB. Its threads all live as long as it does.
cpu_ns() { cat /proc/"$gw_pid"/task/*/schedstat | awk '{s += $1} END {printf "%.0f", s}'; }

gw_pid=
start_gateway() { # ini
  GORVEX_TEST_COMMAND_TIMEOUT_MS=$command_timeout_ms GORVEX_TEST_COMMIT_DELAY_MS=100 \
    "$bin" -c "$work/$1.ini" \
    > "$work/gorvex.out" 2>&1 &
  gw_pid=$!
  pids+=("$gw_pid")
  wait_port "$gw_port"
  local setup=${gateway_setup[$1]:-}
  [ -z "$setup" ] || "$setup"
}
stop_gateway() {
  kill -TERM "$gw_pid" 2>/dev/null || true
  wait "$gw_pid" 2>/dev/null || true
  unset 'pids[${#pids[@]}-1]'
}

post() { # body-file path [curl-option...]: the answer's status and size; the answer in
  # $work/answer
  curl -s -o "$work/answer" -m 900 -w '%{http_code} %{size_download}\n' -H 'Expect:' \
    -H "$bearer" --data-binary "@$1" "${@:3}" "http://127.0.0.1:$gw_port$2" || echo "000 0"
}

# A small request of the route's ordinary kind, repeated until its command reaches the consumer
# (the gateway's link connects in the background), then a pause for the memory to settle.
warm_up() { # row
  ordinary_body "$1" 1024 > "$work/small"
  for _ in $(seq 20); do
    : > "$work/commands"
    post "$work/small" "${path[$1]}" > /dev/null
    [ -s "$work/commands" ] && { sleep 0.5; return 0; }
    sleep 0.5
  done
  echo "no command reached the broker from ${path[$1]}" >&2; return 1
}

# Kills the gateway when the machine's available memory falls under the floor; the flag file
# says it did.
guard() {
  while kill -0 "$gw_pid" 2>/dev/null; do
    if [ "$(awk '$1 == "MemAvailable:" {print int($2 / 1024)}' /proc/meminfo)" -lt \
      "$min_available_mb" ]; then
      touch "$work/guarded"
      kill -KILL "$gw_pid" 2>/dev/null
      return
    fi
    sleep 0.1
  done
}

guarded_post() { # body-file path [curl-option...]: post, with the guard on
  rm -f "$work/guarded"
  guard &
  local guard_pid=$!
  post "$@"
  kill "$guard_pid" 2>/dev/null || true
  wait "$guard_pid" 2>/dev/null || true
}

# One request of body-file on a fresh gateway; sets status, answer_bytes, peak_kb, kept_kb,
# cpu_ms, command_bytes (- when nothing reached the consumer) and guarded (1: stopped).
measure() { # row body-file [curl-option...]
  start_gateway "${store[$1]}"
  warm_up "$1"
  : > "$work/commands"
  local rss0 cpu0 cpu1 rss1 hwm
  rss0=$(vm VmRSS)
  cpu0=$(cpu_ns)
  echo 5 > "/proc/$gw_pid/clear_refs"
  : > "$work/${store[$1]}.log" # opened for appending: what the request logs, alone
  read -r status answer_bytes < <(guarded_post "$2" "${path[$1]}" "${@:3}")
  guarded=0
  [ ! -f "$work/guarded" ] || guarded=1
  if [ "$guarded" = 0 ]; then
    cpu1=$(cpu_ns)
    sleep 1
    rss1=$(vm VmRSS)
    hwm=$(vm VmHWM)
  fi
  stop_gateway
  [ "$guarded" = 0 ] || return 0
  peak_kb=$((hwm - rss0)) kept_kb=$((rss1 - rss0))
  cpu_ms=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
  command_bytes=-
  [ ! -s "$work/commands" ] || command_bytes=$(($(wc -c < "$work/commands") - 1))
}

# The bytes of the command the gateway refused for its size, from the ERROR line that says so;
# - when there is none.
refused_command_bytes() { # ini
  sed -n 's/.* refused: its command .* is \([0-9]*\) bytes, more than the AMQP link takes.*/\1/p' \
    "$work/$1.log" | tail -1 | grep . || echo -
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; } # of kB
line() { printf '%-3s %-30s %4s %9s %10s %4s %8s %6s %8s %7s %8s %5s\n' "$@"; }

printf '%s: memory and CPU time of one request, against an ordinary body on the same route\n' \
  "$(basename "$bin")"
echo "goals: peak ratio <= 8, kept <= 64 MB, CPU ratio <= 2"
line row shape MiB body command code "peak MB" ratio "kept MB" "CPU ms" ordinary ratio
over=0 measured=0 dropped=0
for mib in $sizes; do
  for r in $rows; do
    row_body "$r" $((mib << 20)) > "$work/body"
    body_bytes=$(wc -c < "$work/body")
    measured=$((measured + 1))
    measure "$r" "$work/body"
    if [ "$guarded" = 1 ]; then
      printf '%-3s %-30s %4s %9s  stopped: available memory under %s MB\n' "$r" "${labels[r]}" \
        "$mib" "$body_bytes" "$min_available_mb"
      over=$((over + 1))
      continue
    fi
    code=$status answer=$answer_bytes peak=$peak_kb kept=$kept_kb cpu=$cpu_ms
    command=$command_bytes shown=$command_bytes
    if [ "$command" = - ] && [ "$code" = 413 ]; then
      command=$(refused_command_bytes "${store[$r]}")
      [ "$command" = - ] || { shown="$command*"; dropped=1; }
    fi
    ordinary_body "$r" "$body_bytes" > "$work/body"
    measure "$r" "$work/body"
    rm -f "$work/body"
    ordinary_cpu=$cpu_ms cpu_ratio=-
    [ "$guarded" = 0 ] && cpu_ratio=$(ratio "$cpu" "$ordinary_cpu") || ordinary_cpu=-
    [ "$command" != - ] || command=$answer
    peak_ratio=$(ratio "$((peak * 1024))" $((body_bytes + command)))
    line "$r" "${labels[r]}" "$mib" "$body_bytes" "$shown" "$code" "$(mb "$peak")" \
      "$peak_ratio" "$(mb "$kept")" "$cpu" "$ordinary_cpu" "$cpu_ratio"
    over=$((over + $(awk -v p="$peak_ratio" -v k="$kept" -v c="$cpu_ratio" \
      'BEGIN { print (p > 8 || k * 1024 > 64e6 || (c != "-" && c > 2)) }')))
  done
done
[ "$dropped" = 0 ] \
  || echo "* refused by the gateway (over the link's 64 MiB bound), measured in its ERROR line"
echo "rows over a goal: $over of $measured"
reply_table
