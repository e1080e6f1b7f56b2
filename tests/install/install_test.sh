#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks what the shared library
# exports, then builds the example against the installed copy twice, through
# pkg-config and through find_package, and runs each build.
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC LIBDIR GENERATOR [PKG_CONFIG]
set -euo pipefail
build=$1 source=$2 cmake=$3 cc=$4 libdir=$5 generator=$6 pkg_config=${7:-pkg-config}

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvolk-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
for file in bin/nuvolk include/nuvolk.h "$libdir/libnuvolk.a" "$libdir/libnuvolk.so" \
    "$libdir/pkgconfig/nuvolk.pc" "$libdir/cmake/nuvolk/nuvolkConfig.cmake" \
    "$libdir/cmake/nuvolk/nuvolkConfigVersion.cmake" share/man/man1/nuvolk.1 share/man/man3/nuvolk.3; do
    [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

# The soname carries the major version, and only the nuvolk_ functions are
# exported.
library=$(readlink -f "$prefix/$libdir/libnuvolk.so")
readelf -d "$library" | grep -q 'SONAME.*\[libnuvolk\.so\.1\]' || { echo "no soname libnuvolk.so.1"; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}')
if echo "$exported" | grep -qv '^nuvolk_'; then
    echo "exported beyond the API:"; echo "$exported" | grep -v '^nuvolk_' | head; exit 1
fi
echo "$exported" | grep -qx nuvolk_compress || { echo "nuvolk_compress not exported"; exit 1; }

# pkg-config: shared library by default.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -o "$work/example_pc" "$source/examples/round_trip.c" $("$pkg_config" --cflags --libs nuvolk) \
    -Wl,-rpath,"$("$pkg_config" --variable=libdir nuvolk)"
"$work/example_pc"

# find_package: the shared and the static library, from a C-only project.
"$cmake" -S "$source/tests/install/consumer" -B "$work/consumer" -G "$generator" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE="$source/examples/round_trip.c" \
    >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/consumer/example_shared"
"$work/consumer/example_static"
