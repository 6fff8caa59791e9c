#!/usr/bin/env bash
# The install-and-consume check (see CMakeLists.txt here); ctest passes the
# build's settings in the environment. Every step logs into $QUENLA_WORK_DIR.
set -euo pipefail

src=$QUENLA_SOURCE_DIR
work=$QUENLA_WORK_DIR
prefix=$work/prefix
libdir=$prefix/$QUENLA_LIBDIR
includedir=$prefix/$QUENLA_INCLUDEDIR
example=$src/examples/stream_example.c
major=${QUENLA_VERSION%%.*}
c_flags=${QUENLA_C_FLAGS:-}

fail() {
  echo "install check: $*" >&2
  exit 1
}

# Runs a command with its output in $work/<name>.log, shown on failure.
step() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "$name failed: $*"
  fi
}

rm -rf "$work"
mkdir -p "$work"

step install "$CMAKE" --install "$QUENLA_BUILD_DIR" --prefix "$prefix"

# The prefix holds the two headers, the library with its links, the CMake
# package and quenla.pc: nothing of the static core, the engines or their
# headers.
while IFS= read -r file; do
  case ${file#"$prefix"/} in
    "$QUENLA_INCLUDEDIR/quenla.h" | "$QUENLA_INCLUDEDIR/quenla_version.h") ;;
    "$QUENLA_LIBDIR/libquenla.so" | "$QUENLA_LIBDIR/libquenla.so.$major") ;;
    "$QUENLA_LIBDIR/libquenla.so.$QUENLA_VERSION") ;;
    "$QUENLA_LIBDIR"/cmake/quenla/quenla*.cmake) ;;
    "$QUENLA_LIBDIR/pkgconfig/quenla.pc") ;;
    *) fail "unexpected file in the prefix: $file" ;;
  esac
done < <(find "$prefix" ! -type d)
[[ -f $libdir/libquenla.so.$QUENLA_VERSION && ! -L $libdir/libquenla.so.$QUENLA_VERSION ]] ||
  fail "no library file libquenla.so.$QUENLA_VERSION"
[[ $(readlink "$libdir/libquenla.so.$major") == "libquenla.so.$QUENLA_VERSION" ]] ||
  fail "libquenla.so.$major does not link to libquenla.so.$QUENLA_VERSION"
[[ $(readlink "$libdir/libquenla.so") == "libquenla.so.$major" ]] ||
  fail "libquenla.so does not link to libquenla.so.$major"
soname=$(objdump -p "$libdir/libquenla.so.$QUENLA_VERSION" | awk '$1 == "SONAME" { print $2 }')
[[ $soname == "libquenla.so.$major" ]] || fail "SONAME is '$soname', not libquenla.so.$major"

# The example prints the header's version, the prompt it rendered, then one
# line per write; it exits non-zero on an error record.
expect_example_output() {
  local out=$work/$1.log
  [[ $(head -n 1 "$out") == "quenla $QUENLA_VERSION" ]] ||
    fail "$1: the headers say '$(head -n 1 "$out")', the project $QUENLA_VERSION"
  grep -q '^<BOS_TOKEN>' "$out" || { cat "$out" >&2; fail "$1: no prompt in the output"; }
  grep -q 'citation=\[24,30) "France" sources: 0:\[0\]' "$out" ||
    { cat "$out" >&2; fail "$1: no citation in the output"; }
}

# Through the CMake package. CMake gives the program a run path to the
# library's folder.
step find_package_configure "$CMAKE" -S "$src/tests/install/consumer" -B "$work/consumer" \
  -G "$CMAKE_GENERATOR" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_C_FLAGS="$c_flags" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DQUENLA_VERSION="$QUENLA_VERSION" -DQUENLA_EXAMPLE="$example"
step find_package_build "$CMAKE" --build "$work/consumer"
step find_package_run "$work/consumer/stream_example_c"
expect_example_output find_package_run

# Through the build tree's own package, without installing: quenla_DIR names
# the build folder, whose export gives quenla::quenla at the library built
# there.
step build_tree_configure "$CMAKE" -S "$src/tests/install/consumer" -B "$work/build_tree_consumer" \
  -G "$CMAKE_GENERATOR" -Dquenla_DIR="$QUENLA_BUILD_DIR" -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_C_FLAGS="$c_flags" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DQUENLA_VERSION="$QUENLA_VERSION" -DQUENLA_EXAMPLE="$example"
step build_tree_build "$CMAKE" --build "$work/build_tree_consumer"
grep -q "$QUENLA_BUILD_DIR/src/ffi/libquenla" "$work/build_tree_consumer/build.ninja" ||
  fail "the build-tree consumer does not link the library of $QUENLA_BUILD_DIR"
step build_tree_run "$work/build_tree_consumer/stream_example_c"
expect_example_output build_tree_run

# Through pkg-config, looking at our quenla.pc only.
pc() { PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH= pkg-config "$@"; }
[[ $(pc --modversion quenla) == "$QUENLA_VERSION" ]] ||
  fail "quenla.pc gives version $(pc --modversion quenla)"
# shellcheck disable=SC2046,SC2086
step pkg_config_build "$CC" $c_flags -std=c99 -pedantic-errors $(pc --cflags quenla) \
  "$example" $(pc --libs quenla) -o "$work/stream_example_pc"
step pkg_config_run env LD_LIBRARY_PATH="$libdir" "$work/stream_example_pc"
expect_example_output pkg_config_run

# A parent project that adds the sources with add_subdirectory.
step add_subdirectory_configure "$CMAKE" -S "$src/tests/install/parent" -B "$work/parent" \
  -G "$CMAKE_GENERATOR" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DQUENLA_SOURCE_DIR="$src" \
  -DQUENLA_EXAMPLE="$example" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
# The parent installs what it chooses: none of quenla's install rules come
# with it (an install rule of ours would also fail here, as nothing is built).
step add_subdirectory_install "$CMAKE" --install "$work/parent" --prefix "$work/parent_prefix"
if [[ -d $work/parent_prefix ]] && [[ -n $(find "$work/parent_prefix" ! -type d) ]]; then
  fail "the parent project installs quenla's files: $(find "$work/parent_prefix" ! -type d)"
fi

echo "installed; built through find_package, the build tree's package and pkg-config, ran;" \
  "add_subdirectory configured, without install rules"
