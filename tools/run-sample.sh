#!/usr/bin/env bash
# The main job: build the module, install it into the bundled sample host and
# run the suite there; exits with the suite's status.
#   tools/run-sample.sh [VERSION]      VERSION is 3.14 (the default) or 3.15
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=${1:-3.14}
build=$("$here/tools/build.sh" "$version")
"$here/tools/install.sh" "$here/host" "$build"
bindir=$("$here/tools/provision-python.sh" "$version" 2>/dev/null)
cd "$here/host"
set +e
"$bindir/python$version" -c "import scripts.vendrik"
status=$?
echo "exit status: $status" >&2
exit $status
