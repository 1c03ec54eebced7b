#!/usr/bin/env python3
"""Writes a test folder that runs the tests of a build folder in groups.

    python3 scripts/test-groups.py [--one-per-run] BUILD_DIR GROUPS_DIR

Every test of BUILD_DIR that runs one test of a GoogleTest program becomes part of a group: a few
tests of one suite (of a suite run with parameters, the tests of one parameter together where
they fit) in one run of the program. Other tests are listed as they are. `ctest --test-dir GROUPS_DIR`
then runs the groups with ctest's options: labels, parallel jobs, time-outs.

Why: each test started on its own pays its program's start and its fixtures' peers once per test
(a node started and a chain mined for a single test), which under the sanitizers or on a small
machine is most of what the test passes cost. In a group, a suite's tests share what the suite
shares when its program runs them together. A developer's ctest still runs them one by one.

A test that GoogleTest skips makes no group "not run": the group passes or fails with the rest.

With --one-per-run every test runs on its own, as in BUILD_DIR, with the share below.

Each group and each other test declares the share of the machine it holds while it runs, in
halves of a core (ctest's PROCESSORS), by its label: ctest started with `-j N` keeps the tests it
runs at once within N halves, so `-j` twice the cores fills the machine and no more; a test that
holds more than N runs alone. A test whose own ctest properties name its PROCESSORS keeps that
figure, and one that names its COST, its length in seconds, is counted by it.
"""
import collections
import json
import os
import subprocess
import sys

# The most tests of one suite in one group, by label: groups long enough to share their peers,
# short enough that the slowest group does not hold a test pass up on its own.
GROUP_SIZE = {"unit": 30, "sanitize": 8, "peer": 8, "e2e": 4, "interop": 2}
# A group's share of the pass, for ctest to start the longest first (it has no timings yet in a
# new build folder): the tests' count times the typical time of a test of the label, in seconds,
# or of the tests' own COST where they name one.
TEST_SECONDS = {"unit": 1, "sanitize": 4, "peer": 4, "e2e": 20, "interop": 30}
# What a run of a test of the label holds of the machine, the processes it starts included, in
# halves of a core. A unit test is its own program alone and waits on its timers much of its time:
# one. A peer test's program answers the nodes or servers it starts (a bcoin node behind the
# Electrum server, ganache, the order server), which work while it mines, syncs and answers: two.
# An end-to-end test starts all of them and two wallet processes, whose swaps poll the chains:
# four. (A group of four swaps held half a core on average over its run, its process tree's
# user and system time over its wall time, and more while both wallets and the nodes worked at
# once.) A fuzz target keeps its core busy: two. An interop test runs ElectrumX beside the node
# and, for a swap, the end-to-end peers: four. A label not named here counts as a peer test's.
HALF_CORES = {"unit": 1, "fuzz": 2, "sanitize": 2, "peer": 2, "e2e": 4, "interop": 4}
DEFAULT_HALF_CORES = 2


def bracket(text):
    """A CMake bracket argument holding `text` as it is."""
    equals = "="
    while f"]{equals}]" in text:
        equals += "="
    return f"[{equals}[{text}]{equals}]"


def properties_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def label_of(props):
    labels = props.get("LABELS") or ["unit"]
    return labels if isinstance(labels, str) else labels[0]


def with_cores(props):
    """`props` with the PROCESSORS its label asks for, where it names none of its own."""
    share = props.get("PROCESSORS") or HALF_CORES.get(label_of(props), DEFAULT_HALF_CORES)
    return dict(props, PROCESSORS=str(share))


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


def chunks_of(members, size):
    """The (parameter, test) pairs of one suite in chunks of at most `size` tests. The tests of
    one parameter share a chunk where they fit in one (a suite may start its peers once per
    parameter, and GoogleTest runs a chunk's tests test by test, not parameter by parameter);
    parameters with few tests share a chunk with others."""
    by_parameter = collections.OrderedDict()
    for parameter, test in members:
        by_parameter.setdefault(parameter, []).append(test)
    chunks, chunk = [], []
    for tests in by_parameter.values():
        if chunk and len(chunk) + len(tests) > size:
            chunks.append(chunk)
            chunk = []
        for test in tests:
            chunk.append(test)
            if len(chunk) == size:
                chunks.append(chunk)
                chunk = []
    if chunk:
        chunks.append(chunk)
    return chunks


def groups_of(tests, one_per_run=False):
    """The tests of a ctest listing (its "tests") as they run in groups: a list of (name,
    command, properties), the groups first, longest first, then the tests that run alone (every
    test, with `one_per_run`)."""
    suites = collections.OrderedDict()
    single = []
    for test in tests:
        props = properties_of(test)
        command = test.get("command") or []
        # Disabled tests stay out, as do the stand-ins for programs this build did not make.
        if props.get("DISABLED") or not command:
            continue
        name = gtest_filter_of(command)
        if name is None or one_per_run:
            single.append((test["name"], command, with_cores(props)))
            continue
        suite, case = name.split(".", 1)
        parameter = case.split("/", 1)[1] if "/" in case else ""
        props.pop("SKIP_REGULAR_EXPRESSION", None)
        key = (command[0], suite, json.dumps(props, sort_keys=True))
        suites.setdefault(key, []).append((parameter, name))

    groups = []
    for (program, suite, props_json), members in suites.items():
        props = with_cores(json.loads(props_json))
        label = label_of(props)
        chunks = chunks_of(members, GROUP_SIZE.get(label, 1))
        for index, chunk in enumerate(chunks, 1):
            name = f"{os.path.basename(program)}:{suite}"
            if len(chunks) > 1:
                name += f" ({index}/{len(chunks)})"
            filter_ = ":".join(chunk)
            cost = len(chunk) * float(props.get("COST") or TEST_SECONDS.get(label, 1))
            groups.append((cost, name, [program, f"--gtest_filter={filter_}"], dict(props, COST=f"{cost:g}")))
    groups.sort(key=lambda group: -group[0])
    return [group[1:] for group in groups] + single


def main(build_dir, groups_dir, one_per_run=False):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    entries = groups_of(tests, one_per_run)
    os.makedirs(groups_dir, exist_ok=True)
    with open(os.path.join(groups_dir, "CTestTestfile.cmake"), "w") as out:
        out.write(f"# Written by scripts/test-groups.py from {os.path.abspath(build_dir)}\n")
        for name, command, props in entries:
            write_test(out, name, command, props)
    print(f"{len(tests)} tests of {build_dir} in {len(entries)} runs: {groups_dir}")


if __name__ == "__main__":
    arguments = sys.argv[1:]
    single = arguments[:1] == ["--one-per-run"]
    if single:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    main(*arguments, one_per_run=single)
