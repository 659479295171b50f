#!/usr/bin/env bash
# The main job: build the module, install it into the bundled sample host and
# run the suite there; exits with the suite's status.
#   tools/run-sample.sh [VERSION] [--arch arm64]
# VERSION is 3.14 (the default), 3.13 or 3.15; --arch arm64 cross-builds the
# arm64 module and runs it on the arm64 interpreter under qemu-aarch64.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$("$here/tools/build.sh" "$@")
"$here/tools/install.sh" "$here/host" "$build"
python=$(cd "$build" && sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' CMakeCache.txt)
cd "$here/host"
set +e
"$python" -c "import scripts.vendrik"
status=$?
echo "exit status: $status" >&2
exit $status
