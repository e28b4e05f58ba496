#!/bin/sh
# Installs a build into a temporary prefix and builds and runs small C hosts against the
# installation: through pkg-config (shared and static library) and through find_package
# (zuldec::zuldec and zuldec::zuldec_static).
#   install-test.sh BUILD_DIR WORK_DIR STREAM EXPECTED_PICTURES
set -eu
build=$1
work=$2
stream=$3
expected=$4
here=$(cd "$(dirname "$0")" && pwd)
# The compiler and flags of the build under test (CC, CFLAGS: e.g. -m32).
cc=${CC:-cc}
cflags=${CFLAGS:-}

rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work.log" 2>&1 || { cat "$work.log"; exit 1; }
for f in include/zuldec.h bin/zuldec bin/zulenc share/man/man1/zuldec.1 share/man/man1/zulenc.1; do
    [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
pcdir=$(dirname "$(find "$prefix" -name zuldec.pc | head -n 1)")
libdir=$(dirname "$pcdir")
soname=$(readelf -d "$libdir/libzuldec.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libzuldec.so.0 ] || { echo "SONAME is '$soname'"; exit 1; }

export PKG_CONFIG_PATH="$pcdir"
version=$(pkg-config --modversion zuldec)
grep -q "Version: $(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")/\1/p' \
    "$libdir/cmake/zuldec/zuldecConfigVersion.cmake")" "$pcdir/zuldec.pc" ||
    { echo "zuldec.pc and the CMake package disagree on the version"; exit 1; }
case "$(readlink -f "$libdir/libzuldec.so")" in
*"libzuldec.so.$version") ;;
*) echo "libzuldec.so does not lead to libzuldec.so.$version"; exit 1 ;;
esac
# a build installed without run paths (CMAKE_SKIP_INSTALL_RPATH, as Debian's) finds the library
# where the system's loader is told to look
if ! readelf -d "$prefix/bin/zuldec" | grep -Eq "R(UN)?PATH"; then
    export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
"$prefix/bin/zuldec" --version | grep -q "zuldec $version " ||
    { echo "zuldec --version does not say $version"; exit 1; }
grep -q "zuldec $version" "$prefix/share/man/man1/zuldec.1" ||
    { echo "the manual page does not carry $version"; exit 1; }

echo "== pkg-config, shared =="
# shellcheck disable=SC2046
"$cc" $cflags -o "$work/pc_shared" "$here/install_host.c" $(pkg-config --cflags --libs zuldec) \
    -Wl,-rpath,"$libdir"
"$work/pc_shared" "$stream" "$expected"
echo "== pkg-config, static =="
# shellcheck disable=SC2046
"$cc" $cflags -o "$work/pc_static" "$here/install_host.c" $(pkg-config --static --cflags zuldec) \
    $(pkg-config --static --libs zuldec | sed 's/-lzuldec/-l:libzuldec.a/')
if readelf -d "$work/pc_static" | grep -q "libzuldec"; then
    echo "the static host still needs libzuldec.so"
    exit 1
fi
"$work/pc_static" "$stream" "$expected"

echo "== find_package =="
CMAKE_PREFIX_PATH="$prefix" cmake -S "$here" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_BUILD_RPATH="$libdir" > "$work.log" 2>&1 || { cat "$work.log"; exit 1; }
cmake --build "$work/cmake" > "$work.log" 2>&1 || { cat "$work.log"; exit 1; }
"$work/cmake/host_shared" "$stream" "$expected"
"$work/cmake/host_static" "$stream" "$expected"
echo "install test passed"
