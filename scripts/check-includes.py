#!/usr/bin/env python3
"""Checks that every source file includes what it uses from the headers the precompiled headers
bring to every file of a target (the standard headers of FENMORA_STD_PCH, GoogleTest, Qt).

A build with the precompiled headers compiles a file that forgot one of those includes; a plain
build (gcc, no precompiled header) does not. Compiling every file a second time without them
would take longer than the whole test command may, so this reads the files instead: for each
compiled file (build/test/compile_commands.json) it follows the #include lines, through the
project's headers and the Qt, GoogleTest and standard headers, with the file's own include paths,
and checks that each Qt class, GoogleTest macro and standard facility the file names is declared by
a header it reaches that way. Conditional includes count as taken, so what it reports is missing
whatever the configuration. Prints each finding; exits 1 if there is one.

Usage: check-includes.py BUILD_FOLDER   (a configured build with compile_commands.json)
"""
import json
import os
import re
import shlex
import subprocess
import sys

PROJECT_DIRS = {'Fenmora', 'KQLib', 'rewrite', 'drivesim', 'platform', 'tests', 'fuzz', 'bench'}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

# Standard names and the headers that declare them (the public header or the implementation
# header of the standard library that holds the declaration).
STD_NAMES = [
    (r'std::(sort|stable_sort|find|find_if|find_if_not|any_of|all_of|none_of|count|count_if|'
     r'remove_if|transform|reverse|unique|lower_bound|upper_bound|binary_search|min_element|'
     r'max_element|minmax_element|for_each|clamp|copy_if|search|replace|rotate|partition)\b',
     ['algorithm', 'bits/stl_algo.h', 'bits/ranges_algo.h']),
    (r'std::(array)\b', ['array']),
    (r'std::(atomic|atomic_flag|memory_order\w*)\b', ['atomic', 'bits/atomic_base.h']),
    (r'std::(filesystem)\b', ['filesystem', 'bits/fs_fwd.h']),
    (r'std::(ifstream|ofstream|fstream)\b', ['fstream']),
    (r'std::(function)\b', ['functional', 'bits/std_function.h']),
    (r'std::(map|multimap)\b', ['map', 'bits/stl_map.h', 'bits/stl_multimap.h']),
    (r'std::(unique_ptr|make_unique)\b', ['memory', 'bits/unique_ptr.h']),
    (r'std::(shared_ptr|make_shared|weak_ptr)\b', ['memory', 'bits/shared_ptr.h']),
    (r'std::(mutex|lock_guard|unique_lock|scoped_lock|once_flag|call_once)\b',
     ['mutex', 'bits/std_mutex.h', 'bits/unique_lock.h']),
    (r'std::(optional|nullopt)\b', ['optional']),
    (r'std::(span|dynamic_extent)\b', ['span']),
    (r'std::(string_view)\b', ['string_view']),
    (r'std::(string|to_string|stoi|stoul|stoull)\b', ['string', 'bits/basic_string.h']),
    (r'std::(vector)\b', ['vector', 'bits/stl_vector.h']),
    # What the headers above bring with them in the precompiled header, which a file may use
    # without noticing: <functional> brings <unordered_map> and <tuple>, <mutex> the clocks,
    # <filesystem> the string streams.
    (r'std::(unordered_map|unordered_multimap)\b', ['unordered_map', 'bits/unordered_map.h']),
    (r'std::(tuple|make_tuple|tie|apply)\b', ['tuple']),
    (r'std::(chrono)\b', ['chrono', 'bits/chrono.h']),
    (r'std::(ostringstream|istringstream|stringstream)\b', ['sstream']),
    (r'\b(std::)?(memcpy|memset|memcmp|memmove|memchr|strlen|strnlen|strcmp|strncmp|strcpy|strncpy|'
     r'strchr|strrchr|strstr|strerror)\s*\(', ['cstring', 'string.h']),
    (r'\b(std::)?(printf|fprintf|snprintf|sprintf|fopen|fclose|fflush|fputs|fgets|puts)\s*\(',
     ['cstdio', 'stdio.h']),
]
GTEST_RE = re.compile(r'\b(TEST|TEST_F|TEST_P|TYPED_TEST|EXPECT_[A-Z_]+|ASSERT_[A-Z_]+)\s*\(')
QT_CLASS_RE = re.compile(r'\bQ[A-Z][a-z]\w*\b')
# A member or variable of a project header whose type is a pointer to a Qt class: a file that uses
# it needs the class whole (a conversion to its base, a call), which a forward declaration is not.
QT_POINTER_RE = re.compile(r'\b(Q[A-Z][a-z]\w*)\s*\*\s*(\w+)\s*(?:=[^;]*)?[;,)]')


