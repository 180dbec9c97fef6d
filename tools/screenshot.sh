#!/usr/bin/env bash
# Takes pictures of the desktop program as a user sees it: a small collection with a few folders
# and bookmarks (one changed, one dead, one being explored) against a local test web server.
#  - OUT.png: the program started under Xvfb, the display grabbed after a few seconds;
#  - BROWSER.png: with the test web server stopped, the changed bookmark selected and its latest
#    snapshot read offline in the browser pane, the new line highlighted, the stored style sheet
#    and image served from the collection;
#  - in the folder of OUT.png: properties.png (the changed bookmark's properties) and find.png
#    (the find window after finding a word of the stored pages).
#
#   tools/screenshot.sh [BUILD_DIR] [OUT.png] [BROWSER.png]
#   (defaults: build-test, docs/screenshot.png, docs/browser.png; TWK_SHOT_EXTRA below)
#
# Needs xvfb-run (Debian package xvfb), python3 and a build with the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-test}
OUT=$(realpath -m "${2:-docs/screenshot.png}")
BROWSER_OUT=$(realpath -m "${3:-docs/browser.png}")
CLI="$PWD/$BUILD/src/cli/tarnwick-cli"
APP="$PWD/$BUILD/src/app/tarnwick"
SHOT="$PWD/$BUILD/tools/twk-screenshot"
WINDOW_SHOT="$PWD/$BUILD/tools/twk-window-shot"
WORK=$(mktemp -d /tmp/twk-shot-XXXXXX)
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

# The programs keep their settings, key and caches in the temporary folder.
export TARNWICK_REGISTRY="$WORK/user.reg" TARNWICK_SECRET_KEY="$WORK/secret.key"
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
export XDG_RUNTIME_DIR="$WORK/run" ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0
mkdir -p "$WORK/site" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

page() { printf '<html><head><title>%s</title></head><body><h1>%s</h1>%s</body></html>' "$1" "$1" "$2" > "$WORK/site/$3"; }
# The recipes page has a style sheet and a picture, so its snapshot shows them offline.
recipes() {
  printf '<!DOCTYPE html><html><head><title>Bread Recipes</title><link rel="stylesheet" href="kitchen.css"></head><body>
<header><img src="loaf.png" alt="" width="96" height="48"><h1>Bread Recipes</h1></header>
<p class="intro">Baking at home, one loaf at a time.</p><ul>%s</ul><footer>The Kitchen Table</footer></body></html>' "$1" > "$WORK/site/recipes.html"
}
cat > "$WORK/site/kitchen.css" <<'CSS'
body { font-family: sans-serif; margin: 0; background: #fbf7f0; color: #3b2f25; }
header { display: flex; align-items: center; gap: 16px; padding: 12px 24px; background: #8a5a2b; color: #fff; }
header h1 { margin: 0; font-size: 26px; }
.intro { margin: 16px 24px; font-style: italic; }
ul { margin: 0 24px; padding-left: 20px; line-height: 1.8; }
footer { margin: 24px; font-size: 12px; color: #8a7a6a; }
CSS
# A small picture of a loaf: a brown rounded band on a light ground, as a PNG.
python3 - "$WORK/site/loaf.png" <<'PY'
import struct, sys, zlib
w, h = 96, 48
rows = []
for y in range(h):
    row = bytearray([0])
    for x in range(w):
        dx, dy = (x - w / 2) / (w / 2 - 4), (y - h / 2 - 4) / (h / 2 - 8)
        inside = dx * dx + dy * dy <= 1 or (abs(dx) <= 1 and dy > 0 and dy <= 1)
        row += bytes((196, 132, 72) if inside else (138, 90, 43))
    rows.append(bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
page "Morning News" "<p>Markets open higher.</p><p>Rain expected in the north.</p>" news.html
recipes "<li>Sourdough with rye.</li><li>Quick soda bread.</li>"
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
recipes "<li>Sourdough with rye.</li><li>Quick soda bread.</li><li>New: olive focaccia with rosemary.</li>"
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

# Nothing can come from the network now: what the browser pane shows is what the collection holds.
kill "$SERVER_PID" 2>/dev/null || true
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=
shot() {
  xvfb-run -a -s "-screen 0 1280x800x24" "$WINDOW_SHOT" "$C" "$@" > "$WORK/shot.log" 2>&1 ||
    { cat "$WORK/shot.log" >&2; exit 1; }
  echo "wrote $1"
}
shot "$BROWSER_OUT" browser "$RECIPES"
shot "$(dirname "$OUT")/properties.png" properties "$RECIPES"
shot "$(dirname "$OUT")/find.png" find "focaccia"
# With TWK_SHOT_EXTRA=FOLDER: the item-table window (debug.png), the view style without the
# folder pane (style2.png), the browser pane's URLs tab (urls.png) and the find window brought
# back by Folders / Search Results (results.png), for looking at them; the manual does not use them.
if [ -n "${TWK_SHOT_EXTRA:-}" ]; then
  mkdir -p "$TWK_SHOT_EXTRA"
  shot "$TWK_SHOT_EXTRA/debug.png" debug "$RECIPES"
  shot "$TWK_SHOT_EXTRA/urls.png" urls "$RECIPES"
  shot "$TWK_SHOT_EXTRA/results.png" results "focaccia"
  # Last: the program keeps the style it was left in.
  shot "$TWK_SHOT_EXTRA/style2.png" style 2
fi
