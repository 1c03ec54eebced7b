#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again:
# it installs only what is missing and reuses the test peers' node_modules when current.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ccache clang libclang-rt-dev lld
  qtbase5-dev libqt5websockets5-dev libqt5svg5-dev libqt5sql5-sqlite
  libssl-dev libprotobuf-dev protobuf-compiler libsecp256k1-dev libboost-dev
  nlohmann-json3-dev libspdlog-dev libqcustomplot-dev libcpp-httplib-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth zbar-tools qrencode tor openssl fonts-dejavu-core stress-ng
  python3 python3-mnemonic python3-qrcode python3-protobuf
)
# A machine that already has Node.js from elsewhere keeps it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Real peers for the tests (Ethereum and Bitcoin nodes), pinned by the lock file. The machine
# keeps one installed copy per lock file in its cache (KALVREN_CACHE_DIR, by default
# ~/.cache/kalvren), which a checkout without current node_modules links to: a new clone on a
# machine that ran the tests before installs nothing.
if [ -f testpeers/package-lock.json ]; then
  stamp=testpeers/node_modules/.kalvren-lock
  if [ ! -f "$stamp" ] || ! cmp -s testpeers/package-lock.json "$stamp"; then
    cache=${KALVREN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvren}
    installed=$cache/testpeers-$(sha256sum testpeers/package-lock.json | cut -c1-16)
    if [ ! -f "$installed/node_modules/.kalvren-lock" ]; then
      mkdir -p "$cache"
      staging=$(mktemp -d "$cache/testpeers-staging.XXXXXX")
      cp testpeers/package.json testpeers/package-lock.json "$staging/"
      (cd "$staging" && npm ci --no-audit --no-fund)
      cp testpeers/package-lock.json "$staging/node_modules/.kalvren-lock"
      # Another run that installed the same lock file at the same time may have been first.
      mv -T "$staging" "$installed" 2>/dev/null || rm -rf "$staging"
    fi
    rm -rf testpeers/node_modules
    ln -s "$installed/node_modules" testpeers/node_modules
  fi
fi

# ElectrumX beside the project (../shared/electrumx), for the interop tests: the Debian packages it
# needs, by its own script.
if [ -f ../shared/electrumx/install-deps.sh ]; then
  sh ../shared/electrumx/install-deps.sh
fi
