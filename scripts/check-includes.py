#!/usr/bin/env python3
"""Fails when an include breaks the layering of the libraries under src/.

Each library src/<lib>/ keeps headers in public/<area>/ and sources in private/<area>/.
1. An include into another library must reach one this library links (LINKS below), and
   only its public/ headers: anything else builds by accident of the include paths.
2. The areas' include graph has no cycle, so an area can be understood, tested and moved
   without dragging its dependants along.
3. No folder name (an area, hence an include prefix, or a library's own folder) is used by two
   libraries, so a header of one can never shadow the other's, nor two rooms share a name. A
   program's folder beside a library's areas (src/orderserver/program/) is no include prefix.
4. Each library's CMakeLists.txt links the very libraries LINKS lists for it.
5. The screens (SCREENS) see only what the wallet offers: every file of theirs reaches, through
   any chain of includes, only their own headers, the wallet's public headers and the core's
   headers listed in SCREENS_SEE_OF_THE_CORE (plain values, and what the program needs to
   start). Nothing of the chains' clients, the keys, the database, the accounts, the order
   book's client, the swap processor, the swap record or the peer messages comes along; a
   finding names the whole chain. Each wallet header the screens may include is held to the
   same rule, whether a screen includes it yet or not.
Quoted includes resolve as the compiler would (own folder, own library, then the other
libraries, to catch the wrong ones). The peer messages' headers that protoc generates
("swap-data.pb.h") resolve to their .proto files, which the CMakeLists.txt of the library that
generates them names, and count as that library's public headers in an area named after the
folder of the .proto files; each includes the headers of the files it imports. Other includes
that resolve nowhere (Qt's generated files, system headers) are ignored.
"""

import argparse
import collections
import os
import re
import sys

# The CMake link graph: each library (folder src/<name>/, target kalvren_<name>) and the
# libraries it links directly; what those link comes along.
LINKS = {
    "core": [],
    "orderserver": ["core"],
    "swapprocessor": ["core"],
    "wallet": ["swapprocessor"],
    "ui": ["wallet"],
    "app": ["ui"],
}

# Libraries whose folder under src/ is not their name: the desktop program's application object
# sits over the screens, in a folder of the screens' folder.
FOLDERS = {"app": "ui/program"}

# The libraries of the screens, the library whose public headers are all they see besides their
# own, and the headers of the core they may reach (each includes only others of this list).
SCREENS = {"ui", "app"}
SCREENS_SEE = {"wallet"}
SCREENS_SEE_OF_THE_CORE = {f"src/core/public/{header}" for header in (
    # Numbers, amounts and their texts.
    "common/Numbers.h", "common/Decimal.h", "common/JsonReaderFwd.h",
    "currency/CurrencyUnit.h", "currency/ChainKinds.h", "currency/AmountText.h",
    "currency/AmountDigits.h", "currency/BaseUnits.h", "currency/CurrencyIdentifiers.h",
    "currency/CurrencyCatalogue.h", "currency/CurrencyPair.h", "currency/FeeInfo.h",
    "currency/Balance.h", "history/AddressHistoryEntry.h",
    # Orders as values, and the step log of a swap (the wallet gives the screens a swap as a
    # row of its own, never the swap record).
    "orderservice/Order.h", "orderservice/Asset.h", "orderservice/Ledger.h",
    "orderservice/NetworkIdentity.h", "orderservice/Participant.h", "swaps/SwapStatus.h",
    "swaps/SwapLog.h",
    # The kinds of notification, the log, and the pool the screens' background
    # (wallet/Background.h) runs their slow work on.
    "api/IService.h", "common/Log.h", "common/ThreadPool.h", "common/Abandonment.h",
    # What the program reads before the wallet opens: its settings, folders, resources, and the
    # stop signals.
    "config/Config.h", "config/KalvrenConfigurator.h", "api/IConfigurator.h",
    "common/SysPaths.h", "common/Resources.h", "process/ProcessStores.h", "process/StopSignals.h")}

# Of the wallet's public headers, those the screens do not see: the wallet itself, which only the
# application makes, and the wallet's own modules beneath what it hands the screens (the desk and
# the accept handshake they see as their interfaces).
SCREENS_DO_NOT_SEE = {f"src/wallet/public/wallet/{header}" for header in (
    "Wallet.h", "TradingDesk.h", "AcceptHandshake.h", "ConnectionNotices.h", "OwnTransactionRefresh.h")}

# The includes past the wallet that are still there: (the including files' folder or file, the
# header, what still needs it). The check follows no further from them and names them on
# success; each goes once the wallet offers its own handle or call for it.
STILL_REACHED = [
    ("src/ui/program/", "src/wallet/public/wallet/Wallet.h", "the application makes the wallet"),
]


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
IMPORT = re.compile(r'^\s*import\s+(?:public\s+|weak\s+)?"([^"]+)\.proto"\s*;')
# A library's CMakeLists.txt globbing the .proto files it generates headers from.
PROTO_GLOB = re.compile(r"\bfile\s*\(\s*GLOB\b[^)]*\$\{PROJECT_SOURCE_DIR\}/([\w./-]+)/\*\.proto\b")
TARGET = re.compile(r"\bkalvren_(\w+)\b")


