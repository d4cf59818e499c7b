#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and the machine lacks.
set -euo pipefail

packages=(cmake make g++ libseqan2-dev zlib1g-dev libgtest-dev gzip python3 util-linux time samtools libdivsufsort-dev libxxhash-dev libabsl-dev libjemalloc2 libtcmalloc-minimal4 snakemake slurm-wlm munge bedtools dpkg-dev file python3-dev pybind11-dev python3-pytest libedlib-dev python3-setuptools python3-wheel python3-build python3-venv python3-pip python3-pandas)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
