#!/usr/bin/env bash
# Installs the library from a build folder into a scratch prefix, then builds
# and runs the README's C example against it twice: through pkg-config and
# through CMake's find_package. Also checks that the library exports its bmx_
# functions and nothing else.
#   consumers.sh BUILD_DIR README
set -euo pipefail
build=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

for component in library development; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
libdir=$(dirname "$(find "$prefix" -name 'libbitmap-expansion.so.0' | head -n 1)")

# The example is the C block after the marker line in the README.
awk '/<!-- c-example -->/ {found = 1; next} found && /^```c/ {inside = 1; next}
     inside && /^```/ {exit} inside {print}' "$readme" >"$work/example.c"
if [ ! -s "$work/example.c" ]; then
  echo "consumers: no C example found in $readme" >&2
  exit 1
fi

echo "--- exported symbols"
exported=$(nm -D --defined-only "$libdir/libbitmap-expansion.so.0" | awk '{print $NF}' | grep -v '^BITMAP_EXPANSION_0$')
echo "$exported"
if echo "$exported" | grep -qv '^bmx_'; then
  echo "consumers: the library exports more than its bmx_ functions" >&2
  exit 1
fi

echo "--- pkg-config"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs bitmap-expansion)
echo "$flags"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror -o "$work/example-pc" "$work/example.c" $flags -Wl,-rpath,"$libdir"
"$work/example-pc"

echo "--- find_package"
mkdir -p "$work/consumer"
cp "$work/example.c" "$work/consumer/"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES C)
find_package(BitmapExpansion 0.1 REQUIRED)
add_executable(example example.c)
target_link_libraries(example PRIVATE BitmapExpansion::bitmap-expansion)
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
"$work/consumer/build/example"
