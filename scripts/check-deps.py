#!/usr/bin/env python3
"""Checks that every module's declared CMake dependencies are the modules its code includes.

A module is a folder with a CMakeLists.txt that declares one library (vesko_module or
add_library). Its code is the folder's own .h and .cpp files, tests left out; a test's
dependencies are its own business. For each module this prints the modules its code
includes without declaring them, and the modules it declares without including them.
Only the project's own libraries (vesko_*) are compared; system libraries are not.

  scripts/check-deps.py [ROOT]        exit 1 when any module is reported
  scripts/check-deps.py --dot [ROOT]  print the declared module graph in Graphviz form
"""
import os
import re
import sys

SKIP_DIRS = {".git", "build", "fuzz", "bench", "packaging", "man", "scripts", "cmake"}


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def calls(text, name):
    """Yields the argument lists of every call of the CMake command `name`."""
    for m in re.finditer(r"\b" + name + r"\s*\(", text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text[m.end():i - 1].split()


def keyword_values(args, keywords, wanted):
    out, current = [], None
    for a in args:
        if a in keywords:
            current = a
        elif current in wanted:
            out.append(a)
    return out


def read_modules(root):
    modules = {}  # folder -> (name, declared deps)
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        rel = os.path.relpath(folder, root)
        if "CMakeLists.txt" not in files or rel == ".":
            continue
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
            text = strip_comments(f.read())
        keywords = {"SOURCES", "DEPS", "PRIVATE_DEPS", "TESTS", "TEST_DEPS"}
        found = None
        for args in calls(text, "vesko_module"):
            found = (args[0], keyword_values(args[1:], keywords, {"DEPS", "PRIVATE_DEPS"}),
                     keyword_values(args[1:], keywords, {"SOURCES"}))
            break
        if found is None:
            for args in calls(text, "add_library"):
                name = args[0]
                deps = []
                for link in calls(text, "target_link_libraries"):
                    if link and link[0] == name:
                        deps += link[1:]
                found = (name, deps, [a for a in args[1:] if a.endswith(".cpp")])
                break
        if found is None:
            continue
        name, deps, sources = found
        modules[rel] = (name, {d for d in deps if d.startswith("vesko_")} - {name}, sources)
    # Only the tree's own modules count: compile-option targets and the prebuilt HTTP/3
    # stack are not folders of code.
    known = {name for name, _, _ in modules.values()}
    return {rel: (name, sorted(deps & known), sources) for rel, (name, deps, sources) in modules.items()}


def module_files(path, sources):
    """The module's own code: its sources and their headers, or every file of a header-only one."""
    entries = sorted(os.listdir(path))
    if not sources:
        return [e for e in entries if e.endswith((".h", ".cpp")) and not e.endswith("_test.cpp")]
    stems = {os.path.splitext(s)[0] for s in sources}
    return [e for e in entries if e in sources or (e.endswith(".h") and e[:-2] in stems)]


def included_modules(root, folder, sources, owner_of):
    got = set()
    path = os.path.join(root, folder)
    for entry in module_files(path, sources):
        with open(os.path.join(path, entry), encoding="utf-8") as f:
            for m in re.finditer(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M):
                owner = owner_of(os.path.dirname(m.group(1)))
                if owner:
                    got.add(owner)
    return got


def main(argv):
    dot = "--dot" in argv
    rest = [a for a in argv if a != "--dot"]
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    modules = read_modules(root)
    names = {folder: name for folder, (name, _, _) in modules.items()}

    # Includes name a module from src/ ("base/error.h"), test code from the root.
    def owner_of(folder):
        folder = os.path.normpath(folder)
        return names.get(os.path.join("src", folder)) or names.get(folder)

    if dot:
        print("digraph modules {")
        print("  rankdir=BT;")
        for folder, (name, deps, _) in sorted(modules.items(), key=lambda kv: kv[1][0]):
            print(f'  "{name}";')
            for d in deps:
                print(f'  "{name}" -> "{d}";')
        print("}")
        return 0

    failures = 0
    for folder, (name, deps, sources) in sorted(modules.items(), key=lambda kv: kv[1][0]):
        included = included_modules(root, folder, sources, owner_of) - {name}
        declared = set(deps)
        missing = sorted(included - declared)
        unused = sorted(declared - included)
        if missing:
            print(f"{name} ({folder}) includes but does not declare: {' '.join(missing)}")
        if unused:
            print(f"{name} ({folder}) declares but does not include: {' '.join(unused)}")
        failures += bool(missing or unused)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