# Where something other than code may start: a comment, a raw string, a string or a character.
SPECIAL_RE = re.compile(r'//|/\*|R"|["\']')
RAW_OPEN_RE = re.compile(r'R"([^(]*)\(')
STRING_BODY_RE = {q: re.compile(r'(?:[^%s\\]|\\[\s\S])*' % q) for q in '"\''}


def strip_comments_and_strings(text):
    """The text without its comments, and each string and character literal left empty ("")."""
    out = []
    i, n = 0, len(text)
    while i < n:
        m = SPECIAL_RE.search(text, i)
        if not m:
            out.append(text[i:])
            break
        j = m.start()
        out.append(text[i:j])
        i = j
        mark = m.group(0)
        if mark == '//':
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif mark == '/*':
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
        elif mark == 'R"':
            raw = RAW_OPEN_RE.match(text, i)
            if not raw:
                out.append('R')
                i += 1
                continue
            end = ')' + raw.group(1) + '"'
            j = text.find(end, raw.end())
            i = n if j < 0 else j + len(end)
            out.append('""')
        else:
            # The body runs to the first quote of its kind that no backslash escapes.
            j = STRING_BODY_RE[mark].match(text, i + 1).end()
            out.append(mark + mark)
            i = j + 1
    return ''.join(out)


