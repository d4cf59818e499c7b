# Sourced by the A/B benchmarks: builds vantu and vantu-index of an earlier
# commit under build/ab/base (vantu-find too) (kept while the commit stays the same).
#   build_base COMMIT
build_base() {
  local commit
  commit=$(git rev-parse "$1")
  if [ "$(cat build/ab/base.commit 2>/dev/null)" != "$commit" ] || [ ! -x build/ab/base/vantu-find ]; then
    rm -rf build/ab/src build/ab/base build/ab/base.commit
    mkdir -p build/ab/src
    git archive "$commit" | tar -x -C build/ab/src
    cmake -S build/ab/src -B build/ab/base -DCMAKE_BUILD_TYPE=Release -DVANTU_TESTS=OFF >/dev/null
    cmake --build build/ab/base -j"$(nproc)" --target vantu vantu-index vantu-find >&2
    echo "$commit" > build/ab/base.commit
  fi
}

# Wall seconds of a run of the command, its standard output in the file $1.
wall_of() {
  local out="$1"; shift
  local start=$EPOCHREALTIME
  "$@" > "$out"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
