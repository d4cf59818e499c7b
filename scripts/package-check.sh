#!/usr/bin/env bash
# Builds the Debian package from an optimised build folder (default build/),
# installs it with dpkg, runs the installed programs on a small genome, and
# removes it again. As root (or with sudo), as the test suite runs.
#   bash scripts/package-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$dir"/vantu_*.deb | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if dpkg-query -W -f='${Status}' vantu 2>/dev/null | grep -q "install ok installed"; then
  echo "package check: a vantu package is installed already; it is left as it is" >&2
  exit 1
fi
$sudo dpkg -i "$deb" >/dev/null
trap '$sudo dpkg -r vantu >/dev/null; rm -rf "$work"' EXIT
for program in vantu vantu-index vantu-find vantu-pcr vantu-guides; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || { echo "package check: /usr/bin/$program missing" >&2; exit 1; }
done
printf '>chr circular=true\nGATTACAGATTACACCGGTTAACCGGTTTACGTACGATCGATCGGCTAGCTAGGCATGCATGCAAATTTGGGCCC\n' > "$work/g.fa"
vantu-index -f "$work/g.fa" -i "$work/g" > "$work/records.txt"
grep -q "circular records: chr" "$work/records.txt"
out=$(vantu-find -q -k 0 -i "$work/g" -p probe=CGATCGATCGGCTAGC)
[ "$(printf '%s\n' "$out" | tail -1 | cut -f1-6)" = "$(printf 'probe\tchr\t34\t50\t+\t0')" ] || {
  echo "package check: the installed vantu-find printed: $out" >&2; exit 1; }
# A guide next to its PAM.
sites=$(vantu-guides -q -i "$work/g" -g <(printf '>sg\nGCTAGCTAGGCATGCATGCA\n') --pam NAT --mismatches 0 | tail -n +2 |
  cut -f1-6)
[ "$sites" = "$(printf 'sg\tchr\t44\t67\t+\tAAT')" ] || {
  echo "package check: the installed vantu-guides printed: $sites" >&2; exit 1; }
module=""
if dpkg -L vantu | grep -q '/usr/lib/python3/dist-packages/vantu\.'; then
  module=", its Python module imported and searched"
  # The Python module, from the package's place, not from the build.
  (cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c "
import vantu, sys
assert vantu.__file__.startswith('/usr/lib/python3/dist-packages/'), vantu.__file__
hits = vantu.Index('$work/g').find('CGATCGATCGGCTAGC', k=0)
assert [(h.record, h.start, h.end, h.strand) for h in hits] == [('chr', 34, 50, '+')], hits
") || { echo "package check: the installed Python module failed" >&2; exit 1; }
fi
[ -f /usr/share/doc/vantu/LICENSE ] || { echo "package check: the license is missing" >&2; exit 1; }
echo "package check: $(basename "$deb") installs, runs$module and is removed"
