#!/usr/bin/env python3
"""Checks that the CTest entries of each shared test program select each of its tests once.

Usage: check-test-programs.py <test-filters.txt> <folder of the test programs>

test-filters.txt has one line per CTest entry: "<program> <entry> <gtest filter>", written
by tarnik_add_test. Each program is asked for its tests (--gtest_list_tests); a test that no
entry selects would never run, and one that two entries select would run twice.
"""
import fnmatch
import subprocess
import sys
from collections import defaultdict


def listed_tests(program):
    out = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True, text=True).stdout
    tests, suite = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        name = line.split("#")[0].strip()
        if not line.startswith(" "):
            suite = name
        else:
            tests.append(suite + name)
    return tests


def matches(filter_text, test):
    positive, _, negative = filter_text.partition("-")
    if not any(fnmatch.fnmatchcase(test, p) for p in positive.split(":") if p):
        return False
    return not any(fnmatch.fnmatchcase(test, p) for p in negative.split(":") if p)


def main():
    filters_file, folder = sys.argv[1], sys.argv[2]
    entries = defaultdict(list)
    with open(filters_file, encoding="utf-8") as f:
        for line in f:
            program, entry, filter_text = line.rstrip("\n").split(" ", 2)
            entries[program].append((entry, filter_text))
    faults = []
    for program, rows in sorted(entries.items()):
        for test in listed_tests(f"{folder}/{program}"):
            owners = [entry for entry, filter_text in rows if matches(filter_text, test)]
            if len(owners) != 1:
                faults.append(f"{program}: {test} is run by {len(owners)} entries {owners}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{sum(len(r) for r in entries.values())} entries over {len(entries)} programs: every test runs once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