def linked(lib):
    """The libraries `lib` links, directly or through another one."""
    seen, todo = set(), list(LINKS[lib])
    while todo:
        other = todo.pop()
        if other not in seen:
            seen.add(other)
            todo += LINKS[other]
    return seen


def lib_folder(lib):
    """The library's folder under src/."""
    return FOLDERS.get(lib, lib)


def owner(parts):
    """(library, path below its folder) of a path's parts after "src", the deepest library first."""
    for lib in sorted(LINKS, key=lambda name: -lib_folder(name).count("/")):
        prefix = lib_folder(lib).split("/")
        if parts[:len(prefix)] == prefix and len(parts) > len(prefix):
            return lib, parts[len(prefix):]
    return None


def place(rel):
    """(library, area, is public) of a root-relative path, or None outside the libraries."""
    parts = rel.split("/")
    found = owner(parts[1:]) if len(parts) >= 3 and parts[0] == "src" else None
    if not found:
        return None
    lib, below = found
    if below[0] in ("public", "private") and len(below) > 2:
        return lib, f"{lib}/{below[1]}", below[0] == "public"
    return lib, f"{lib}/{below[0] if len(below) > 1 else '.'}", below[0] == "public"


def include_area(rel):
    """Whether the file lies in an include prefix: an area under public/ or private/."""
    lib, below = owner(rel.split("/")[1:])
    return below[0] in ("public", "private") and len(below) > 2


def sources(root, findings):
    """Every .h/.cpp of the known libraries; a folder of C++ that is no library is a finding."""
    found = []
    for top in sorted(os.listdir(os.path.join(root, "src"))):
        files = []
        for folder, dirs, names in os.walk(os.path.join(root, "src", top)):
            dirs.sort()
            files += [os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                      for name in sorted(names) if name.endswith((".h", ".cpp"))]
        if top in {lib_folder(lib).split("/")[0] for lib in LINKS}:
            found += files
        elif files:
            findings.append(f"src/{top} is not a known library (it holds {files[0]})")
    return found


def cmake_files(root):
    """(library, its CMakeLists.txt without comments) of each library that has one."""
    for lib in LINKS:
        path = os.path.join(root, "src", lib_folder(lib), "CMakeLists.txt")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as text:
                yield lib, "".join(line.split("#", 1)[0] + "\n" for line in text)


def generated_headers(root):
    """Each generated peer-message header by its include name ("swap-data.pb.h"): the path that
    stands for it, as a public header of the library whose CMakeLists.txt generates it, in an
    area named after the folder of the .proto files, and the root-relative .proto file."""
    found = {}
    for lib, code in cmake_files(root):
        for folder in PROTO_GLOB.findall(code):
            if not os.path.isdir(os.path.join(root, folder)):
                continue
            for name in sorted(os.listdir(os.path.join(root, folder))):
                if name.endswith(".proto"):
                    stem = name[:-len(".proto")]
                    found[f"{stem}.pb.h"] = (f"src/{lib_folder(lib)}/public/{os.path.basename(folder)}/{stem}.pb.h",
                                             f"{folder}/{name}")
    return found


