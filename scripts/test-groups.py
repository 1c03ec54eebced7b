#!/usr/bin/env python3
"""Writes a test folder that runs the tests of a build folder in groups.

    python3 scripts/test-groups.py BUILD_DIR GROUPS_DIR

Every test of BUILD_DIR that runs one test of a GoogleTest program becomes part of a group: the
tests of one suite (for a suite run with parameters, those of one parameter first) in one run of
the program, a few at a time. Other tests are listed as they are. `ctest --test-dir GROUPS_DIR`
then runs the groups with ctest's options: labels, parallel jobs, time-outs.

Why: each test started on its own pays its program's start and its fixtures' peers once per test
(a node started and a chain mined for a single test), which under the sanitizers or on a small
machine is most of what the test passes cost. In a group, a suite's tests share what the suite
shares when its program runs them together. A developer's ctest still runs them one by one.

A test that GoogleTest skips makes no group "not run": the group passes or fails with the rest.
"""
import collections
import json
import os
import subprocess
import sys

# The most tests of one suite in one group, by label: groups long enough to share their peers,
# short enough that the slowest group does not hold a test pass up on its own.
GROUP_SIZE = {"unit": 30, "sanitize": 8, "peer": 8, "e2e": 4}
# A group's share of the pass, for ctest to start the longest first (it has no timings yet in a
# new build folder): the tests' count times the typical time of a test of the label, in seconds.
TEST_SECONDS = {"unit": 1, "sanitize": 4, "peer": 4, "e2e": 20}


def bracket(text):
    """A CMake bracket argument holding `text` as it is."""
    equals = "="
    while f"]{equals}]" in text:
        equals += "="
    return f"[{equals}[{text}]{equals}]"


def properties_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def gtest_filter_of(command):
    """The one test a discovered GoogleTest test runs, or None for any other test."""
    filters = [a for a in command if a.startswith("--gtest_filter=")]
    if len(filters) != 1:
        return None
    name = filters[0].split("=", 1)[1]
    return name if "." in name and not any(c in name for c in "*?:-") else None


def write_test(out, name, command, properties):
    out.write(f"add_test({bracket(name)} {' '.join(bracket(a) for a in command)})\n")
    values = []
    for key, value in properties.items():
        if isinstance(value, list):
            value = ";".join(value)
        values.append(f"{key} {bracket(str(value))}")
    if values:
        out.write(f"set_tests_properties({bracket(name)} PROPERTIES {' '.join(values)})\n")


def main(build_dir, groups_dir):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]

    suites = collections.OrderedDict()
    single = []
    for test in tests:
        props = properties_of(test)
        command = test.get("command") or []
        name = gtest_filter_of(command)
        # Disabled tests stay out, as do the stand-ins for programs this build did not make.
        if props.get("DISABLED") or not command:
            continue
        if name is None:
            single.append((test["name"], command, props))
            continue
        suite, case = name.split(".", 1)
        parameter = case.split("/", 1)[1] if "/" in case else ""
        props.pop("SKIP_REGULAR_EXPRESSION", None)
        key = (command[0], suite, json.dumps(props, sort_keys=True))
        suites.setdefault(key, []).append((parameter, name))

    groups = []
    for (program, suite, props_json), members in suites.items():
        props = json.loads(props_json)
        label = props.get("LABELS", ["unit"])[0]
        size = GROUP_SIZE.get(label, 1)
        # Stable: the tests of one parameter stay together, in their order of discovery.
        members.sort(key=lambda member: member[0])
        chunks = [members[i:i + size] for i in range(0, len(members), size)]
        for index, chunk in enumerate(chunks, 1):
            name = f"{os.path.basename(program)}:{suite}"
            if len(chunks) > 1:
                name += f" ({index}/{len(chunks)})"
            filter_ = ":".join(test for _, test in chunk)
            cost = len(chunk) * TEST_SECONDS.get(label, 1)
            groups.append((cost, name, [program, f"--gtest_filter={filter_}"], dict(props, COST=str(cost))))

    os.makedirs(groups_dir, exist_ok=True)
    with open(os.path.join(groups_dir, "CTestTestfile.cmake"), "w") as out:
        out.write(f"# Written by scripts/test-groups.py from {os.path.abspath(build_dir)}\n")
        for _, name, command, props in sorted(groups, key=lambda group: -group[0]):
            write_test(out, name, command, props)
        for name, command, props in single:
            write_test(out, name, command, props)
    counted = sum(len(m) for m in suites.values())
    print(f"{counted} tests in {len(groups)} groups, {len(single)} tests of their own: {groups_dir}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    main(sys.argv[1], sys.argv[2])
