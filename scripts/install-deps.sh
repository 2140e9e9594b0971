#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need
# (PostgreSQL and its ODBC driver for the odbc layer's tests on a real server).
set -euo pipefail
packages=(cmake g++ make pkg-config libpugixml-dev libgtest-dev libbenchmark-dev
          unixodbc-dev unixodbc odbcinst libsqlite3-dev libsqliteodbc binutils
          postgresql odbc-postgresql clang libclang-rt-dev llvm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
