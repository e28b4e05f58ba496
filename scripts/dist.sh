#!/bin/sh
# make dist: the release files of the version in project() of CMakeLists.txt, into dist/:
#   zuldec-X.Y.Z.tar.gz           the sources as committed (git archive), without build output
#   debian/*.deb                  libzuldec0, libzuldec-dev, zuldec-tools, gstreamer1.0-zuldec,
#                                 python3-zuldec (dpkg-buildpackage from debian/; lintian: no
#                                 errors)
#   zuldec-X.Y.Z-win32.zip, -win64.zip   ZulDec.dll, import library, .def, headers, zuldec.exe,
#                                 zulenc.exe (MinGW-w64), README.txt for Windows hosts
#   npm/zuldec-X.Y.Z.tgz          the npm package (scripts/build-web.sh)
#   python/zuldec-X.Y.Z.tar.gz, python/zuldec-X.Y.Z-py3-none-any.whl   sdist and pure wheel
#   SHA256SUMS                    of all of them (sha256sum -c SHA256SUMS)
# Everything but the Windows and npm builds is made from the unpacked source tarball, so that
# what it lacks shows here.  The Windows builds are those of scripts/windows-test.sh
# (build-win32, build-win64: run it first and they are reused), the npm package that of
# scripts/build-web.sh (build-web).  scripts/dist-test.sh installs and checks every file.
#   sh scripts/dist.sh [tarball debian windows npm python]   (default: all; the tarball always)
# Packages it needs come from Debian (scripts/install-dist-deps.sh).  JOBS: parallel jobs
# (default 8).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-8}
parts=${*:-debian windows npm python}
started=$(date +%s)
say() { echo "dist: $* ($(($(date +%s) - started)) s)"; }

