"""scripts/check-includes.py on a copy of the sources, clean and with one bad include planted.

The sources come from KALVREN_SOURCE_DIR (default: this checkout). Every case also runs on
a small made-up tree, so a fault in the check shows without depending on today's sources.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCES = os.environ.get("KALVREN_SOURCE_DIR") or CHECKOUT
SCRIPT = os.path.join(CHECKOUT, "scripts", "check-includes.py")

# The libraries, an order-book program and the application library in the screens' folder,
# with includes the check must let pass: the own folder, another library's public header (for
# the screens one of the core's plain-value areas), a private header whose name another library
# also has, a peer message's generated header in the core, and Qt's generated files, which
# resolve nowhere.
FIXTURE = {
    "src/core/public/common/Clock.h": "#pragma once\n#include <chrono>\n",
    "src/core/private/common/Clock.cpp": '#include "common/Clock.h"\n',
    "src/core/public/accounts/BitcoinAccount.h": '#pragma once\n#include "common/Clock.h"\n',
    "src/core/private/accounts/BitcoinAccount.cpp":
        '#include "accounts/BitcoinAccount.h"\n#include "database/DatabaseFiles.h"\n'
        '#include "client-data.pb.h"\n',
    "src/core/private/database/DatabaseFiles.h": '#pragma once\n#include "common/Clock.h"\n',
    "src/core/private/database/DatabaseFiles.cpp": '#include "DatabaseFiles.h"\n',
    "src/orderserver/ServerOptions.h": "#pragma once\n",
    "src/orderserver/main.cpp": '#include "ServerOptions.h"\n#include "common/Clock.h"\n',
    "src/core/public/common/Numbers.h": "#pragma once\n",
    "src/ui/public/screens/MainWindow.h":
        '#pragma once\n#include "common/Numbers.h"\n#include "ui_MainWindow.h"\n',
    "src/ui/private/screens/MainWindow.cpp":
        '#include "screens/MainWindow.h"\n#include "Cache.h"\n'
        '#include "moc_MainWindow.cpp"\n',
    "src/ui/private/screens/Cache.h": "#pragma once\n",
    "src/core/private/database/Cache.h": "#pragma once\n",
    "src/protocol/client-data.proto": 'syntax = "proto3";\n',
    "src/core/CMakeLists.txt":
        "file(GLOB KALVREN_PROTO_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/protocol/*.proto)\n"
        "kalvren_library(NAME kalvren_core)\n",
    "src/ui/program/public/program/Kalvren.h": '#pragma once\n#include "screens/MainWindow.h"\n',
    "src/ui/program/main.cpp": '#include "program/Kalvren.h"\n',
    "src/ui/program/CMakeLists.txt": "kalvren_library(NAME kalvren_app PUBLIC_LINKS kalvren_ui)\n",
}

UI_HEADER = "src/ui/public/screens/MainWindow.h"
APP_HEADER = "src/ui/program/public/program/Kalvren.h"

# A wallet header that passes a chain's client on to whoever includes it.
CHAINS_HEADER = ("src/wallet/public/wallet/Chains.h", '#pragma once\n#include "electrum/Server.h"\n')
# Wallet headers that pass the swap record, or a peer message's generated header, on.
RECORD_HEADER = ("src/wallet/public/wallet/Rows.h", '#pragma once\n#include "swaps/Swap.h"\n')
MESSAGE_HEADER = ("src/wallet/public/wallet/Answers.h", '#pragma once\n#include "client-data.pb.h"\n')

# name, file (a glob) the line goes to, the line, files planted first if missing (a path, or a
# path and its text), and the lines the check must print ({at} is where the planted line ends up).
PLANTED = [
    ("back edge between core areas", "src/core/private/common/Clock.cpp",
     '#include "accounts/BitcoinAccount.h"', [],
     [r"^include cycle: .*core/common -> core/accounts",
      r"^  core/common -> core/accounts: {at}$"]),
    ("back edge through a relative path", "src/core/private/common/Clock.cpp",
     '#include "../../public/accounts/BitcoinAccount.h"', [],
     [r"^  core/common -> core/accounts: {at}$"]),
    ("core includes ui", "src/core/private/common/Clock.cpp",
     '#include "screens/MainWindow.h"', [UI_HEADER],
     [r'^{at}: includes "screens/MainWindow\.h" from ui against the link direction$']),
    ("order server includes a private core header", "src/orderserver/**/main.cpp",
     '#include "database/DatabaseFiles.h"', [],
     [r'^{at}: includes "database/DatabaseFiles\.h", a private header of core$']),
    ("the screens include the application above them", "src/ui/private/**/MainWindow.cpp",
     '#include "program/Kalvren.h"', [APP_HEADER],
     [r'^{at}: includes "program/Kalvren\.h" from app against the link direction$']),
    ("a screen includes an account", "src/ui/private/**/MainWindow.cpp",
     '#include "accounts/BitcoinAccount.h"', [],
     [r'^{at}: reaches core/accounts, which the screens see only through the wallet: '
      r'"accounts/BitcoinAccount\.h"$']),
    ("the application includes the database", "src/ui/program/main.cpp",
     '#include "database/DatabaseFiles.h"', ["src/core/public/database/DatabaseFiles.h"],
     [r'^{at}: reaches core/database, which the screens see only through the wallet: '
      r'"database/DatabaseFiles\.h"$']),
    ("a screen includes the swap processor", "src/ui/public/**/MainWindow.h",
     '#include "swapprocessor/SwapProcessor.h"', ["src/swapprocessor/public/swapprocessor/SwapProcessor.h"],
     [r'^{at}: reaches swapprocessor/swapprocessor, which the screens see only through the wallet: '
      r'"swapprocessor/SwapProcessor\.h"$']),
    ("a screen includes the order book's client", "src/ui/private/**/MainWindow.cpp",
     '#include "orderservice/OrderServiceClient.h"', ["src/core/public/orderservice/OrderServiceClient.h"],
     [r'^{at}: reaches core/orderservice, which the screens see only through the wallet: '
      r'"orderservice/OrderServiceClient\.h"$']),
    ("a screen reaches a chain's client through a wallet header", "src/ui/private/**/MainWindow.cpp",
     '#include "wallet/Chains.h"', [CHAINS_HEADER, "src/core/public/electrum/Server.h"],
     [r'^{at}: reaches core/electrum, which the screens see only through the wallet: '
      r'"wallet/Chains\.h" -> "electrum/Server\.h"$']),
    ("a screen's header passes a chain's client on to the screens", "src/ui/public/**/MainWindow.h",
     '#include "wallet/Chains.h"', [CHAINS_HEADER, "src/core/public/electrum/Server.h"],
     [r'^src/ui/private/[a-z]+/MainWindow\.cpp:1: reaches core/electrum, which the screens see only '
      r'through the wallet: "[a-z]+/MainWindow\.h" -> "wallet/Chains\.h" -> "electrum/Server\.h"$',
      r'^{at}: reaches core/electrum, which the screens see only through the wallet: '
      r'"wallet/Chains\.h" -> "electrum/Server\.h"$']),
    ("a screen reaches the swap record through a wallet header", "src/ui/private/**/MainWindow.cpp",
     '#include "wallet/Rows.h"', [RECORD_HEADER, "src/core/public/swaps/Swap.h"],
     [r'^{at}: reaches core/swaps, which the screens see only through the wallet: '
      r'"wallet/Rows\.h" -> "swaps/Swap\.h"$',
      r'^src/wallet/public/wallet/Rows\.h:2: reaches core/swaps, which the screens see only through '
      r'the wallet, from a header the screens may include: "swaps/Swap\.h"$']),
    ("a screen reaches a peer message's generated header", "src/ui/private/**/MainWindow.cpp",
     '#include "wallet/Answers.h"', [MESSAGE_HEADER],
     [r'^{at}: reaches core/protocol, which the screens see only through the wallet: '
      r'"wallet/Answers\.h" -> "client-data\.pb\.h"$']),
    ("a screen includes a peer message's generated header", "src/ui/public/**/MainWindow.h",
     '#include "client-data.pb.h"', [],
     [r'^{at}: reaches core/protocol, which the screens see only through the wallet: "client-data\.pb\.h"$']),
    # Every screen that shows a number would come to the account through the core's numbers.
    ("a value the screens see passes an account on", "src/core/public/common/Numbers.h",
     '#include "accounts/BitcoinAccount.h"', ["src/core/public/accounts/BitcoinAccount.h"],
     [r'^src/ui/\S+:\d+: reaches core/accounts, which the screens see only through the wallet: '
      r'(".*" -> )?"common/Numbers\.h" -> "accounts/BitcoinAccount\.h"$']),
    ("a screen includes the wallet itself", "src/ui/private/**/MainWindow.cpp",
     '#include "wallet/Wallet.h"', ["src/wallet/public/wallet/Wallet.h"],
     [r'^{at}: reaches wallet/wallet, which the screens see only through the wallet: '
      r'"wallet/Wallet\.h"$']),
    # The chain table is the core's: the screens ask the wallet for a chain's name and pages.
    ("a screen includes the chain table", "src/ui/private/**/MainWindow.cpp",
     '#include "currency/ChainTable.h"', ["src/core/public/currency/ChainTable.h"],
     [r'^{at}: reaches core/currency, which the screens see only through the wallet: '
      r'"currency/ChainTable\.h"$']),
    ("the application's CMake link skips the screens", "src/ui/program/CMakeLists.txt",
     "target_link_libraries(kalvren_app PRIVATE kalvren_wallet)", [],
     [r"^src/ui/program/CMakeLists\.txt links (ui, )?wallet, but LINKS here says ui$"]),
    ("C++ outside the known libraries", "src/mystery/x.cpp", "int mystery = 0;", [],
     [r"^src/mystery is not a known library"]),
    # A ui header "common/Badge.h" beside the core's "common/" would shadow or be shadowed.
    ("an include prefix in two libraries", "src/ui/public/common/Badge.h", "#pragma once", [],
     [r'^"common/" names a folder in more than one library: core, ui$']),
    ("an area named as another library", "src/core/private/ui/Theme.cpp", "int theme = 0;", [],
     [r'^"ui/" names a folder in more than one library: core, ui$']),
    ("a CMake link the check does not know", "src/orderserver/CMakeLists.txt",
     "target_link_libraries(kalvren_orderserver PRIVATE kalvren_ui)", [],
     [r"^src/orderserver/CMakeLists\.txt links (core, )?ui, but LINKS here says core$"]),
]


def copy_sources(root):
    shutil.copytree(os.path.join(SOURCES, "src"), os.path.join(root, "src"))


def write(root, path, text):
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    with open(os.path.join(root, path), "w") as file:
        file.write(text)


def write_fixture(root):
    for path, text in FIXTURE.items():
        write(root, path, text)


TREES = [("copy of src/", copy_sources), ("made-up tree", write_fixture)]


def run_check(root):
    result = subprocess.run([sys.executable, SCRIPT, "--root", root],
                            capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


def plant(root, pattern, line, needs):
    """Appends `line` to the file `pattern` names; returns the "FILE:LINE" it lands on."""
    for need in needs:
        path, text = need if isinstance(need, tuple) else (need, "#pragma once\n")
        if not os.path.exists(os.path.join(root, path)):
            write(root, path, text)
    matches = sorted(glob.glob(os.path.join(root, pattern), recursive=True))
    path = os.path.relpath(matches[0], root).replace(os.sep, "/") if matches else pattern
    text = ""
    if matches:
        with open(matches[0]) as file:
            text = file.read()
    if text and not text.endswith("\n"):
        text += "\n"
    write(root, path, text + line + "\n")
    number = text.count("\n") + 1
    return f"{path}:{number}"


class IncludeCheckTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        for tree, make in TREES:
            with self.subTest(tree=tree), tempfile.TemporaryDirectory() as root:
                make(root)
                code, output = run_check(root)
                self.assertEqual(code, 0, output)
                self.assertRegex(output, r"^include check: \d+ files, \d+ areas, no cycle, "
                                         r"no include against the link direction, "
                                         r"no folder name in two libraries, "
                                         r"no screen past the wallet\n"
                                         r"(  still past the wallet: .*\n)*$")

    def test_planted_include_fails(self):
        for tree, make in TREES:
            for name, pattern, line, needs, expected in PLANTED:
                with self.subTest(tree=tree, case=name), tempfile.TemporaryDirectory() as root:
                    make(root)
                    at = plant(root, pattern, line, needs)
                    code, output = run_check(root)
                    self.assertEqual(code, 1, output)
                    for wanted in expected:
                        self.assertRegex(output, re.compile(wanted.format(at=re.escape(at)),
                                                            re.MULTILINE))


if __name__ == "__main__":
    unittest.main()
