#!/bin/sh
# Installs every file of make dist and uses it as a user would, comparing the pictures with
# the MD5 lists of the command-line tool built from the source tarball:
#   tarball  unpacked in a temporary folder, README's `make test` and `make demo` (offline
#            where a network namespace can be had); its zuldec and zulenc make the references
#   debian   apt-get install ./*.deb: zuldec decode, a pkg-config host (shared and static), a
#            CMake host, gst-launch-1.0 playbin, python3 -c 'import zuldec' with Debian's
#            python3, the API reference; then the packages are purged
#   windows  each zip's zuldec.exe and zulenc.exe under Wine, and a host linked with the
#            zip's import library running on its ZulDec.dll
#   npm      the tarball installed offline into an empty project, run in Node
#   python   the wheel in a fresh venv (without numpy), the sdist in another (with Debian's)
#   sh scripts/dist-test.sh [PART ...]     (default: all; the tarball always, first)
# DIST (default dist/) holds the files; JOBS the parallel jobs (default 8).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
dist=$(cd "${DIST:-dist}" && pwd)
jobs=${JOBS:-8}
parts=${*:-debian windows npm python}
started=$(date +%s)
say() { echo "dist-test: $* ($(($(date +%s) - started)) s)"; }
fail() { echo "dist-test: FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^project(zuldec VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=zuldec-$version
packages="libzuldec0 libzuldec-dev zuldec-tools gstreamer1.0-zuldec python3-zuldec"
t=$(mktemp -d "${TMPDIR:-/tmp}/zuldec-dist-test.XXXXXX")
installed=""
cleanup() {
    if [ -n "$installed" ]; then
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q \
            $packages > "$t/purge.log" 2>&1 || cat "$t/purge.log"
    fi
    if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2> /dev/null || true; fi
    rm -rf "$t"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "dist/SHA256SUMS does not match"
say "checksums match"

# -- the source tarball: README's commands in a fresh folder, without a network when a
# network namespace can be made
tar -xzf "$dist/$name.tar.gz" -C "$t"
src=$t/$name
# (a namespace of its own with nothing but the loopback interface, which the tests use)
offline=""
if unshare --net sh -c 'ip link set lo up' 2> /dev/null; then
    offline=yes
fi
readme_commands="make test JOBS=$jobs && make demo JOBS=$jobs"
if [ -n "$offline" ]; then
    ( cd "$src" && unshare --net sh -c "ip link set lo up && $readme_commands" ) > "$t/tarball.log" 2>&1
else
    ( cd "$src" && sh -c "$readme_commands" ) > "$t/tarball.log" 2>&1
fi || { tail -60 "$t/tarball.log"; fail "the source tarball does not build and pass its tests"; }
grep -E "tests passed|tests failed" "$t/tarball.log" | tail -1
[ -s "$src/out/sample.y4m" ] || fail "make demo wrote no out/sample.y4m"
say "tarball: make test and make demo pass${offline:+ without a network}"

# The references: the tarball's own tool on the sample and on a stream of its own encoder.
ref=$t/ref
mkdir -p "$ref"
cp "$src/samples/sample.zul" "$ref/sample.zul"
encode="--synthetic pan 320x240 --frames 20 --bframes 1 --kpint 8 --slice-height 3"
# shellcheck disable=SC2086
"$src/build/zulenc" $encode -o "$ref/pan.zul" > /dev/null 2>&1
for s in sample pan; do
    "$src/build/zuldec" decode "$ref/$s.zul" --md5 -q > "$ref/$s.md5"
done
streams="sample pan"
# same_md5 LIST STREAM WHAT: LIST has the tool's lines for STREAM
same_md5() {
    cmp -s "$1" "$ref/$2.md5" ||
        { diff "$ref/$2.md5" "$1" | head -5; fail "$3: the pictures of $2 differ from the tool's"; }
}
# same_yuv FILE STREAM WHAT: FILE holds every picture of STREAM, as the tool's "all" line says
same_yuv() {
    want=$(sed -n 's/^all [0-9]* \([0-9a-f]*\)$/\1/p' "$ref/$2.md5")
    got=$(md5sum < "$1" | cut -d' ' -f1)
    [ "$got" = "$want" ] || fail "$3: the pictures of $2 differ from the tool's"
}
# The README's host example (its first C block), for the hosts built against installations.
awk '/^```c$/ { on = 1; next } on && /^```$/ { exit } on' "$src/README.md" > "$t/readme_example.c"

for part in $parts; do
    case $part in
    debian)
        for p in $packages; do
            if dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed"; then
                fail "$p is installed already: the check would remove it"
            fi
        done
        installed=yes
        debs=""
        for f in "$dist"/debian/*.deb; do debs="$debs $f"; done
        # shellcheck disable=SC2086
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
            --no-install-recommends $debs > "$t/apt.log" 2>&1 ||
            { cat "$t/apt.log"; fail "the Debian packages do not install"; }
        say "debian: installed $packages"
        # the tools and their manual pages
        /usr/bin/zuldec --version | grep -q "zuldec $version " || fail "zuldec --version"
        for s in $streams; do
            /usr/bin/zuldec decode "$ref/$s.zul" --md5 -q > "$t/deb-$s.md5"
            same_md5 "$t/deb-$s.md5" "$s" "zuldec-tools: zuldec decode"
        done
        /usr/bin/zulenc $encode -o "$t/deb-pan.zul" > /dev/null 2>&1
        cmp -s "$t/deb-pan.zul" "$ref/pan.zul" || fail "zuldec-tools: zulenc makes another stream"
        for page in zuldec zulenc; do
            [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "zuldec-tools: no manual page $page(1)"
        done
        # a host through pkg-config, with the shared and the static library, and through CMake
        # shellcheck disable=SC2046
        cc -o "$t/pc_shared" "$root/tests/release/yuv_host.c" "$t/readme_example.c" \
            $(pkg-config --cflags --libs zuldec)
        readelf -d "$t/pc_shared" | grep -q "NEEDED.*libzuldec.so.0" ||
            fail "libzuldec-dev: the pkg-config host does not use libzuldec.so.0"
        # shellcheck disable=SC2046
        cc -o "$t/pc_static" "$root/tests/release/yuv_host.c" "$t/readme_example.c" \
            $(pkg-config --static --cflags zuldec) \
            $(pkg-config --static --libs zuldec | sed 's/-lzuldec/-l:libzuldec.a/')
        if readelf -d "$t/pc_static" | grep -q "libzuldec"; then
            fail "libzuldec-dev: the static host needs libzuldec.so"
        fi
        for host in pc_shared pc_static; do
            for s in $streams; do
                "$t/$host" "$ref/$s.zul" "$t/$host-$s.yuv" > /dev/null
                same_yuv "$t/$host-$s.yuv" "$s" "libzuldec-dev: $host"
            done
        done
        cmake -S "$root/tests/hosts" -B "$t/cmake-host" -DCMAKE_BUILD_TYPE=Release \
            > "$t/cmake-host.log" 2>&1 && cmake --build "$t/cmake-host" >> "$t/cmake-host.log" 2>&1 ||
            { cat "$t/cmake-host.log"; fail "libzuldec-dev: find_package(zuldec) host"; }
        "$t/cmake-host/host_shared" "$ref/sample.zul" 30 > /dev/null &&
            "$t/cmake-host/host_static" "$ref/sample.zul" 30 > /dev/null ||
            fail "libzuldec-dev: the find_package(zuldec) hosts"
        # the API reference has an entry for every function the library exports
        html=/usr/share/doc/libzuldec-dev/html
        [ -f "$html/index.html" ] || fail "libzuldec-dev: no API reference in $html"
        for f in $(nm -D --defined-only /usr/lib/*/libzuldec.so.0 | awk '{print $3}'); do
            grep -q "<li>$f()&#160;" "$html/globals_func.html" ||
                fail "libzuldec-dev: the API reference has no entry for $f"
        done
        say "debian: tools, pkg-config and CMake hosts, API reference"
        # GStreamer: the system's plugin, found by a fresh registry, plugged by playbin
        ( unset GST_PLUGIN_PATH
          export GST_REGISTRY="$t/gst-registry.bin"
          gst-inspect-1.0 zuldec > "$t/gst-inspect.log" 2>&1 ||
              { cat "$t/gst-inspect.log"; exit 1; }
          grep -Eq "Filename +(/usr)?/lib/.*/gstreamer-1.0/libgstzuldec.so" "$t/gst-inspect.log" || exit 1
          for s in $streams; do
              gst-launch-1.0 -q playbin uri="file://$ref/$s.zul" flags=0x41 \
                  video-sink="filesink location=$t/gst-$s.yuv" || exit 1
          done ) || fail "gstreamer1.0-zuldec: the plugin is not found or playbin fails"
        for s in $streams; do same_yuv "$t/gst-$s.yuv" "$s" "gstreamer1.0-zuldec: playbin"; done
        # Python: Debian's interpreter, nothing on its path but the system's
        for s in $streams; do
            ( cd "$t" && env -u PYTHONPATH -u ZULDEC_LIBRARY /usr/bin/python3 \
                "$root/tests/release/md5_lines.py" "$ref/$s.zul" > "$t/py-deb-$s.md5" 2> "$t/py-deb.log" ) ||
                { cat "$t/py-deb.log"; fail "python3-zuldec: the package does not decode"; }
            same_md5 "$t/py-deb-$s.md5" "$s" "python3-zuldec"
        done
        grep -q "^package /usr/lib/python3/dist-packages/zuldec/__init__.py $version, library .*libzuldec.so.0 $version" \
            "$t/py-deb.log" || { cat "$t/py-deb.log"; fail "python3-zuldec: not the packaged module and library"; }
        ( cd "$t" && env -u PYTHONPATH /usr/bin/python3 -c 'import zuldec, numpy
assert isinstance(next(iter(zuldec.open(__import__("sys").argv[1]))).y, numpy.ndarray)' "$ref/sample.zul" ) ||
            fail "python3-zuldec: pictures are not numpy arrays"
        say "debian: playbin, python3"
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q \
            $packages > "$t/purge.log" 2>&1 || { cat "$t/purge.log"; fail "the packages do not purge"; }
        installed=""
        [ ! -e /usr/bin/zuldec ] && ! ls /usr/lib/*/libzuldec.so.0 > /dev/null 2>&1 ||
            fail "files of the packages are left after the purge"
        say "debian: purged"
        ;;
    windows)
        sh scripts/install-windows-deps.sh
        export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
        for arch in i686:win32 x86_64:win64; do
            triplet=${arch%%:*}-w64-mingw32
            bits=${arch#*:}
            unzip -q "$dist/$name-$bits.zip" -d "$t/$bits"
            z=$t/$bits/$name-$bits
            for f in ZulDec.dll zuldec.exe zulenc.exe; do
                [ -f "$z/bin/$f" ] || fail "$bits zip: no bin/$f"
                for i in $("$triplet-objdump" -p "$z/bin/$f" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
                    case $(echo "$i" | tr 'A-Z' 'a-z') in
                    kernel32.dll | msvcrt.dll | zuldec.dll) ;;
                    *) fail "$bits zip: $f imports $i" ;;
                    esac
                done
            done
            for f in include/zuldec.h include/zuldec_threads.h lib/libZulDec.dll.a lib/ZulDec.def README.txt LICENSE.txt; do
                [ -f "$z/$f" ] || fail "$bits zip: no $f"
            done
            # a fresh prefix of the right word size (the one windows-test.sh made, when there)
            if [ -f "$root/build-$bits/wineprefix/system.reg" ]; then
                export WINEPREFIX="$root/build-$bits/wineprefix"
            else
                export WINEPREFIX="$t/wine-$bits"
                [ "$bits" = win32 ] && export WINEARCH=win32 || export WINEARCH=win64
                timeout 180 wineboot -i > "$t/wineboot.log" 2>&1 || { cat "$t/wineboot.log"; fail "wineboot"; }
            fi
            for s in $streams; do
                timeout 120 wine "$z/bin/zuldec.exe" decode "Z:$ref/$s.zul" --md5 -q > "$t/$bits-$s.md5" ||
                    fail "$bits zip: zuldec.exe decode $s"
                same_md5 "$t/$bits-$s.md5" "$s" "$bits zip: zuldec.exe"
            done
            # zulenc.exe: its stream decodes, with the tarball's zuldec, to exactly its own
            # reconstruction (the streams themselves may differ from Linux's: on 32 bits the
            # encoder's floating-point decisions are taken in x87 arithmetic)
            # shellcheck disable=SC2086
            timeout 120 wine "$z/bin/zulenc.exe" $encode -o "Z:$t/$bits-pan.zul" \
                --recon "Z:$t/$bits-pan-recon.y4m" > /dev/null 2>&1 || fail "$bits zip: zulenc.exe"
            "$src/build/zuldec" decode "$t/$bits-pan.zul" -o "$t/$bits-pan-decoded.y4m" -q
            cmp -s "$t/$bits-pan-recon.y4m" "$t/$bits-pan-decoded.y4m" ||
                fail "$bits zip: zulenc.exe's stream does not decode to its reconstruction"
            # a host linked with the import library, beside the zip's DLL
            mkdir -p "$t/$bits-host"
            "$triplet-gcc" -O2 -o "$t/$bits-host/yuv_host.exe" "$root/tests/release/yuv_host.c" \
                "$t/readme_example.c" -I"$z/include" -L"$z/lib" -lZulDec
            cp "$z/bin/ZulDec.dll" "$t/$bits-host/"
            for s in $streams; do
                timeout 120 wine "$t/$bits-host/yuv_host.exe" "Z:$ref/$s.zul" "Z:$t/$bits-$s.yuv" > /dev/null ||
                    fail "$bits zip: the host linked with the import library"
                same_yuv "$t/$bits-$s.yuv" "$s" "$bits zip: host with ZulDec.dll"
            done
            wineserver -k 2> /dev/null || true
            say "$bits zip: zuldec.exe, zulenc.exe and a host on ZulDec.dll under Wine"
        done
        unset WINEPREFIX
        ;;
    npm)
        mkdir -p "$t/npm-project"
        cp "$root/tests/release/md5_lines.mjs" "$t/npm-project/"
        ( cd "$t/npm-project" && npm init -y > /dev/null &&
            npm pkg set type=module &&
            npm install --offline --no-audit --no-fund "$dist/npm/$name.tgz" > "$t/npm.log" 2>&1 ) ||
            { cat "$t/npm.log"; fail "npm: the tarball does not install offline"; }
        builds=""
        for threads in 1 0; do
            for s in $streams; do
                ( cd "$t/npm-project" && node md5_lines.mjs "$ref/$s.zul" "$threads" \
                    > "$t/npm-$s.md5" 2> "$t/npm-run.log" ) ||
                    { cat "$t/npm-run.log"; fail "npm: the package does not decode"; }
                same_md5 "$t/npm-$s.md5" "$s" "npm package ($(cat "$t/npm-run.log"))"
            done
            builds="$builds, $(cat "$t/npm-run.log")"
        done
        say "npm: installed offline; in Node${builds#,}"
        ;;
    python)
        lib=$src/build/libzuldec.so
        /usr/bin/python3 -m venv "$t/venv-wheel"
        "$t/venv-wheel/bin/pip" install -q --no-index "$dist/python/$name-py3-none-any.whl" ||
            fail "python: the wheel does not install"
        /usr/bin/python3 -m venv --system-site-packages "$t/venv-sdist"
        "$t/venv-sdist/bin/pip" install -q --no-index "$dist/python/$name.tar.gz" ||
            fail "python: the sdist does not install"
        for v in wheel sdist; do
            for s in $streams; do
                ( cd "$t" && env -u PYTHONPATH ZULDEC_LIBRARY="$lib" "$t/venv-$v/bin/python" \
                    "$root/tests/release/md5_lines.py" "$ref/$s.zul" > "$t/py-$v-$s.md5" 2> "$t/py-$v.log" ) ||
                    { cat "$t/py-$v.log"; fail "python: the $v's package does not decode"; }
                same_md5 "$t/py-$v-$s.md5" "$s" "python $v"
            done
            grep -q "^package $t/venv-$v/lib/python3[.0-9]*/site-packages/zuldec/__init__.py $version" "$t/py-$v.log" ||
                { cat "$t/py-$v.log"; fail "python: not the $v's module"; }
        done
        say "python: the wheel (no numpy) and the sdist (Debian's numpy) in fresh venvs"
        ;;
    *)
        fail "unknown part '$part' (debian windows npm python)"
        ;;
    esac
done
say "every file of dist/ installed and checked"
