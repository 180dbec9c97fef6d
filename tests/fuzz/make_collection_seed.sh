#!/bin/sh
# Makes the seed of fuzz_collection_file: a small collection made by tarnwick-cli, with folders,
# bookmarks (one with an odd name, one in the Trash) and one bookmark explored from a local file,
# so that snapshots, stored page contents and their blobs are in it too. The file is bigger than
# a seed kept in the tree should be, so it is made here (run.sh calls this before fuzzing).
#   tests/fuzz/make_collection_seed.sh OUTDIR [TARNWICK-CLI]
# Without TARNWICK-CLI the one of the fuzz build is used (built first when missing). Nothing
# outside a temporary folder and OUTDIR is touched.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [TARNWICK-CLI]" >&2; exit 2; }
Out=$1
Root=$(cd "$(dirname "$0")/../.." && pwd)
Cli=${2:-$Root/build-fuzz/src/cli/tarnwick-cli}
if [ ! -x "$Cli" ]; then
  nice -n 10 cmake --build "$Root/build-fuzz" --target tarnwick-cli -j2 >&2
fi
mkdir -p "$Out"
[ -s "$Out/collection.twk" ] && exit 0
Tmp=$(mktemp -d)
trap 'rm -rf "$Tmp"' EXIT
mkdir -m 700 "$Tmp/home" "$Tmp/config" "$Tmp/data" "$Tmp/runtime"
export HOME="$Tmp/home" XDG_CONFIG_HOME="$Tmp/config" XDG_DATA_HOME="$Tmp/data" XDG_RUNTIME_DIR="$Tmp/runtime"
export TARNWICK_REGISTRY="$Tmp/config/user.reg" TARNWICK_SECRET_KEY="$Tmp/config/secret.key"
# The fuzz build's programs are instrumented; leaks at exit are not what this is for.
export ASAN_OPTIONS=detect_leaks=0
C="$Tmp/Seed.twk"
cat > "$Tmp/page.html" <<'PAGE'
<html><head><title>Seed page</title><meta name="description" content="A page kept as a snapshot">
<link rel="stylesheet" href="style.css"></head>
<body><h1>Seed</h1><p>First line of text.</p><p>Second line with <a href="http://example.org/">a link</a>.</p>
<img src="picture.png"></body></html>
PAGE
"$Cli" -c "$C" new
"$Cli" -c "$C" mkdir /News/Daily >/dev/null
"$Cli" -c "$C" mkdir /Reading >/dev/null
"$Cli" -c "$C" add "file://$Tmp/page.html" --folder /News --name "Seed page" --auto-check --every 1 days >/dev/null
"$Cli" -c "$C" add http://paper.example/ --folder /News/Daily --name "Evening Paper" --description "Every evening" >/dev/null
"$Cli" -c "$C" add "http://caf\303\251.example/a?b=1&c='2'" --folder /Reading --name "Caf\303\251 <&> \"quoted\"" --every 3 hours >/dev/null
Old=$("$Cli" -c "$C" add http://old.example/ --name "Old news")
"$Cli" -c "$C" rm "$Old"
"$Cli" -c "$C" explore --all >/dev/null || true
cp "$C" "$Out/collection.twk"
ls -l "$Out/collection.twk"
