#!/usr/bin/env python3
"""Fails when a CTest name of this build carries a printed value or an
address. Such names change from build to build (values hold pointers), so
`ctest -R`, `--rerun-failed` and the CI history cannot follow them.

usage: check_test_names.py CTEST BUILD_DIR"""
import re
import subprocess
import sys

UNSTABLE = re.compile(r"byte object|# GetParam\(\) =|# TypeParam =|0x[0-9a-fA-F]{12}")


def main():
    ctest, build_dir = sys.argv[1:3]
    listing = subprocess.run([ctest, "-N", "--test-dir", build_dir], check=True, capture_output=True,
                             text=True, errors="replace").stdout
    names = re.findall(r"^\s*Test\s+#\d+: (.*)$", listing, re.M)
    if not names:
        sys.exit("ctest -N listed no tests:\n" + listing)
    unstable = [n for n in names if UNSTABLE.search(n)]
    for n in unstable:
        print("unstable test name:", n[:200])
    sys.exit(1 if unstable else 0)


if __name__ == "__main__":
    main()
