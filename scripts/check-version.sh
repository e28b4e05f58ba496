#!/bin/sh
# The version lives in project() of CMakeLists.txt; these carry it too and must agree:
# include/zuldec.h (ZULDEC_VERSION_*), python/zuldec/__init__.py (__version__),
# web/package.json and web/package-lock.json, debian/changelog (the newest entry) and NEWS.md
# (a "## X.Y.Z" heading).  Prints what disagrees and fails.
set -eu
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(zuldec VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "check-version: no X.Y.Z version in project() of CMakeLists.txt"; exit 1; }
major=${version%%.*}
rest=${version#*.}
minor=${rest%%.*}
patch=${rest#*.}
bad=0
differs() { echo "check-version: $1 has $2, project() has $version"; bad=1; }

for part in MAJOR:$major MINOR:$minor PATCH:$patch; do
    got=$(sed -n "s/^#define ZULDEC_VERSION_${part%%:*} \([0-9]*\)$/\1/p" include/zuldec.h)
    [ "$got" = "${part#*:}" ] || differs include/zuldec.h "ZULDEC_VERSION_${part%%:*} '$got'"
done
got=$(sed -n 's/^#define ZULDEC_VERSION_STRING "\(.*\)"$/\1/p' include/zuldec.h)
[ "$got" = "$version" ] || differs include/zuldec.h "ZULDEC_VERSION_STRING '$got'"
got=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' python/zuldec/__init__.py)
[ "$got" = "$version" ] || differs python/zuldec/__init__.py "'$got'"
got=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' web/package.json)
[ "$got" = "$version" ] || differs web/package.json "'$got'"
# the lock file names the package's version twice: at its top and for the package itself
got=$(sed -n '1,12s/^ *"version": "\(.*\)",$/\1/p' web/package-lock.json | sort -u)
[ "$got" = "$version" ] || differs web/package-lock.json "'$(echo $got)'"
got=$(sed -n '1s/^zuldec (\(.*\)) .*/\1/p' debian/changelog)
[ "$got" = "$version" ] || differs debian/changelog "'$got' in its newest entry"
grep -q "^## $version\( \|$\)" NEWS.md || differs NEWS.md "no '## $version' heading"
[ $bad -eq 0 ] || exit 1
echo "check-version: $version everywhere"
