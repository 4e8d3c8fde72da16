#!/usr/bin/env bash
# Runs callvane against the local paid-tool test server (tests/peer/paid-server.mjs).
# Usage: demo.sh BUILD_DIR [advanced]
# The server listens on 127.0.0.1:${VANE_DEMO_PORT:-4022} and is stopped on exit.
# Without EVM_PRIVATE_KEY the demo pays from a fresh throwaway key: the server
# only checks signatures and never touches a chain.
set -euo pipefail
build=$1
shift
root=$(cd "$(dirname "$0")/../../.." && pwd)
port=${VANE_DEMO_PORT:-4022}

server_log=$(mktemp)
node "$root/tests/peer/paid-server.mjs" --port "$port" >"$server_log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$server_log"' EXIT
# A crowded machine may take a while to load Node and its modules: up to 2 min.
for _ in $(seq 1200); do
  grep -q '^listening' "$server_log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the paid-tool test server did not start:" >&2
    cat "$server_log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^listening' "$server_log"; then
  echo "the paid-tool test server did not start within 2 minutes" >&2
  exit 1
fi

[[ $port == 4022 ]] || export MCP_SERVER_URL=${MCP_SERVER_URL:-http://localhost:$port}
if [[ -z ${EVM_PRIVATE_KEY:-} ]]; then
  EVM_PRIVATE_KEY=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
  export EVM_PRIVATE_KEY
  echo "(demo: paying from a fresh throwaway key; set EVM_PRIVATE_KEY to use your own)"
fi
"$build/examples/clients/callvane/callvane" "$@"