version=$(sed -n 's/^project(zuldec VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no version in project() of CMakeLists.txt" >&2; exit 1; }
sh scripts/check-version.sh
sh scripts/install-dist-deps.sh

name=zuldec-$version
work=$root/build-dist
dist=$root/dist
rm -rf "$work" "$dist"
mkdir -p "$work" "$dist"

# -- the source tarball: the committed tree (with uncommitted changes to tracked files, when
# there are any, so that a release candidate can be tried before it is committed)
if ! git rev-parse --git-dir > /dev/null 2>&1; then
    echo "dist: the source tarball is made from a git checkout" >&2
    exit 1
fi
tree=$(git stash create 2> /dev/null || true)
if [ -n "$tree" ]; then
    echo "dist: the tree has uncommitted changes: they are in the tarball"
fi
git archive --format=tar --prefix="$name/" "${tree:-HEAD}" | gzip -n -9 > "$dist/$name.tar.gz"
say "$name.tar.gz: $(wc -c < "$dist/$name.tar.gz") bytes"
mkdir -p "$work/src"
tar -xzf "$dist/$name.tar.gz" -C "$work/src"
src=$work/src/$name

for part in $parts; do
    case $part in
    tarball) ;;
    debian)
        # -- Debian packages, built once from a copy of the tarball's tree, without tests (the
        # tarball's own check runs them)
        mkdir -p "$work/deb" "$dist/debian"
        cp -a "$src" "$work/deb/"
        ( cd "$work/deb/$name" &&
            DEB_BUILD_OPTIONS="parallel=$jobs nocheck noddebs" dpkg-buildpackage -b -us -uc \
                > "$work/deb/build.log" 2>&1 ) ||
            { tail -60 "$work/deb/build.log"; exit 1; }
        cp "$work/deb/"*.deb "$dist/debian/"
        say "Debian packages: $(cd "$dist/debian" && echo *.deb)"
        changes=$(ls "$work/deb/"*.changes)
        lintian --fail-on error --tag-display-limit 0 "$changes" > "$work/deb/lintian.log" 2>&1 ||
            { cat "$work/deb/lintian.log"; echo "dist: lintian found errors"; exit 1; }
        say "lintian: no errors ($(grep -c '^W:' "$work/deb/lintian.log" || true) warnings, see $work/deb/lintian.log)"
        ;;
    windows)
        # -- Windows zips from the builds of scripts/windows-test.sh (same folders and settings:
        # an up-to-date build is reused as it is)
        sh scripts/install-windows-deps.sh
        for arch in i686:win32 x86_64:win64; do
            triplet=${arch%%:*}-w64-mingw32
            bits=${arch#*:}
            build=build-$bits
            cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" \
                -DCMAKE_BUILD_TYPE=Release -DZULDEC_WERROR=ON \
                -DZULDEC_TESTS=OFF -DZULDEC_TOOLS=ON -DZULDEC_BENCH=OFF > "$work/$bits.log" 2>&1 &&
                cmake --build "$build" -j "$jobs" >> "$work/$bits.log" 2>&1 ||
                { tail -40 "$work/$bits.log"; exit 1; }
            zipname=$name-$bits
            stage=$work/$bits/$zipname
            mkdir -p "$stage/bin" "$stage/include" "$stage/lib"
            cp "$build/ZulDec.dll" "$build/zuldec.exe" "$build/zulenc.exe" "$stage/bin/"
            "$triplet-strip" "$stage/bin/"*
            cp "$build/libZulDec.dll.a" src/api/ZulDec.def "$stage/lib/"
            cp include/zuldec.h include/zuldec_threads.h "$stage/include/"
            case $bits in win32) machine=x86 ;; *) machine=x64 ;; esac
            sed "s/@VERSION@/$version/g; s/@BITS@/${bits#win}/g; s/@MACHINE@/$machine/g" \
                scripts/windows-readme.txt |
                sed 's/$/\r/' > "$stage/README.txt"
            sed 's/$/\r/' LICENSE > "$stage/LICENSE.txt"
            sed 's/$/\r/' NEWS.md > "$stage/NEWS.txt"
            # fixed times and order: the same build gives the same zip
            find "$stage" -exec touch -d "@$(git log -1 --format=%ct)" {} +
            ( cd "$work/$bits" && find "$zipname" | LC_ALL=C sort | zip -X -q -@ "$dist/$zipname.zip" )
            say "$zipname.zip: $(wc -c < "$dist/$zipname.zip") bytes"
        done
        ;;
    npm)
        # -- the npm package of scripts/build-web.sh (its modules are rebuilt when stale)
        sh scripts/apt-install-missing.sh --no-recommends emscripten
        JOBS=$jobs sh scripts/build-web.sh build-web > "$work/web.log" 2>&1 ||
            { cat "$work/web.log"; exit 1; }
        mkdir -p "$dist/npm"
        cp "build-web/$name.tgz" "$dist/npm/"
        say "npm/$name.tgz: $(wc -c < "$dist/npm/$name.tgz") bytes"
        ;;
    python)
        # -- Python sdist and wheel by the package's own backend, from the tarball's tree (no
        # library in it: the wheel is pure and finds the library as zuldec/_library.py says)
        mkdir -p "$dist/python"
        ( cd "$src/python" && python3 -c 'import sys, zuldec_build as b
print(b.build_sdist(sys.argv[1])); print(b.build_wheel(sys.argv[1]))' "$dist/python" ) > /dev/null
        [ -f "$dist/python/$name-py3-none-any.whl" ] ||
            { echo "dist: the wheel is not pure: $(ls "$dist/python")"; exit 1; }
        say "python: $(cd "$dist/python" && echo *)"
        ;;
    *)
        echo "dist: unknown part '$part' (tarball debian windows npm python)" >&2
        exit 2
        ;;
    esac
done

( cd "$dist" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
    xargs sha256sum > SHA256SUMS )
say "done: $(find "$dist" -type f | wc -l) files in dist/, checksums in dist/SHA256SUMS"
