#!/usr/bin/env bash
# The main job: build, install into the bundled sample host and run the
# suite there; exits with the suite's status.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$("$here/tools/build.sh")
"$here/tools/install.sh" "$here/host" "$build"
bindir=$("$here/tools/provision-python.sh" 2>/dev/null)
cd "$here/host"
set +e
"$bindir/python3.14" -c "import scripts.vendrik"
status=$?
echo "exit status: $status" >&2
exit $status
