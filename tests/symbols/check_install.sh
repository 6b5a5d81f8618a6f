#!/usr/bin/env bash
# shellcheck disable=SC2015 # "[ A ] && [ B ] || fail" fails when either test does
# Installs the build into a scratch prefix and checks what a user of the library gets: the
# library under its SONAME with the development link, the public headers, a quenvex.pc that
# pkg-config resolves to that prefix, and a CMake package that still works once the installed
# tree has been moved; nothing of the tests (simulator, test libraries, test headers). Then the
# project tests/package/ is built against it, through pkg-config and through find_package, and
# its clients run against the installed library (under the emulator of a cross build).
# Usage: check_install.sh NAME=VALUE... [-- EMULATOR...]
#   cmake build prefix libdir src_include version version_text soname readelf nm pkg_config
#   generator cc cxx toolchain sanitize project   (toolchain and sanitize may be empty)
set -euo pipefail
names=(cmake build prefix libdir src_include version version_text soname readelf nm pkg_config
  generator cc cxx toolchain sanitize project)
declare -A arg=()
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; break ;;
    *=*) arg[${1%%=*}]=${1#*=} ;;
    *) echo "$0: expected NAME=VALUE or --, found: $1" >&2; exit 2 ;;
  esac
  shift
done
for n in "${names[@]}"; do
  [ -n "${arg[$n]+set}" ] || { echo "$0: missing $n=..." >&2; exit 2; }
done
emulator=("$@")
prefix=${arg[prefix]} libdir=${arg[libdir]} soname=${arg[soname]} version=${arg[version]}
readelf=${arg[readelf]}

fail() {
  echo "install check: $*" >&2
  exit 1
}

moved="$prefix-moved"
rm -rf "$prefix" "$moved"
"${arg[cmake]}" --install "${arg[build]}" --prefix "$prefix" >/dev/null
lib="$prefix/$libdir"

# The real file, the runtime name (SONAME) and the development link.
real="$lib/libquenvex.so.$version"
[ -f "$real" ] && [ ! -L "$real" ] || fail "missing $real"
[ -L "$lib/$soname" ] && [ "$(readlink "$lib/$soname")" = "libquenvex.so.$version" ] ||
  fail "$lib/$soname is not a link to libquenvex.so.$version"
[ -L "$lib/libquenvex.so" ] && [ "$(readlink "$lib/libquenvex.so")" = "$soname" ] ||
  fail "$lib/libquenvex.so is not a link to $soname"
