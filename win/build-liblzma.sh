#!/usr/bin/env bash
# Builds liblzma for 64-bit Windows, as a static library, from Debian's
# own XZ Utils source package, and installs it under PREFIX, where the
# cross build finds it (cmake -DKX_WIN_LIBLZMA=PREFIX):
#
#	win/build-liblzma.sh PREFIX
#
# Nothing is done when PREFIX holds it already.  The source comes from
# apt-get source (dpkg-dev), which needs a deb-src entry: when there is
# none, one is added (as root) for the archive of the machine's own
# packages, /etc/apt/sources.list.d/debian.sources.  Only the library is
# built, with the MinGW-w64 C compiler (gcc-mingw-w64-x86-64-posix): no
# programs, documents, translations or threads.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
prefix=$(realpath -m "$1")
if [ -f "$prefix/lib/liblzma.a" ] && [ -f "$prefix/include/lzma.h" ]; then
	echo "build-liblzma: $prefix has liblzma already"
	exit 0
fi
host=x86_64-w64-mingw32
cc=$(command -v $host-gcc-posix || command -v $host-gcc-win32 || command -v $host-gcc) ||
	{ echo "build-liblzma: no $host-gcc (apt-get install gcc-mingw-w64-x86-64-posix)" >&2; exit 1; }

if ! apt-get source --print-uris xz-utils >/dev/null 2>&1; then
	sources=/etc/apt/sources.list.d/debian.sources
	if [ "$(id -u)" != 0 ] || [ ! -f $sources ]; then
		echo "build-liblzma: apt-get source needs a deb-src entry for the archive in $sources" >&2
		exit 1
	fi
	echo "build-liblzma: adding deb-src entries for the archive of $sources"
	sed 's/^Types: deb$/Types: deb-src/' $sources >/etc/apt/sources.list.d/debian-src.sources
	apt-get update -qq
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kxlzma.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get source -q xz-utils) >"$work/source.log" 2>&1; then
	cat "$work/source.log" >&2
	echo "build-liblzma: apt-get source xz-utils failed" >&2
	exit 1
fi
src=$(echo "$work"/xz-utils-*/)
[ -f "$src/configure" ] || { echo "build-liblzma: apt-get source xz-utils gave no source tree" >&2; exit 1; }
echo "build-liblzma: $(basename "$(echo "$work"/xz-utils_*.dsc)" .dsc) for $host into $prefix"
cd "$src"
# The build's own output goes to a log, shown when it fails.
if ! { ./configure --host=$host CC="$cc" --prefix="$prefix" --enable-static --disable-shared \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls --enable-threads=no &&
    make -C src/liblzma -j"$(nproc)" && make -C src/liblzma install; } >"$work/build.log" 2>&1; then
	tail -n 40 "$work/build.log" >&2
	echo "build-liblzma: the build failed" >&2
	exit 1
fi
echo "build-liblzma: $prefix/lib/liblzma.a"
