#!/usr/bin/env bash
# Runs the workflow through its SLURM profile on a one-node SLURM cluster
# started here (Debian's slurm-wlm and munge), over a small generated genome
# in 2 shards, and checks the result against one vantu-find run over an index
# of the whole genome. Needs root (slurmd runs jobs as their users); without
# it, or where the cluster does not start within a minute, it says so and
# stops without failing.
#   bash scripts/slurm-check.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "slurm-check: skipped: starting slurmctld and slurmd needs root"
  exit 0
fi
for tool in munged slurmctld slurmd sbatch snakemake; do
  command -v "$tool" > /dev/null || { echo "slurm-check: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vantu-slurm.XXXXXX)
export SLURM_CONF="$work/slurm.conf" USER="${USER:-root}"
host=$(hostname -s)
stop() {
  [ -f "$work/slurmd.pid" ] && kill "$(cat "$work/slurmd.pid")" 2> /dev/null || true
  [ -f "$work/slurmctld.pid" ] && kill "$(cat "$work/slurmctld.pid")" 2> /dev/null || true
  [ -f "$work/munged.pid" ] && kill "$(cat "$work/munged.pid")" 2> /dev/null || true
  sleep 1
  rm -rf "$work"
}
trap stop EXIT

cpus=$(nproc)
memory=$(awk '/MemTotal/ { printf "%d", $2 / 1024 / 2 }' /proc/meminfo)
mkdir -p "$work/state" "$work/spool" "$work/munge"
cat > "$SLURM_CONF" <<CONF
ClusterName=vantu-check
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
MpiDefault=none
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=check Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
# A munge daemon of its own, on its own socket, with a fresh key.
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
# A machine where the cluster cannot start (no daemons allowed, no name for
# this host) skips the check rather than failing it.
skip() {
  echo "slurm-check: skipped: $1"
  tail -5 "$work"/*.log "$work"/munge/log 2> /dev/null || true
  exit 0
}
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munged.pid" --log-file="$work/munge/log" --seed-file="$work/munge/seed" ||
  skip "munged does not start here"
printf 'AuthInfo=socket=%s\n' "$work/munge/socket" >> "$SLURM_CONF"
started=$SECONDS
slurmctld -f "$SLURM_CONF" || skip "slurmctld does not start here"
slurmd -f "$SLURM_CONF" || skip "slurmd does not start here"
until sinfo -h -o %T 2> /dev/null | grep -q idle; do
  [ $((SECONDS - started)) -lt 60 ] || skip "the one-node cluster did not start within a minute"
  sleep 1
done
echo "slurm-check: one-node cluster up in $((SECONDS - started)) s"

# Four records of 3,000 letters (with a shared stretch) in shards of two, 40 patterns in one chunk.
python3 - "$work" <<'PY'
import random, sys
r = random.Random(5)
shared = ''.join(r.choice('ACGT') for _ in range(50))
records = [''.join(r.choice('ACGT') for _ in range(3000)) for _ in range(4)]
records = [s[:700] + shared + s[750:] for s in records]
with open(sys.argv[1] + '/genome.fa', 'w') as out:
    for i, s in enumerate(records):
        out.write('>chr%d\n%s\n' % (i + 1, s))
with open(sys.argv[1] + '/patterns.fa', 'w') as out:
    for p in range(40):
        s = records[p % 4]
        at = r.randrange(0, len(s) - 30)
        out.write('>p%d\n%s\n' % (p, s[at:at + 24]))
PY
snakemake --profile workflow/profiles/slurm -d "$work/flow" --config genome="$work/genome.fa" \
  patterns="$work/patterns.fa" k=2 shard_size=6000 chunks=1 threads=1 index_memory_mb=512 bin="$build" \
  index=index/genome work=work output=hits.sam > "$work/snakemake.log" 2>&1 ||
  { tail -30 "$work/snakemake.log" >&2; echo "slurm-check: the workflow failed through SLURM" >&2; exit 1; }
jobs=$(grep -c "has been submitted with SLURM jobid" "$work/snakemake.log")
"$build/vantu-index" -f "$work/genome.fa" -i "$work/one/genome" > /dev/null
"$build/vantu-find" -q -i "$work/one/genome" -f "$work/patterns.fa" -k 2 --format sam > "$work/one.sam"
if cmp -s <(grep -v '^@PG' "$work/one.sam") <(grep -v '^@PG' "$work/flow/hits.sam"); then
  echo "slurm-check: $jobs SLURM jobs in $((SECONDS - started)) s; the merged SAM is what one run writes"
else
  echo "slurm-check: the workflow's SAM differs from one run's" >&2
  diff <(grep -v '^@PG' "$work/one.sam") <(grep -v '^@PG' "$work/flow/hits.sam") | head >&2
  exit 1
fi
