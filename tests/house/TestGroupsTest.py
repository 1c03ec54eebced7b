"""scripts/test-groups.py on made-up ctest listings, and its test folder read back by ctest."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SPEC = importlib.util.spec_from_file_location("test_groups", os.path.join(CHECKOUT, "scripts", "test-groups.py"))
test_groups = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(test_groups)

SKIP = {"name": "SKIP_REGULAR_EXPRESSION", "value": ["\\[  SKIPPED \\]"]}


def discovered(program, name, label, *extra):
    """A test as gtest_discover_tests lists it."""
    return {
        "name": name,
        "command": [program, f"--gtest_filter={name}", "--gtest_also_run_disabled_tests"],
        "properties": [{"name": "ENVIRONMENT", "value": ["QT_QPA_PLATFORM=offscreen"]}, SKIP,
                       {"name": "LABELS", "value": [label]},
                       {"name": "WORKING_DIRECTORY", "value": "/build/tests"}, *extra],
    }


def filtered(command):
    """The tests a group's command runs."""
    (flag,) = [a for a in command if a.startswith("--gtest_filter=")]
    return flag.split("=", 1)[1].split(":")


class ChunksTest(unittest.TestCase):
    def test_parameters_stay_together_and_no_chunk_is_over_its_size(self):
        # name, tests per parameter (in parameter order), size, the chunks' parameters
        cases = [
            ("each parameter fills most of a chunk", [("Prompt", 7), ("Slow", 7)], 8,
             [["Prompt"] * 7, ["Slow"] * 7]),
            ("one test per parameter", [(f"Lie{i}", 1) for i in range(6)], 4,
             [["Lie0", "Lie1", "Lie2", "Lie3"], ["Lie4", "Lie5"]]),
            ("a parameter over the size", [("Prompt", 9), ("Slow", 2)], 8,
             [["Prompt"] * 8, ["Prompt", "Slow", "Slow"]]),
            ("no parameters", [("", 5)], 2, [[""] * 2, [""] * 2, [""]]),
        ]
        for name, counts, size, expected in cases:
            with self.subTest(name):
                # Discovered test by test, as GoogleTest lists a suite run with parameters.
                members = [(parameter, f"S.T{i}/{parameter}")
                           for i in range(max(n for _, n in counts)) for parameter, n in counts if i < n]
                chunks = test_groups.chunks_of(members, size)
                self.assertEqual([[t.split("/")[1] for t in chunk] for chunk in chunks], expected)
                self.assertEqual(sorted(t for chunk in chunks for t in chunk), sorted(t for _, t in members))


