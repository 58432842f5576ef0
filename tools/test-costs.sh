#!/usr/bin/env bash
# Prints the test cost table tests/TestCosts.txt from the times ctest kept of
# the last runs in a build tree (default build/asan), the longest first:
#   bash tools/test-costs.sh > tests/TestCosts.txt
# Run it after a full `tools/test.sh` (or `ctest -j2`) when tests were added
# or became much longer or shorter; ctest -j starts the costly tests first.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-build/asan}/Testing/Temporary/CTestCostData.txt
[ -f "$data" ] || { echo "no ctest timings in $data: run the tests first" >&2; exit 1; }
echo "# <test> <seconds under ASan>: the start order of ctest -j (tools/test-costs.sh)"
# Lines "<name> <runs> <average seconds>" until the "---" line of failed tests.
awk '$0 == "---" { exit } NF == 3 { printf "%s %.1f\n", $1, $3 }' "$data" | sort -k2,2 -rn -k1,1
