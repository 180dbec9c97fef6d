#!/usr/bin/env bash
# Takes a picture of the desktop program as a user sees it: a small collection with a few folders
# and bookmarks (one changed, one dead, one being explored) against a local test web server, the
# program started under Xvfb, the display grabbed after a few seconds.
#
#   tools/screenshot.sh [BUILD_DIR] [OUT.png]     (defaults: build-test, docs/screenshot.png)
#
# Needs xvfb-run (Debian package xvfb), python3 and a build with the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-test}
OUT=$(realpath -m "${2:-docs/screenshot.png}")
CLI="$PWD/$BUILD/src/cli/tarnwick-cli"
APP="$PWD/$BUILD/src/app/tarnwick"
SHOT="$PWD/$BUILD/tools/twk-screenshot"
WORK=$(mktemp -d /tmp/twk-shot-XXXXXX)
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

# The programs keep their settings, key and caches in the temporary folder.
export TARNWICK_REGISTRY="$WORK/user.reg" TARNWICK_SECRET_KEY="$WORK/secret.key"
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
export XDG_RUNTIME_DIR="$WORK/run" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$WORK/site" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

page() { printf '<html><head><title>%s</title></head><body><h1>%s</h1>%s</body></html>' "$1" "$1" "$2" > "$WORK/site/$3"; }
page "Morning News" "<p>Markets open higher.</p><p>Rain expected in the north.</p>" news.html
page "Bread Recipes" "<p>Sourdough with rye.</p><p>Quick soda bread.</p>" recipes.html
page "Project Handbook" "<p>How we review changes.</p>" handbook.html
page "Release Notes" "<p>Version 2.3 fixes the importer.</p>" release.html

python3 tests/explore/test_http_server.py --root "$WORK/site" > "$WORK/server.txt" &
SERVER_PID=$!
for _ in $(seq 50); do grep -q PORTS "$WORK/server.txt" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/PORTS/{print $2}' "$WORK/server.txt")
URL="http://127.0.0.1:$PORT"

C="$WORK/Bookmarks.twk"
"$CLI" -c "$C" new > /dev/null
for F in News Cooking "Work/Projects"; do "$CLI" -c "$C" mkdir "$F" > /dev/null; done
NEWS=$("$CLI" -c "$C" add "$URL/files/news.html" --folder News)
RECIPES=$("$CLI" -c "$C" add "$URL/files/recipes.html" --folder Cooking)
"$CLI" -c "$C" add "$URL/files/handbook.html" --folder "Work/Projects" > /dev/null
RELEASE=$("$CLI" -c "$C" add "$URL/files/release.html")
DEAD=$("$CLI" -c "$C" add "$URL/files/moved-away.html" --name "Old Price List")
SLOW=$("$CLI" -c "$C" add "$URL/stall" --name "Slow Server")
"$CLI" -c "$C" add "$URL/files/handbook.html" --name "Handbook (not explored yet)" --auto-check --every 1 days > /dev/null
"$CLI" -c "$C" explore "$NEWS" "$RECIPES" "$RELEASE" "$DEAD" > /dev/null || true
sleep 1.1
page "Bread Recipes" "<p>Sourdough with rye.</p><p>Quick soda bread.</p><p>New: olive focaccia.</p>" recipes.html
touch -d '+1 minute' "$WORK/site/recipes.html"
"$CLI" -c "$C" explore "$RECIPES" > /dev/null || true
# A run killed in the middle leaves its bookmark exploring: the desktop program queues it again
# when it opens the file, and shows it being explored.
"$CLI" -c "$C" explore "$SLOW" > /dev/null 2>&1 &
EXPLORING=$!
sleep 1.5
kill -9 "$EXPLORING" 2>/dev/null || true
wait "$EXPLORING" 2>/dev/null || true
"$CLI" config set DefaultBC "$C" > /dev/null

xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
  '$APP' > '$WORK/app.log' 2>&1 &
  sleep 5
  '$SHOT' '$OUT'
  kill %1
"
echo "wrote $OUT"