actual=$("$readelf" -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$actual" = "$soname" ] || fail "SONAME of $real is '$actual', expected '$soname'"

# Every public header, unchanged.
# (A clone has no include/quenvex/ until it holds a header: git keeps no empty directory.)
src_include=${arg[src_include]}
if [ -d "$src_include" ]; then
  while IFS= read -r -d '' h; do
    rel=${h#"$src_include"/}
    cmp -s "$h" "$prefix/include/quenvex/$rel" || fail "header quenvex/$rel not installed as it is"
  done < <(find "$src_include" -type f -print0 | sort -z)
fi

# Nothing else is installed (test libraries, static archives, ...).
package_dir="$libdir/cmake/quenvex"
while IFS= read -r f; do
  rel=${f#"$prefix"/}
  case $rel in
    "$libdir"/libquenvex.so | "$libdir"/libquenvex.so.* | "$libdir"/pkgconfig/quenvex.pc) ;;
    "$package_dir"/quenvexConfig.cmake | "$package_dir"/quenvexConfigVersion.cmake) ;;
    "$package_dir"/quenvexTargets.cmake | "$package_dir"/quenvexTargets-*.cmake) ;;
    include/quenvex/*) ;;
    *) fail "unexpected file installed: $rel" ;;
  esac
done < <(find "$prefix" \( -type f -o -type l \))

# In particular nothing of the simulator and the test libraries, by name, in a header or inside
# the library itself (its full symbol table, where it has one).
while IFS= read -r f; do
  rel=${f#"$prefix"/}
  case ${rel,,} in
    *sim* | *e2e* | *test* | *probe*) fail "test support installed: $rel" ;;
  esac
done < <(find "$prefix" \( -type f -o -type l \))
headers=()
while IFS= read -r -d '' h; do
  rel=${h#"$prefix/include/"}
  grep -Eq '#[[:space:]]*include[[:space:]]*[<"](sim|tests|support)/' "$h" &&
    fail "installed header $rel includes test support"
  headers+=("$rel")
done < <(find "$prefix/include" -type f -name '*.h' -print0 | sort -z)
inside=$("${arg[nm]}" -C "$real" 2>/dev/null | grep -E ' (sim::|quenvexE2e|Java_com_qyr_daplin_corvane_dataproc_test_)' |
  head -3 || true)
[ -z "$inside" ] || fail "$real holds test support: $inside"

# The CMake package names no absolute path of the prefix it was installed to: it finds the
# library from where it lies.
for f in "$prefix/$package_dir"/*.cmake; do
  ! grep -qF "$prefix" "$f" || fail "$f names the prefix $prefix: the package cannot be moved"
done

# pkg-config, with only this prefix to look in.
pc="$lib/pkgconfig/quenvex.pc"
[ -f "$pc" ] || fail "missing $pc"
(
  export PKG_CONFIG_PATH="$lib/pkgconfig" PKG_CONFIG_LIBDIR="$lib/pkgconfig"
  unset PKG_CONFIG_SYSROOT_DIR
  flags=$("${arg[pkg_config]}" --cflags --libs quenvex) || fail "pkg-config cannot read $pc"
  echo "pkg-config --cflags --libs quenvex: $flags"
  modversion=$("${arg[pkg_config]}" --modversion quenvex)
  [ "$modversion" = "$version" ] || fail "quenvex.pc says version $modversion, expected $version"
  for want in "-I$prefix/include" "-I$prefix/include/quenvex" "-L$lib" "-lquenvex"; do
    [[ " $flags " == *" $want "* ]] || fail "pkg-config flags lack $want"
  done
)

# The outside project, configured as a user would against an installed prefix.
work="$prefix-client"
san=()
if [ -n "${arg[sanitize]}" ]; then
  s="-fsanitize=${arg[sanitize]}"
  san=("-DCMAKE_C_FLAGS=$s" "-DCMAKE_CXX_FLAGS=$s" "-DCMAKE_EXE_LINKER_FLAGS=$s")
fi
toolchain=()
[ -z "${arg[toolchain]}" ] || toolchain=("-DCMAKE_TOOLCHAIN_FILE=${arg[toolchain]}")
configure() { # DIR PREFIX OPTION...
  local dir=$1 at=$2
  shift 2
  rm -rf "$dir"
  "${arg[cmake]}" -S "${arg[project]}" -B "$dir" -G "${arg[generator]}" "${toolchain[@]}" \
    "-DCMAKE_C_COMPILER=${arg[cc]}" "-DCMAKE_CXX_COMPILER=${arg[cxx]}" "${san[@]}" \
    "-DCMAKE_PREFIX_PATH=$at" "$@"
}
expected="quenvex ${arg[version_text]}"
client() { # HOW PREFIX OPTION...
  local how=$1 at=$2
  shift 2
  local dir="$work/$how"
  configure "$dir" "$at" "$@" >"$work.log" 2>&1 || { cat "$work.log" >&2; fail "$how: the project does not configure"; }
  "${arg[cmake]}" --build "$dir" --parallel 2 >"$work.log" 2>&1 ||
    { cat "$work.log" >&2; fail "$how: the project does not build"; }
  for program in quenvex_c_client quenvex_cpp_client; do
    "$readelf" -d "$dir/$program" | grep -q "(NEEDED).*\[$soname\]" ||
      fail "$how: $program does not need $soname"
    out=$("${emulator[@]}" "$dir/$program") || fail "$how: $program failed"
    [ "$out" = "$expected" ] || fail "$how: $program printed '$out', expected '$expected'"
  done
  echo "$how: both clients print '$expected'"
}
header_list=$(
  IFS=';'
  echo "${headers[*]}"
)
mkdir -p "$work"
client pkg-config "$prefix" -DQUENVEX_CLIENT_USE=pkg-config "-DQUENVEX_CLIENT_HEADERS=$header_list"

# Moved elsewhere, the tree still serves find_package, of any version of the same major one up
# to its own, and of no other.
mv "$prefix" "$moved"
major=${version%%.*}
client package "$moved" -DQUENVEX_CLIENT_USE=package "-DQUENVEX_CLIENT_VERSION=$major.0" \
  "-DQUENVEX_CLIENT_HEADERS=$header_list"
minor=${version#*.}
minor=${minor%%.*}
refused=("$((major + 1)).0" "$major.$((minor + 1))")
[ "$major" -eq 0 ] || refused+=("$((major - 1)).0")
for wanted in "${refused[@]}"; do
  if configure "$work/version" "$moved" -DQUENVEX_CLIENT_USE=package "-DQUENVEX_CLIENT_VERSION=$wanted" \
    >"$work.log" 2>&1; then
    fail "find_package(quenvex $wanted) accepts version $version"
  fi
  grep -q "$version" "$work.log" || { cat "$work.log" >&2; fail "find_package(quenvex $wanted) failed for another reason"; }
done
rm -rf "$work" "$work.log" "$moved"

echo "install check: $real, $soname, libquenvex.so, ${#headers[@]} header(s), quenvex.pc, CMake package: all good"
