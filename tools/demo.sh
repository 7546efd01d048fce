#!/bin/sh
# The paper-trading demo: stand-ins on 127.0.0.1, a fresh store holding the demo run of the
# latest trading day, the session clock started shortly before the close, the strategy (the
# sample unless a strategy folder is given) run to the close (its log on screen), then the
# report of the store: orders, open positions, closed trades with their profit and the total.
# Usage: tools/demo.sh BUILD_DIR DEMO_DIR [STRATEGY_DIR]
set -eu
build=$1
demo=$2
strategy=${3:-$build/examples/sample_strategy}
export TZ=Asia/Kolkata
rm -rf "$demo"
mkdir -p "$demo/home" "$demo/data"
day=$("$build/tools/quillbrook-demo-document" --last-trading-day)
start="$day 15:27:30"
"$build/tools/quillbrook-demo-document" --date "$day" > "$demo/run.json"
"$build/tools/quillbrook-load" "$demo/run.json" "$demo/quillbrook.sqlite3"

"$build/tools/quillbrook-standins" --document "$demo/run.json" --clock-start "$start" \
    --home "$demo/home" --env-file "$demo/run.env" > "$demo/standins.out" 2>&1 &
standins=$!
trap 'kill $standins 2>/dev/null || true' EXIT INT TERM
tries=0
until grep -q ready "$demo/standins.out" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then cat "$demo/standins.out"; exit 1; fi
    sleep 0.1
done

echo "== run of $day from $start to the close (about three minutes); log also in $demo/run.log"
# The run's log on screen as it goes and in run.log; the run's exit status in run.status.
echo 0 > "$demo/run.status"
{ HOME="$demo/home" "$build/quillbrook" --env-file "$demo/run.env" --run demo \
    --database "$demo/quillbrook.sqlite3" --data-dir "$demo/data" \
    --strategy-dir "$strategy" --clock-start "$start" 2>&1 \
    || echo $? > "$demo/run.status"; } | tee "$demo/run.log"
status=$(cat "$demo/run.status")
echo
# The report also after a failed run: it shows what the run left, open positions included.
"$build/tools/quillbrook-report" "$demo/quillbrook.sqlite3" demo || true
if [ "$status" -ne 0 ]; then
    echo "the run failed (exit status $status): $(tail -n 1 "$demo/run.log")"
    exit "$status"
fi