def imports(root, proto, generated):
    """(line number, header name, its path) of the generated header of each file `proto` imports:
    the headers its own generated header includes."""
    found = []
    with open(os.path.join(root, proto), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = IMPORT.match(line)
            header = match and os.path.basename(match.group(1)) + ".pb.h"
            if header in generated:
                found.append((number, header, generated[header][0]))
    return found


def resolve(root, rel, lib, included):
    """The root-relative file a quoted include names, or None."""
    libs = [lib] + [other for other in LINKS if other != lib]
    folders = [os.path.dirname(rel)]
    folders += [f"src/{lib_folder(other)}/{side}" for other in libs for side in ("public", "private")]
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, included)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def components(graph):
    """Tarjan's strongly connected components of more than one node, each sorted."""
    index, low, stack, found = {}, {}, [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            members = stack[stack.index(node):]
            del stack[stack.index(node):]
            if len(members) > 1:
                found.append(sorted(members))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def shortest_cycle(graph, component):
    """The shortest cycle through the component's first area, start repeated at the end."""
    start, came_from = component[0], {}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        for nxt in sorted(graph[node]):
            if nxt == start:
                path = [node]
                while path[-1] != start:
                    path.append(came_from[path[-1]])
                return path[::-1] + [start]
            if nxt in component and nxt not in came_from:
                came_from[nxt] = node
                queue.append(nxt)
    raise AssertionError(f"no cycle through {start}")


def shared_names(root, files):
    """Folder names that more than one library uses, each with those libraries."""
    owners = collections.defaultdict(set)
    for lib in LINKS:
        if os.path.isdir(os.path.join(root, "src", lib_folder(lib))):
            owners[os.path.basename(lib_folder(lib))].add(lib)
    for rel in files:
        lib, area, _ = place(rel)
        name = area.split("/", 1)[1]
        if name != "." and include_area(rel):
            owners[name].add(lib)
    return [f'"{name}/" names a folder in more than one library: ' + ", ".join(sorted(libs))
            for name, libs in sorted(owners.items()) if len(libs) > 1]


def link_mismatches(root):
    """Libraries whose CMakeLists.txt links other libraries of ours than LINKS lists."""
    findings = []
    for lib, code in cmake_files(root):
        links = {name for name in TARGET.findall(code) if name in LINKS and name != lib}
        if links != set(LINKS[lib]):
            findings.append(f"src/{lib_folder(lib)}/CMakeLists.txt links " + (", ".join(sorted(links)) or "none")
                            + ", but LINKS here says " + (", ".join(sorted(LINKS[lib])) or "none"))
    return findings


def quoted_includes(root, rel, lib, generated):
    """(line number, include text, root-relative file) of each quoted include that resolves, a
    generated peer-message header to the path that stands for it."""
    found = []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            target = match and (resolve(root, rel, lib, match.group(1))
                                or generated.get(match.group(1), (None,))[0])
            if target and place(target):
                found.append((number, match.group(1), target))
    return found


def screen_sees(rel):
    """Whether a screen may reach the file: its own, the wallet's public, a listed core one."""
    lib, _, public = place(rel)
    return (lib in SCREENS or (lib in SCREENS_SEE and public and rel not in SCREENS_DO_NOT_SEE)
            or rel in SCREENS_SEE_OF_THE_CORE)


def still_reached_by(node, target):
    """The STILL_REACHED entry that lets `node` include `target`, or None."""
    return next((entry for entry in STILL_REACHED
                 if target == entry[1] and (node == entry[0] or node.startswith(entry[0].rstrip("/") + "/"))),
                None)


def past_the_wallet(rel, includes, still_reached):
    """The headers past the wallet that the screen file `rel` reaches, each as ("FILE:LINE" of the
    first include, the header's area, the shortest chain of include texts to it); the search
    stops at such a header, and at an include STILL_REACHED lets pass, whose entry it adds to
    `still_reached`."""
    chains, came_from, queue = [], {rel: None}, collections.deque([rel])
    while queue:
        node = queue.popleft()
        for number, what, target in includes(node):
            if target in came_from:
                continue
            came_from[target] = (node, number, what)
            if screen_sees(target):
                queue.append(target)
            elif still_reached_by(node, target):
                still_reached.add(still_reached_by(node, target))
            else:
                steps, at = [], target
                while came_from[at]:
                    at, number_at, what_at = came_from[at]
                    steps.append((at, number_at, what_at))
                steps.reverse()
                chains.append((f"{steps[0][0]}:{steps[0][1]}", place(target)[1],
                               " -> ".join(f'"{what_at}"' for _, _, what_at in steps)))
    return chains


def check(root):
    findings = []
    files = sources(root, findings)
    findings += shared_names(root, files) + link_mismatches(root)
    graph, examples, includes = collections.defaultdict(set), {}, {}
    generated = generated_headers(root)
    for header, proto in generated.values():
        includes[header] = imports(root, proto, generated)
    for rel in files:
        lib, area, _ = place(rel)
        graph.setdefault(area, set())
        includes[rel] = quoted_includes(root, rel, lib, generated)
        for number, what, target in includes[rel]:
            lib2, area2, public = place(target)
            where = f"{rel}:{number}"
            if lib2 != lib and lib2 not in linked(lib):
                findings.append(f'{where}: includes "{what}" from {lib2} '
                                "against the link direction")
            elif lib2 != lib and not public:
                findings.append(f'{where}: includes "{what}", a private header of {lib2}')
            if area2 != area:
                graph[area].add(area2)
                examples.setdefault((area, area2), where)
    still_reached = set()
    for rel in files:
        if place(rel)[0] in SCREENS:
            for where, area, chain in past_the_wallet(rel, lambda node: includes.get(node, []), still_reached):
                findings.append(f"{where}: reaches {area}, which the screens see only through "
                                f"the wallet: {chain}")
        elif screen_sees(rel) and place(rel)[0] in SCREENS_SEE:
            for where, area, chain in past_the_wallet(rel, lambda node: includes.get(node, []), still_reached):
                findings.append(f"{where}: reaches {area}, which the screens see only through "
                                f"the wallet, from a header the screens may include: {chain}")
    areas = len(graph)
    for component in components(graph):
        cycle = shortest_cycle(graph, component)
        findings.append("include cycle: " + " -> ".join(cycle))
        findings += [f"  {a} -> {b}: {examples[a, b]}" for a, b in zip(cycle, cycle[1:])]
        others = [area for area in component if area not in cycle]
        if others:
            findings.append("  more areas on cycles with these: " + ", ".join(others))
    return findings, len(files), areas, sorted(still_reached)


def main():
    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=repository, help="the repository to check")
    args = parser.parse_args()
    findings, files, areas, still_reached = check(args.root)
    print("\n".join(findings) if findings else f"include check: {files} files, {areas} areas, "
          "no cycle, no include against the link direction, no folder name in two libraries, "
          "no screen past the wallet")
    if not findings:
        print("".join(f"  still past the wallet: {where} -> {header} ({why})\n"
                      for where, header, why in still_reached), end="")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