def implicit_include_dirs(compiler):
    try:
        p = subprocess.run([compiler, '-E', '-x', 'c++', '-std=c++20', '-', '-v'], input='',
                           capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return []
    dirs, inside = [], False
    for line in p.stderr.splitlines():
        if line.startswith('#include <...> search starts here'):
            inside = True
        elif line.startswith('End of search list'):
            break
        elif inside:
            dirs.append(line.strip())
    return dirs


class Reader:
    """Reads each file once, however many compiled files reach it."""

    def __init__(self, top):
        self.top = top
        self.cache = {}
        self.pointers = {}
        self.files = {}  # path -> whether it is a file
        self.edges = {}  # (path, include paths) -> the files its #include lines name
        self.project = {}  # path -> whether it is one of the project's own

    def qt_pointers(self, path):
        """(class, name) of each Qt-class pointer a project header declares."""
        if path not in self.pointers:
            try:
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = strip_comments_and_strings(f.read())
                self.pointers[path] = set(QT_POINTER_RE.findall(text))
            except OSError:
                self.pointers[path] = set()
        return self.pointers[path]

    def includes(self, path):
        if path not in self.cache:
            try:
                with open(path, encoding='utf-8', errors='replace') as f:
                    self.cache[path] = INCLUDE_RE.findall(f.read())
            except OSError:
                self.cache[path] = []
        return self.cache[path]

    def isfile(self, path):
        known = self.files.get(path)
        if known is None:
            known = self.files[path] = os.path.isfile(path)
        return known

    def included(self, path, dirs):
        """The files that path's #include lines reach with these include paths."""
        key = (path, dirs)
        found = self.edges.get(key)
        if found is None:
            here = os.path.dirname(path)
            found = []
            for kind, name in self.includes(path):
                target = resolve(kind, name, here, dirs, self.isfile)
                if target:
                    found.append(target)
            self.edges[key] = found
        return found

    def is_project(self, path):
        known = self.project.get(path)
        if known is None:
            known = self.project[path] = os.path.relpath(path, self.top).split(os.sep)[0] in PROJECT_DIRS
        return known


def resolve(kind, name, here, dirs, isfile=os.path.isfile):
    if kind == '"':
        p = os.path.join(here, name)
        if isfile(p):
            return os.path.normpath(p)
    for d in dirs:
        p = os.path.join(d, name)
        if isfile(p):
            return os.path.normpath(p)
    return None


def closure(source, dirs, reader):
    seen = set()
    stack = [source]
    while stack:
        path = stack.pop()
        if path in seen:
            continue
        seen.add(path)
        for target in reader.included(path, dirs):
            if target not in seen:
                stack.append(target)
    return seen


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    top = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    with open(os.path.join(build, 'compile_commands.json')) as f:
        commands = json.load(f)
    implicit = None
    reader = Reader(top)
    # The header names the checks below look for among the files a compiled file reaches ("string",
    # "bits/stl_vector.h"): each reached file is matched against them once, not once per file that
    # reaches it.
    wanted = {h for _, headers in STD_NAMES for h in headers} | {'gtest/gtest.h'}
    tails = {}

    def wanted_tails(path):
        found = tails.get(path)
        if found is None:
            parts = path.split(os.sep)
            found = tails[path] = frozenset(t for t in ('/'.join(parts[-k:]) for k in range(1, 4))
                                            if t in wanted)
        return found

    include_dirs = {}  # id of a command -> its include paths
    qt_defs = {}  # Qt class -> the header that declares it, found through its forwarding header
    findings = []
    checked = 0
    # A unity group's file (a build with -DFENMORA_UNITY=ON) stands for the files it includes:
    # each is read on its own with the group's command.
    entries = []
    for entry in commands:
        source = os.path.normpath(os.path.join(entry['directory'], entry['file']))
        if os.path.basename(source).startswith('unity_') and source.endswith('_cxx.cxx'):
            with open(source) as f:
                for line in f:
                    m = re.match(r'#include "(.+)"', line)
                    if m:
                        entries.append((entry, os.path.normpath(m.group(1))))
        else:
            entries.append((entry, source))
    for entry, source in entries:
        rel = os.path.relpath(source, top)
        if rel.startswith('..') or rel.startswith('build'):
            continue  # generated files
        dirs = include_dirs.get(id(entry))
        if dirs is None:
            args = shlex.split(entry['command']) if 'command' in entry else entry['arguments']
            if implicit is None:
                compiler = next((a for a in args if not a.endswith('ccache')), 'c++')
                implicit = implicit_include_dirs(compiler)
            dirs = []
            i = 0
            while i < len(args):
                a = args[i]
                for flag in ('-I', '-isystem', '-iquote'):
                    if a == flag and i + 1 < len(args):
                        dirs.append(args[i + 1])
                        i += 1
                    elif a.startswith(flag) and len(a) > len(flag) and flag != '-isystem':
                        dirs.append(a[len(flag):])
                i += 1
            dirs = tuple(os.path.normpath(os.path.join(entry['directory'], d)) for d in dirs) + tuple(implicit)
            include_dirs[id(entry)] = dirs
        reached = closure(source, dirs, reader)
        reached_tails = set()
        for p in reached:
            reached_tails |= wanted_tails(p)
        with open(source, encoding='utf-8', errors='replace') as f:
            text = strip_comments_and_strings(f.read())
        checked += 1
        missing = set()
        for pattern, headers in STD_NAMES:
            m = re.search(pattern, text)
            if m and not any(h in reached_tails for h in headers):
                missing.add('<%s> (%s)' % (headers[0], m.group(0).rstrip('( ')))
        if GTEST_RE.search(text) and 'gtest/gtest.h' not in reached_tails:
            missing.add('<gtest/gtest.h>')
        def qt_decl(name):
            if name not in qt_defs:
                forward = resolve('<', name, '', dirs)
                decl = None
                if forward and os.path.basename(forward) == name:
                    inc = reader.includes(forward)
                    if inc:
                        decl = resolve(inc[0][0], inc[0][1], os.path.dirname(forward), dirs)
                qt_defs[name] = decl
            return qt_defs[name]

        for name in sorted(set(QT_CLASS_RE.findall(text))):
            decl = qt_decl(name)
            if decl and decl not in reached:
                missing.add('<%s>' % name)
        # Members reached through an object ("w.commandBar.ExecuteButton", "row->PortPanel").
        words = set(re.findall(r'(?:\.|->)\s*(\w+)\b', text))
        for header in reached:
            if header == source or not reader.is_project(header):
                continue
            for cls, member in reader.qt_pointers(header):
                if member in words:
                    decl = qt_decl(cls)
                    if decl and decl not in reached:
                        missing.add('<%s> (%s)' % (cls, member))
        for what in sorted(missing):
            findings.append('%s: uses %s without including it' % (rel, what))
    for line in findings:
        print(line)
    print('check-includes: %d files read, %d findings' % (checked, len(findings)))
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
