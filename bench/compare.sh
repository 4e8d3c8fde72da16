#!/usr/bin/env bash
# Measures vane's speed and memory beside the hardware limit and the Node
# peers, all in this one run on this machine, and prints one table of figures,
# ratios and targets. `./run.sh bench` builds in release mode and calls it.
# Usage: bench/compare.sh BUILD_DIR
# The local paid-tool servers it starts listen on 127.0.0.1 only and are
# stopped on exit. Takes a minute or two.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

log() { printf '==> %s\n' "$*" >&2; }

# start_server NAME [options...]: starts the paid-tool server on a free port;
# sets ${NAME}_url and ${NAME}_pid. PEER names another server of tests/peer.
start_server() {
  local name=$1; shift
  local out=$work/$name.log
  node "$root/tests/peer/${PEER:-paid-server.mjs}" --port 0 "$@" >"$out" 2>&1 &
  local pid=$!
  servers+=("$pid")
  for _ in $(seq 1200); do  # up to 2 min on a crowded machine
    grep -q '^listening' "$out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; log "the paid-tool server did not start"; exit 1; }
    sleep 0.1
  done
  grep -q '^listening' "$out" || { log "the paid-tool server did not start in time"; exit 1; }
  printf -v "${name}_url" 'http://127.0.0.1:%s' "$(awk '/^listening/ {print $2}' "$out")"
  printf -v "${name}_pid" '%s' "$pid"
}

# Peak resident memory in kB of a command, from GNU time.
peak_rss() {
  /usr/bin/time -f 'peak_rss_kb %M' -o "$work/time.txt" "$@" >"$work/run.out" 2>&1 ||
    { cat "$work/run.out" >&2; log "failed: $*"; exit 1; }
  awk '/^peak_rss_kb/ {print $2}' "$work/time.txt"
}

log "1. signing: bare secp256k1, SignTypedData, CreatePaymentPayload"
# Repetitions interleaved in random order, so that a change in the machine's load
# falls on every row alike; each row's fastest repetition counts.
"$build/bench/vane_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/signing.json"

log "2. the same signing with viem and ethers"
node "$bench/signing_peers.mjs" >"$work/peers.txt"

log "3. paid calls over loopback: vane, then the Node client (MCP SDK + viem)"
start_server paid
"$build/bench/vane_paid_call" "$paid_url" --rounds 200 --calls 300 --server-pid "$paid_pid" >"$work/paid.txt"
node "$bench/paid_client.mjs" "$paid_url" --calls 300 --warmup 20 >"$work/node_paid.txt"

log "4. demands and receipts in 1 MB and 10 MB results; messages of empty objects"
start_server big --test-tools
VANE_BENCH_SERVER_URL=$big_url "$build/bench/vane_result_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/results.json"
# A chat server whose replies are 16 MiB (less 64 bytes) of empty objects, as
# vane_result_memory expects them.
node -e '
  const bytes = 16 * 1024 * 1024 - 64;
  const head = "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"hi\"}}],\"x\":[{}";
  const body = (head + ",{}".repeat(Math.floor((bytes - head.length - 2) / 3)) + "]}").padEnd(bytes);
  require("fs").writeFileSync(process.argv[1], JSON.stringify([1, 2].map(() => ({ status: 200, body }))));
' "$work/chat-script.json"
PEER=fake-chat-server.mjs start_server chat --script "$work/chat-script.json" --record "$work/chat-record.jsonl"
"$build/bench/vane_result_memory" "$big_url" "$chat_url" >"$work/memory.txt"
for row in empty_objects_message empty_objects_reply; do
  kb=$(peak_rss "$build/bench/vane_result_memory" --only "$row" "$big_url" "$chat_url")
  echo "${row}_rss $kb $(awk '{print $5}' "$work/run.out")" >>"$work/rss.txt"
done

log "5. peak resident memory of a whole callvane run and of the Node client"
key=ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80  # the benches' test key
echo "callvane_kb $(cd "$work" && EVM_PRIVATE_KEY=$key MCP_SERVER_URL=$paid_url \
  peak_rss "$build/examples/clients/callvane/callvane")" >>"$work/rss.txt"
grep -q 'Demo complete' "$work/run.out" || { cat "$work/run.out" >&2; log "callvane did not complete"; exit 1; }
echo "node_client_kb $(peak_rss node "$bench/paid_client.mjs" "$paid_url" --calls 1 --warmup 0)" >>"$work/rss.txt"

log "6. loading a .env file of 250 kB and 1 MB (the limit is 1 MiB)"
"$build/bench/vane_dotenv_load" --repetitions 5 >"$work/dotenv.txt"

node "$bench/report.mjs" "$work"
