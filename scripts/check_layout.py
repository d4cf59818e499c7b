#!/usr/bin/env python3
"""Checks the folder layout: every quoted include of src/, lib/, app/ and
python/ is written from an include root (src/, lib/, app/ for the programs,
or the generated Version.h), and names a folder that the "May include:" line
at the top of the including folder's CMakeLists.txt allows. Prints each
include that breaks the rule; exit 1 if any does."""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
GENERATED = {'Version.h'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def allowed(folder):
    """The areas a folder's CMakeLists.txt says it may include, or None."""
    path = os.path.join(ROOT, folder, 'CMakeLists.txt')
    if not os.path.exists(path):
        return None
    with open(path) as f:
        first = f.readline()
    m = re.match(r'# May include: (.*)', first)
    if not m:
        raise SystemExit('%s: its first line must be "# May include: ..."' % path)
    return {a.strip() for a in m.group(1).split(',')}


def area_of(include, may_app):
    """The area an include names: src, lib, a lib area, app; None where it
    is not written from a root."""
    if include in GENERATED:
        return 'generated'
    if os.path.isfile(os.path.join(ROOT, 'src', include)):
        return 'src'
    if os.path.isfile(os.path.join(ROOT, 'lib', include)):
        return include.split('/')[0] if '/' in include else 'lib'
    if may_app and '/' not in include and os.path.isfile(os.path.join(ROOT, 'app', include)):
        return 'app'
    return None


def folders():
    yield 'src', allowed('src')
    yield 'app', allowed('app')
    yield 'python', {'src', 'lib', 'search', 'output', 'find', 'pcr', 'guides', 'indexing'}
    for name in sorted(os.listdir(os.path.join(ROOT, 'lib'))):
        if os.path.isdir(os.path.join(ROOT, 'lib', name)):
            yield 'lib/' + name, allowed('lib/' + name)


def main():
    faults = []
    lib_areas = {n for n in os.listdir(os.path.join(ROOT, 'lib')) if os.path.isdir(os.path.join(ROOT, 'lib', n))}
    for folder, areas in folders():
        if areas is None:
            faults.append('%s: no CMakeLists.txt saying what it may include' % folder)
            continue
        if 'lib' in areas:
            areas = areas | lib_areas
        own = folder.split('/')[-1]
        for dirpath, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.join(dirpath, name)
                with open(path) as f:
                    text = f.read()
                for include in INCLUDE.findall(text):
                    area = area_of(include, folder == 'app')
                    where = os.path.relpath(path, ROOT)
                    if area is None:
                        faults.append('%s: "%s" is not written from an include root' % (where, include))
                    elif area not in (own, 'generated') and area not in areas and not (area == 'lib' and 'lib' in areas):
                        faults.append('%s: includes "%s" (%s), which %s/CMakeLists.txt does not allow'
                                      % (where, include, area, folder))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
