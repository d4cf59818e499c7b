#!/usr/bin/env bash
# The Python module as its users install it, from a clean copy of the
# repository (its tracked files and the new ones git does not ignore, no
# build folder): `python3 -m build --no-isolation --wheel` makes a wheel that
# installs into a fresh venv without the system's packages, and
# `pip install --no-build-isolation .` installs into a venv that sees them;
# each imports the module from its own site-packages, outside the source
# tree, and searches. No network, no root. Built unoptimised (about 25 s on
# 2 processors): the packaging is checked here, the optimised module by the
# tests of the build.
#   bash scripts/pip-check.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python=/usr/bin/python3  # Debian's, which python3-dev and pybind11-dev are for
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "pip check: $*" >&2; exit 1; }

mkdir "$work/copy"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/copy")
else
  tar -C "$root" --exclude='./build*' --exclude='./dist' -cf - . | tar -C "$work/copy" -xf -
fi

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CMAKE_ARGS="-DCMAKE_BUILD_TYPE=None ${CMAKE_ARGS:-}"
(cd "$work/copy" && "$python" -m build --no-isolation --wheel --outdir "$work/dist" >"$work/wheel.log" 2>&1) ||
  { tail -30 "$work/wheel.log" >&2; fail "python3 -m build --no-isolation --wheel failed"; }
version=$(sed -n 's/^project(vantu VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
wheel=$(ls "$work"/dist/vantu-"$version"-*.whl) || fail "no wheel of version $version in $(ls "$work/dist")"

# The module from a venv's own site-packages, in a folder outside the copy.
searches() {
  local venv="$1"
  mkdir -p "$work/elsewhere"
  (cd "$work/elsewhere" && env -u PYTHONPATH "$venv/bin/python" - "$venv" "$version" <<'EOF'
import os, sys, tempfile
import vantu
venv, version = sys.argv[1:]
assert vantu.__file__.startswith(os.path.join(venv, "lib")), vantu.__file__
assert vantu.__version__ == version, (vantu.__version__, version)
assert os.path.exists(os.path.join(os.path.dirname(vantu.__file__), "vantu.pyi"))
folder = tempfile.mkdtemp()
with open(os.path.join(folder, "g.fa"), "w") as fasta:
    fasta.write(">chr circular=true\nGATTACAGATTACACCGGTTAACCGGTTTACGTACGATCGATCGGCTAGCTAGGCATGCATGCAAATTTGGGCCC\n")
vantu.build_index(os.path.join(folder, "g.fa"), os.path.join(folder, "g"))
with vantu.Index(os.path.join(folder, "g")) as index:
    hits = index.find("CGATCGATCGGCTAGC", k=0)
assert [(h.record, h.start, h.end, h.strand) for h in hits] == [("chr", 34, 50, "+")], hits
assert vantu.Hit._fields[:3] == ("record", "start", "end")
EOF
  ) || fail "the module installed in $venv failed"
}

"$python" -m venv "$work/plain"
"$work/plain/bin/python" -m pip install --no-index --no-deps -q "$wheel" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "the wheel does not install into a fresh venv"; }
searches "$work/plain"

# pip from the copy's root: the build tree of the wheel is taken up again.
"$python" -m venv --system-site-packages "$work/system"
(cd "$work/copy" && "$work/system/bin/python" -m pip install --no-build-isolation --no-deps -q . >"$work/pip.log" 2>&1) ||
  { tail -30 "$work/pip.log" >&2; fail "pip install --no-build-isolation . failed"; }
searches "$work/system"
echo "pip check: $(basename "$wheel") builds, installs into a fresh venv and, with pip from the repository, into one with the system's packages; both import and search"
