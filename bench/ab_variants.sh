# The part every in-process A/B script shares (bench/decode_loop_ab.sh,
# bench/small_calls_ab.sh, bench/traversal_ab.sh, bench/first_pass_ab.sh).
# Sourced with the arguments after the script's own leading ones,
# FILE... -- NAME=REV..., and `usage` set. Sets `root` (this repository),
# `files`, `variants` (the NAME=REV specs), a scratch folder `work`
# removed on exit, the variants' compile `flags` (CXXFLAGS in the
# environment adds to them), and empty `declarations`, `table` and
# `objects` for the script's loop over the variants to fill.
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
files=()
while (($#)) && [[ $1 != -- ]]; do files+=("$1"); shift; done
(($#)) || { echo "$usage"; exit 2; }
shift
variants=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-O3 -DNDEBUG -std=c++20 ${CXXFLAGS:-})
declarations="" table="" objects=()

# Prints the source tree of variant NAME: REV itself when it is a folder,
# else git revision REV of this repository unpacked in the scratch folder.
variant_tree() {
  local name=$1 rev=$2
  if [[ -d $rev ]]; then
    (cd "$rev" && pwd)
    return
  fi
  mkdir -p "$work/tree-$name"
  git -C "$root" archive "$rev" | tar -x -C "$work/tree-$name" || return 1
  echo "$work/tree-$name"
}

# Compiles bench/HARNESS.cpp with the variants' `declarations` and
# `table`, and links it with their `objects` and any further arguments
# (libraries) into $work/HARNESS.
link_harness() {
  local harness=$1
  shift
  c++ "${flags[@]}" "-DVARIANT_DECLARATIONS=$declarations" "-DVARIANT_TABLE=$table" -I"$root" -I"$root/include" \
    -c "$root/bench/$harness.cpp" -o "$work/harness.o"
  c++ -o "$work/$harness" "$work/harness.o" "${objects[@]}" "$@"
}

# For the harnesses of the fast encoder's stages: compiles bench/SOURCE.cpp
# once per variant, from the variant's tree with the namespace `fast`
# renamed fast_NAME, and declares and lists each variant's FUNCTION,
# which returns RET and takes PARAMS (a C++ parameter list), in
# `declarations` and `table`.
add_fast_variants() {
  local source=$1 ret=$2 function=$3 params=$4 spec name rev tree
  for spec in "${variants[@]}"; do
    name=${spec%%=*} rev=${spec#*=}
    tree=$(variant_tree "$name" "$rev")
    c++ "${flags[@]}" -w -Dfast="fast_$name" -I"$tree" -I"$tree/include" \
      -c "$root/bench/$source.cpp" -o "$work/v_$name.o"
    declarations+="namespace ostrevane::fast_$name { $ret $function($params); }"
    table+="{\"$name\", ostrevane::fast_$name::$function},"
    objects+=("$work/v_$name.o")
  done
}
