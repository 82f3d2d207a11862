#!/usr/bin/env bash
# Runs every benchmark under bench/. Each prints its figures next to a reference measured in the same run; none of
# them passes or fails. Pass names to run only some: scripts/bench.sh host-startup editor-typing
set -uo pipefail
cd "$(dirname "$0")/.."

all=(host-startup interface-boot editor-typing broadcast companion-stream)
chosen=("${@:-${all[@]}}")
status=0
for name in "${chosen[@]}"; do
  echo "===== bench/$name"
  case $name in
    host-startup) bench/host-startup/run.sh build ;;
    interface-boot) node bench/interface-boot/run.mjs ;;
    editor-typing) node bench/editor-typing/run.mjs ;;
    broadcast) node bench/broadcast/run.mjs ;;
    companion-stream) node bench/companion-stream/run.mjs ;;
    *) echo "unknown benchmark: $name"; false ;;
  esac || { echo "bench/$name did not finish"; status=1; }
done
exit $status
