#!/usr/bin/env bash
# The run command.
#   bash scripts/run.sh [program arguments...]
#       With a display: builds the desktop program in release mode (only the program and what it
#       links) and starts it on the configured networks (the built-in configuration: the main
#       networks). Without one ($DISPLAY and $WAYLAND_DISPLAY empty): says so and runs --demo.
#   bash scripts/run.sh --local
#       The local playground (kalvren-playground): the test peers on loopback, two funded wallets
#       and a desktop wallet on each; Ctrl-C stops it all. Without a display it starts and funds
#       everything but opens no desktop wallet.
#   bash scripts/run.sh --demo
#       The scripted swap between two wallets driven through their screens (kalvren-screen-demo),
#       headless under Xvfb, its screenshots in build/screen-demo/; its exit status is the command's.
# --local and --demo build in the tests' tree ("build", configured as scripts/test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=desktop
case "${1:-}" in
  --local) mode=local; shift ;;
  --demo) mode=demo; shift ;;
esac
display=yes
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && display=no
if [ "$mode" = desktop ] && [ "$display" = no ]; then
  echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are empty): running the scripted swap between two wallets headless instead." >&2
  mode=demo
fi

bash scripts/install-deps.sh

# has_target BUILD-DIR TARGET. grep reads the whole list: one that stops at the first match
# leaves ninja writing into a closed pipe, and pipefail then fails the test by chance.
has_target() { cmake --build "$1" --target help | grep "^$2:" >/dev/null; }
# program BUILD-DIR NAME: the path of the built program NAME.
program() { find "$1/src" "$1/tests" -name "$2" -type f -perm -u+x -print -quit 2>/dev/null; }

if [ "$mode" = desktop ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVREN_TESTS=OFF -DKALVREN_BENCHMARKS=OFF
  cmake --build build-release -j "$(nproc)" --target kalvren
  exec "$(program build-release kalvren)" "$@"
fi

if [ ! -f build/build.ninja ]; then
  # shellcheck source=SCRIPTDIR/configure-build.sh
  source scripts/configure-build.sh
  configure build
fi

if [ "$mode" = local ]; then
  options=()
  if [ "$display" = no ]; then
    echo "No display: the playground starts and funds the wallets but opens no desktop wallet." >&2
    options=(--no-wallets)
  fi
  cmake --build build -j "$(nproc)" --target kalvren-playground
  exec "$(program build kalvren-playground)" "${options[@]}"
fi

if ! has_target build kalvren-screen-demo; then
  echo "The scripted swap through the screens (kalvren-screen-demo) is not part of this build yet." >&2
  exit 1
fi
cmake --build build -j "$(nproc)" --target kalvren-screen-demo
exec env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$(program build kalvren-screen-demo)" \
  --screenshots "$PWD/build/screen-demo" "$@"
