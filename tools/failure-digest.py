#!/usr/bin/env python3
"""Prints the lines that tell why each failed test of a ctest build tree
failed: GoogleTest's failure messages with the lines that follow them, the
sanitizers' reports and crashes. The full output of a test (its windows'
warnings included) runs to thousands of lines, and a log viewer that shows
only a run's start and end cuts the middle out of it.

    failure-digest.py BUILD_DIR [BUILD_DIR...]
"""
import os
import re
import sys

KEY = re.compile(r"(: Failure$|^Google Test trace:|^\[  FAILED  \]|ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|"
                 r"runtime error:|^SUMMARY: |Segmentation fault|Aborted|\*\*\*Timeout|"
                 r"^Expected|^  Actual|^Which is|^Value of|^  Expected|^    Which)")
FOLLOW = 6       # lines kept after a failure message or a trace heading
PER_TEST = 60    # lines kept per failed test


def sections(log):
    """(name, output lines) of each test in ctest's LastTest.log."""
    name, lines, inside = None, [], False
    for line in log:
        line = line.rstrip("\n")
        m = re.match(r"^\d+/\d+ Test: (.+)$", line)
        if m:
            name, lines, inside = m.group(1), [], False
        elif line.startswith("Output:"):
            inside = True
        elif line == "<end of output>":
            if name:
                yield name, lines
            inside = False
        elif inside and not line.startswith("-----"):
            lines.append(line)


def digest(lines):
    out, left = [], 0
    for line in lines:
        if KEY.search(line):
            left = FOLLOW
        if left > 0:
            out.append(line)
            left -= 1
        if len(out) >= PER_TEST:
            out.append("...")
            break
    return out


def main():
    for build in sys.argv[1:]:
        tmp = os.path.join(build, "Testing", "Temporary")
        failed_path = os.path.join(tmp, "LastTestsFailed.log")
        if not os.path.exists(failed_path):
            continue
        with open(failed_path, errors="replace") as f:
            failed = {line.strip().split(":", 1)[-1] for line in f if line.strip()}
        if not failed:
            continue
        logs = [os.path.join(tmp, n) for n in os.listdir(tmp) if n.startswith("LastTest") and
                n.endswith(".log") and n != "LastTestsFailed.log"]
        print(f"--- why the tests failed in {build}:")
        seen = set()
        for path in logs:
            with open(path, errors="replace") as f:
                for name, lines in sections(f):
                    if name in failed and name not in seen:
                        seen.add(name)
                        print(f"{name}:")
                        for line in digest(lines) or lines[-20:]:
                            print(f"    {line}")
        for name in sorted(failed - seen):
            print(f"{name}: no output kept")


if __name__ == "__main__":
    main()
