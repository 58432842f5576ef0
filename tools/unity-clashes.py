#!/usr/bin/env python3
"""Lists names that may clash in a unity build (CMakeLists.txt, MOVANTA_UNITY_BUILD).

The files of a folder share translation units there, so a helper of one file
(anonymous namespace or static) meets the helpers of the other files of its
folder. A second definition with the same signature stops the build; one
with another signature is worse: an unqualified call may silently pick the
other file's overload. This lists every name defined at file scope (column 0:
functions, types, aliases, constants) in more than one source file of a
folder, and for the test folders also the names a test file shares with the
shared test headers (tests/<folder>/*.h, tests/support/*.h).

    python3 tools/unity-clashes.py          # every folder; exit code 1 on a finding

A build with -DMOVANTA_UNITY_BUILD=ON -DMOVANTA_UNITY_BATCH=0 (one batch per
folder) shows the clashes the compiler finds; this finds the silent ones too.
A few findings are harmless (the same alias twice); rename the others.
"""
import collections
import glob
import os
import re
import sys

FUNC = re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+|extern\s+)*'
                  r'[\w:<>,\*&\s]+?[\s\*&]([A-Za-z_]\w*)\s*\((?:[^;]*$|.*\)\s*(?:const\s*)?(?:noexcept\s*)?\{)')
TYPE = re.compile(r'^(?:template\s*<.*>\s*)?(?:struct|class|enum(?:\s+class)?|union)\s+([A-Za-z_]\w*)\s*(?:final\s*)?[:{]')
ALIAS = re.compile(r'^using\s+([A-Za-z_]\w*)\s*=')
CONST = re.compile(r'^(?:static\s+|inline\s+)?(?:constexpr|const)\s+[\w:<>,\s\*&]+?\b([A-Za-z_]\w*)\s*'
                   r'(?:\[[^\]]*\])?\s*(?:=|\{)')
NOT_NAMES = {'if', 'for', 'while', 'switch', 'return', 'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST',
             'INSTANTIATE_TEST_SUITE_P', 'main', 'operator', 'sizeof', 'namespace'}
# Harmless repeats: the same alias of the same type.
HARMLESS = {'Clock'}


def defined_names(path):
    names = set()
    with open(path, errors='replace') as f:
        for line in f:
            if not line or line[0] in ' \t#/}':
                continue
            for rx in (TYPE, ALIAS, CONST, FUNC):
                m = rx.match(line)
                if m:
                    name = m.group(1)
                    if name not in NOT_NAMES and name not in HARMLESS and '::' + name not in line:
                        names.add(name)
                    break
    return names


def folders(root):
    for cml in sorted(glob.glob(os.path.join(root, '**', 'CMakeLists.txt'), recursive=True)):
        d = os.path.dirname(cml)
        if not os.path.relpath(d, root).startswith('build') and glob.glob(os.path.join(d, '*.cpp')):
            yield d
    for d in sorted(glob.glob(os.path.join(root, 'tests', '*'))):
        if os.path.isdir(d) and os.path.basename(d) != 'support':
            yield d


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = 0
    for d in folders(root):
        where = collections.defaultdict(set)
        for src in sorted(glob.glob(os.path.join(d, '*.cpp'))):
            for name in defined_names(src):
                where[name].add(os.path.relpath(src, root))
        is_tests = os.path.relpath(d, root).startswith('tests' + os.sep)
        headers = []
        if is_tests:
            headers = sorted(glob.glob(os.path.join(d, '*.h')) + glob.glob(os.path.join(root, 'tests', 'support', '*.h')))
        for h in headers:
            for name in defined_names(h):
                if name in where:
                    where[name].add(os.path.relpath(h, root))
        for name, files in sorted(where.items()):
            if len(files) > 1:
                print(f'{os.path.relpath(d, root)}: {name}: {" ".join(sorted(files))}')
                found += 1
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
