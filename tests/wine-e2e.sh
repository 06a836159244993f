#!/usr/bin/env bash
# Runs the Windows programs of a cross build under Wine:
#
#	tests/wine-e2e.sh [NATIVE_BUILD [WINDOWS_BUILD]]	(default: build build-win)
#
# 1. the end-to-end tests of the native build (ctest label e2e), pointed
#    at kxexport.exe and kximport.exe through KX_EXPORT, KX_IMPORT and
#    KX_RUNNER=wine;
# 2. the worked examples run by both the native programs and the .exe
#    files, each in a directory of its own: console output, exit status
#    and every file left behind must be the same bytes, but for the
#    reason lines of the messages, which are each system's own words
#    (listed side by side; the e2e tests check the Windows ones).
#
# Wine runs headless (no display) with a private prefix inside the
# Windows build directory, and prints nothing of its own.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath "${1:-build}")
win=$(realpath "${2:-build-win}")

export WINEPREFIX="$win/wineprefix"
export WINEDEBUG=-all
# No runtime installers, no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=
unset WAYLAND_DISPLAY
# One server for the prefix, kept up for every run (one may be running
# already) and ended, with what it started, when this script ends.
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
	echo "wine-e2e: making the Wine prefix $WINEPREFIX"
	wineboot -i </dev/null >/dev/null 2>&1
fi

exe_export="$win/kxexport/kxexport.exe"
exe_import="$win/kximport/kximport.exe"

# run_e2e CTEST_ARGS...: the e2e tests of the native build on the .exe
# files.  A test takes a second at most: one that hangs fails after its
# timeout instead of holding up the run.
run_e2e() {
	KX_RUNNER=wine KX_EXPORT="$exe_export" KX_IMPORT="$exe_import" \
	    ctest --test-dir "$native" -L e2e --timeout 60 --output-on-failure --no-tests=error "$@"
}
# A fresh Wine server, its programs ended.
fresh_server() {
	wineserver -k 2>/dev/null || true
	wineserver -p 2>/dev/null || true
}

# The tests whose standard descriptors are closed, or a pipe whose reader
# has gone, have been seen to stall the Wine server for good (it waits on
# a pipe of its own), and with it every program started after them: they
# run last, one at a time, each on a fresh server.  The others run four
# at a time (with many Wine programs starting at once, they have been
# seen to wait on the server for good too); those that fail, as when the
# server fails a program's start on a loaded machine, run once more, two
# at a time, on a fresh server, and must pass then.  The .exe files read
# no environment, so the sse2.* runs, which would ask for a path, are
# left out: they would run the same as the others.
std_tests='ClosedStd|BrokenPipe'
echo "wine-e2e: end-to-end tests of $exe_export and $exe_import"
if ! run_e2e -E "^sse2[.]|$std_tests" -j4; then
	echo "wine-e2e: the tests that failed, once more on a fresh Wine server"
	fresh_server
	run_e2e --rerun-failed -j2
fi
std_run=0
for t in $(ctest --test-dir "$native" -N -L e2e -R "$std_tests" -E '^sse2[.]' |
    sed -n 's/^ *Test *#[0-9]*: //p'); do
	fresh_server
	run_e2e -R "^${t//./[.]}\$" >/dev/null || { fresh_server; run_e2e -R "^${t//./[.]}\$"; }
	std_run=$((std_run + 1))
done
echo "wine-e2e: $std_run tests of the standard descriptors pass, each on a fresh Wine server"

# The inputs of the worked examples, made here.
work=$(mktemp -d "${TMPDIR:-/tmp}/kxwine.XXXXXX")
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
in="$work/inputs"
mkdir -p "$in/dir.bsp"
cp "$src/examples/sample.bsp" "$in/sample.bsp"
"$native/kxexport/kxexport" "$in/sample.bsp" "$in/sample.def" 2>/dev/null
sed 's/ "\([a-z_]*\)" "/ "\1" "edited /' "$in/sample.def" >"$in/edited.def"
printf '{\n "k" "v"\n}\n' >"$in/lf.def"
head -c 100 "$in/sample.bsp" >"$in/short.bsp"
ln "$in/sample.bsp" "$in/hard.bsp"
real="$src/../shared/real-maps"
if [ -f "$real/plain.bsp" ]; then
	cp "$real/plain.bsp" "$real/bspx-lighting.bsp" "$in/"
	(cd "$in" && "$native/kxexport/kxexport" plain.bsp plain.def 2>/dev/null)
