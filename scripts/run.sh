#!/usr/bin/env bash
# Starts the local service on 127.0.0.1:8003 and the desktop host pointed at it. Without a display the host cannot
# open windows, so the interface is served by the local service for a plain browser instead.
set -euo pipefail
cd "$(dirname "$0")/.."

PORT=${INKDEN_PORT:-8003}
DATA_DIR=${INKDEN_DATA_DIR:-$HOME/.local/share/inkden-local}
mkdir -p "$DATA_DIR"

./build/service/inkden-local --port "$PORT" --data-dir "$DATA_DIR" --frontend build/frontend \
  ${INKDEN_DEMO_WRITERS:+--demo-writers "$INKDEN_DEMO_WRITERS"} &
service_pid=$!
trap 'kill $service_pid 2>/dev/null || true' EXIT

# Wait until the service answers.
for _ in $(seq 1 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null; then break; fi
  sleep 0.1
done

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display is available, so the desktop window cannot open."
  echo "Browser mode: open http://127.0.0.1:$PORT/ in a web browser (Ctrl+C stops the service)."
  wait "$service_pid"
else
  # The writer's build: no test hooks (no --automation, no --data-dir, no inspector); the suites use inkden-test.
  ./build/app/inkden
fi
