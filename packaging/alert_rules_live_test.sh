#!/usr/bin/env bash
# The alerting rules on the real chain: the program writes its metrics file after one cycle
# (--once, its IPAD user file missing, so the users file is not written), a private
# node_exporter's textfile collector reads it, and a private Prometheus scrapes that and
# evaluates dialmate.rules.yml. The rules must see the program's series as Prometheus files
# them: DialmateStepNotDone pending for step "users", and neither DialmateDown nor
# DialmateMetricsAbsent. Prints "SKIPPED:" where a peer is missing.
#   alert_rules_live_test.sh PROGRAM RULES WORK_DIR
set -euo pipefail
program=$1 rules=$2 work=$3

for tool in prometheus-node-exporter prometheus promtool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (Debian's prometheus-node-exporter and prometheus)"
    exit 0
  fi
done

rm -rf "$work"
mkdir -p "$work/site" "$work/metrics"
printf 'SLIP.USR\r\nUSERS.\r\n255.255.255.0\r\nN\r\n' >"$work/site/DIALMATE.CFG"
# Exit status 1: the cycle's users step failed, as it should here.
status=0
(cd "$work/site" && "$program" --once --metrics "$work/metrics/dialmate.prom" \
  </dev/null >"$work/program.log" 2>&1) || status=$?
if [[ $status -ne 1 || ! -s $work/metrics/dialmate.prom ]]; then
  echo "the program ended with $status and wrote no metrics file:" >&2
  cat "$work/program.log" >&2
  exit 1
fi

pids=()
stop() {
  if ((${#pids[@]})); then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
}
trap stop EXIT
trap 'exit 1' INT TERM

# Starts "$@" with --web.listen-address on a loopback port that nobody else holds, tried anew
# while the server ends at once (the port taken meanwhile); sets port.
serve() {
  local log=$1 tries
  shift
  for tries in 1 2 3 4 5 6 7 8; do
    port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      continue
    fi
    "$@" --web.listen-address="127.0.0.1:$port" >"$log" 2>&1 &
    pids+=($!)
    local waited
    for waited in $(seq 50); do
      if ! kill -0 "${pids[-1]}" 2>/dev/null; then
        break
      fi
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        return 0
      fi
      sleep 0.2
    done
    kill "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
  done
  echo "$1 did not start:" >&2
  cat "$log" >&2
  exit 1
}

serve "$work/node-exporter.log" prometheus-node-exporter --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$work/metrics"
exporter=$port
cp "$rules" "$work/dialmate.rules.yml"
cat >"$work/prometheus.yml" <<EOF
global: {scrape_interval: 1s, evaluation_interval: 1s}
rule_files: [dialmate.rules.yml]
scrape_configs:
  - job_name: node
    static_configs: [{targets: ['127.0.0.1:$exporter']}]
EOF
serve "$work/prometheus.log" prometheus --config.file="$work/prometheus.yml" \
  --storage.tsdb.path="$work/data"
server=http://127.0.0.1:$port

query() { promtool query instant "$server" "$1" 2>>"$work/promtool.log" || true; }
wanted='ALERTS{alertname="DialmateStepNotDone",step="users",alertstate="pending"}'
for waited in $(seq 120); do
  if [[ -n $(query "$wanted") ]]; then
    others=$(query 'ALERTS{alertname=~"DialmateDown|DialmateMetricsAbsent"}')
    if [[ -n $others ]]; then
      echo "alerts that should be silent: $others" >&2
      exit 1
    fi
    echo "$(query 'ALERTS')"
    exit 0
  fi
  sleep 0.5
done
echo "no $wanted within a minute; Prometheus has:" >&2
query '{__name__=~"dialmate_.*|node_textfile_.*|ALERTS"}' >&2
cat "$work/prometheus.log" >&2
exit 1