class GroupsTest(unittest.TestCase):
    def setUp(self):
        self.listing = [
            discovered("/build/tests/unit_core", "KeyTest.A", "unit"),
            discovered("/build/tests/unit_core", "KeyTest.B", "unit"),
            discovered("/build/tests/peer_core", "Modes/NodeTest.A/Prompt", "peer"),
            discovered("/build/tests/peer_core", "Modes/NodeTest.A/Slow", "peer"),
            discovered("/build/tests/e2e_e2e", "SwapTest.Whole", "e2e"),
            discovered("/build/tests/peer_core", "Host.DISABLED_Serve", "peer",
                       {"name": "DISABLED", "value": True}),
            {"name": "e2e_ui_NOT_BUILT", "command": [], "properties": []},
            {"name": "include_check", "command": ["/usr/bin/python3", "check.py"],
             "properties": [{"name": "LABELS", "value": ["unit"]}]},
        ]

    def test_every_test_runs_once_in_a_group_of_its_program_and_labels(self):
        entries = test_groups.groups_of(self.listing)
        runs = [(command[0], props["LABELS"], test) for _, command, props in entries
                if command[0].startswith("/build/") for test in filtered(command)]
        self.assertCountEqual(runs, [
            ("/build/tests/unit_core", ["unit"], "KeyTest.A"),
            ("/build/tests/unit_core", ["unit"], "KeyTest.B"),
            ("/build/tests/peer_core", ["peer"], "Modes/NodeTest.A/Prompt"),
            ("/build/tests/peer_core", ["peer"], "Modes/NodeTest.A/Slow"),
            ("/build/tests/e2e_e2e", ["e2e"], "SwapTest.Whole"),
        ])
        by_name = {name: (command, props) for name, command, props in entries}
        self.assertEqual(by_name["unit_core:KeyTest"][0],
                         ["/build/tests/unit_core", "--gtest_filter=KeyTest.A:KeyTest.B"])
        # The other test runs as it is; the disabled test and the stand-in of a program not built
        # are left out.
        self.assertEqual(by_name["include_check"],
                         (["/usr/bin/python3", "check.py"], {"LABELS": ["unit"], "PROCESSORS": "1"}))
        self.assertEqual(len(entries), 4)
        # A skipped test would make its whole group "not run", failures included.
        for name, command, props in entries:
            with self.subTest(name):
                self.assertNotIn("SKIP_REGULAR_EXPRESSION", props)
                self.assertNotIn("--gtest_also_run_disabled_tests", command)
        # The longest first: a new build folder has no timings for ctest to order by.
        self.assertEqual(entries[0][0], "e2e_e2e:SwapTest")

    def test_tests_that_name_their_length_are_ordered_by_it(self):
        waiting = {"name": "COST", "value": 180}
        self.listing += [discovered("/build/tests/e2e_e2e", f"SlowLinkTest.T{i}", "e2e", waiting) for i in range(2)]
        entries = test_groups.groups_of(self.listing)
        # Two tests of 180 s ahead of a swap of the label's typical 20 s, and the rest after it.
        self.assertEqual([(name, props.get("COST")) for name, _, props in entries[:3]],
                         [("e2e_e2e:SlowLinkTest", "360"), ("e2e_e2e:SwapTest", "20"),
                          ("peer_core:Modes/NodeTest", "8")])

    def test_each_run_holds_the_share_of_the_cores_that_its_label_starts(self):
        self.listing += [
            discovered("/build/tests/peer_core", "OwnCores.T", "peer", {"name": "PROCESSORS", "value": 5}),
            discovered("/build/tests/peer_core", "FewCores.T", "peer", {"name": "PROCESSORS", "value": 1}),
            discovered("/build/tests/x_core", "NewLabel.T", "soak"),
            {"name": "fuzz_x", "command": ["/build/fuzz/x"], "properties": [{"name": "LABELS", "value": ["fuzz"]}]},
        ]
        cores = {name: props["PROCESSORS"] for name, _, props in test_groups.groups_of(self.listing)}
        self.assertEqual(cores, {
            "unit_core:KeyTest": "1", "include_check": "1", "fuzz_x": "2",
            "peer_core:Modes/NodeTest": "2", "e2e_e2e:SwapTest": "4",
            # A label the table does not know costs as a peer test; a test's own figure holds, larger
            # or smaller (one that mostly waits on slow links).
            "x_core:NewLabel": "2", "peer_core:OwnCores": "5", "peer_core:FewCores": "1",
        })

    def test_one_per_run_keeps_each_test_as_it_is_with_its_share(self):
        entries = test_groups.groups_of(self.listing, one_per_run=True)
        by_name = {name: (command, props) for name, command, props in entries}
        self.assertCountEqual(by_name, ["KeyTest.A", "KeyTest.B", "Modes/NodeTest.A/Prompt", "Modes/NodeTest.A/Slow",
                                        "SwapTest.Whole", "include_check"])
        command, props = by_name["SwapTest.Whole"]
        self.assertEqual(command, self.listing[4]["command"])
        self.assertEqual(props["PROCESSORS"], "4")
        self.assertIn("SKIP_REGULAR_EXPRESSION", props)

    @unittest.skipUnless(shutil.which("ctest"), "ctest is not installed")
    def test_ctest_reads_the_folder_back_with_names_commands_and_labels_intact(self):
        self.listing.append(discovered("/build/tests/unit_core", "Odd/Name.T/x]=]y#z", "unit"))
        with tempfile.TemporaryDirectory() as build, tempfile.TemporaryDirectory() as groups:
            # ctest lists no command for a program that is not there.
            for test in self.listing:
                if test["command"][:1] and test["command"][0].startswith("/build/"):
                    program = os.path.join(build, os.path.basename(test["command"][0]))
                    open(program, "w").close()
                    os.chmod(program, 0o755)
                    test["command"][0] = program
            entries = test_groups.groups_of(self.listing)
            with open(os.path.join(build, "CTestTestfile.cmake"), "w") as out:
                for test in self.listing:
                    if test["command"]:
                        test_groups.write_test(out, test["name"], test["command"],
                                               test_groups.properties_of(test))
            subprocess.run([sys.executable, os.path.join(CHECKOUT, "scripts", "test-groups.py"), build, groups],
                           check=True, capture_output=True)
            read = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=groups, check=True,
                                             capture_output=True, text=True).stdout)["tests"]
            self.assertEqual([(t["name"], t["command"]) for t in read],
                             [(name, command) for name, command, _ in entries])
            e2e = subprocess.run(["ctest", "-N", "-L", "^e2e$"], cwd=groups, check=True,
                                 capture_output=True, text=True).stdout
            self.assertIn("e2e_e2e:SwapTest", e2e)
            self.assertNotIn("KeyTest", e2e)
            cores = {t["name"]: {p["name"]: p["value"] for p in t["properties"]}.get("PROCESSORS") for t in read}
            self.assertEqual(cores["e2e_e2e:SwapTest"], 4)
            self.assertEqual(cores["peer_core:Modes/NodeTest"], 2)


if __name__ == "__main__":
    unittest.main()