fi
# Maps whose entity text is stored packed, which the programs unpack.
if [ -f "$real/written/vbsp25-packed-all.bsp" ]; then
	cp "$real/written/vbsp25-packed-all.bsp" "$real/written/vbsp21-other-order.bsp" "$in/"
	(cd "$in" && "$native/kxexport/kxexport" vbsp25-packed-all.bsp packed.def 2>/dev/null)
fi

# example NAME PROG ARGS...: runs both builds of PROG in copies of the inputs.
example() {
	local name=$1 prog=$2 side dir
	shift 2
	for side in linux windows; do
		dir="$work/$side/$name"
		mkdir -p "$work/$side"
		cp -a "$in" "$dir"
		set +e
		if [ "$side" = linux ]; then
			(cd "$dir" && "$native/$prog/$prog" "$@")
		else
			(cd "$dir" && wine "$win/$prog/$prog.exe" "$@")
		fi >"$dir.out" 2>"$dir.err" </dev/null
		echo $? >"$dir.status"
		set -e
	done
}

example usage-export kxexport
example usage-import kximport sample.def
example export kxexport sample.bsp out.def
example import kximport sample.def sample.bsp new.bsp
example import-edited kximport edited.def sample.bsp new.bsp
example import-lf kximport lf.def sample.bsp new.bsp
example missing-map kxexport none.bsp out.def
example missing-def kximport none.def sample.bsp new.bsp
example same-file kxexport sample.bsp hard.bsp
example same-new kximport sample.def sample.bsp ./sample.bsp
example short-export kxexport short.bsp out.def
example short-import kximport sample.def short.bsp new.bsp
example dir-map kxexport dir.bsp out.def
example dir-def kximport dir.bsp sample.bsp new.bsp
example no-dir kxexport sample.bsp nodir/out.def
example utf8-names kxexport sample.bsp "carte-été.def"
example utf8-missing kximport "без.def" sample.bsp new.bsp
if [ -c /dev/full ]; then
	example full-export kxexport sample.bsp /dev/full
	example full-import kximport sample.def sample.bsp /dev/full
fi
if [ -f "$in/plain.bsp" ]; then
	example real-export kxexport plain.bsp out.def
	example real-import kximport plain.def plain.bsp new.bsp
	example real-bspx kximport plain.def bspx-lighting.bsp new.bsp
fi
if [ -f "$in/vbsp25-packed-all.bsp" ]; then
	example packed-export kxexport vbsp25-packed-all.bsp out.def
	example packed-import kximport packed.def vbsp25-packed-all.bsp new.bsp
	example other-order-export kxexport vbsp21-other-order.bsp out.def
fi

# The reason line of a message, "(words)" with its CR LF, goes into
# NAME.reason; the message keeps "(reason)" in its place.
for side in linux windows; do
	for err in "$work/$side"/*.err; do
		grep -a $'^(.*)\r$' "$err" >"${err%.err}.reason" || true
		sed -i $'s/^(.*)\r$/(reason)\r/' "$err"
	done
done
echo "wine-e2e: reason lines, native and Windows:"
for reason in "$work/linux"/*.reason; do
	name=$(basename "$reason" .reason)
	paste -d '|' "$reason" "$work/windows/$name.reason" | tr -d '\r' | sed "s/^/	$name: /"
done
same=yes
diff -r -x '*.reason' "$work/linux" "$work/windows" || same=no
for reason in "$work/linux"/*.reason; do
	[ "$(wc -l <"$reason")" = "$(wc -l <"$work/windows/$(basename "$reason")")" ] || same=no
done
if [ $same = yes ]; then
	n=$(find "$work/linux" -maxdepth 1 -name '*.status' | wc -l)
	echo "wine-e2e: $n worked examples, same bytes from the .exe files as from the native programs"
else
	echo "wine-e2e: the .exe files and the native programs differ (above)" >&2
	exit 1
fi
