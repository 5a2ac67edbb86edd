#!/usr/bin/env python3
"""Runs small pairs of files (tests/data/unity) through unity-groups.py: files whose names could
clash, or be picked instead of one another, must get different groups; files that cannot meet
must share one, so that the grouping keeps its worth. Names every row that fails."""

import contextlib
import importlib.util
import io
import os
import sys
import tempfile

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
DATA = os.path.join(TOP, 'tests', 'data', 'unity')

APART, SHARE = 'apart', 'share'
GRID = 'grid_user.cpp'  # uses grid::rows() from grid.h
ROWS = [
    # (row, files, what the files may do)
    ('a helper in an unnamed namespace hides a fixture constant', ['hidden_fixture/a.cpp', 'hidden_fixture/b.cpp'], APART),
    ('an overload defined beside a header declaration is picked', ['overload/a.cpp', 'overload/b.cpp'], APART),
    ('definitions that match their header declarations', ['overload_match/a.cpp', 'overload_match/b.cpp'], SHARE),
    ('using namespace at file scope', ['directive/a.cpp', 'directive/b.cpp'], APART),
    ('using namespace in an unnamed namespace', ['directive_anon/a.cpp', 'directive_anon/b.cpp'], APART),
    ('using namespace in a function body', ['directive_local/a.cpp', 'directive_local/b.cpp'], SHARE),
    ('the same using namespace at the top of both', ['directive_both/a.cpp', 'directive_both/b.cpp'], SHARE),
    ('a using-declaration brings an overload', ['using_decl/a.cpp', 'using_decl/b.cpp'], APART),
    ('namespace aliases of one name for two namespaces', ['ns_alias/a.cpp', 'ns_alias/b.cpp'], APART),
    ('the same namespace alias in both', ['ns_alias_same/a.cpp', 'ns_alias_same/b.cpp'], SHARE),
    ('a header macro rewrites a helper of the same name', ['header_macro/a.cpp', 'header_macro/b.cpp'], APART),
    ('two headers with the same include guard', ['same_guard/a.cpp', 'same_guard/b.cpp'], APART),
    ('one header included by two paths', ['include_paths/a.cpp', 'include_paths/b.cpp'], SHARE),
    ('a template specialised for a call of another file', ['specialise/a.cpp', 'specialise/b.cpp'], APART),
    ('a partial specialisation of a header class template', ['specialise_class/a.cpp', 'specialise_class/b.cpp'], APART),
    ('the same explicit instantiation twice', ['instantiate/a.cpp', 'instantiate/b.cpp'], APART),
    ('an operator no header declares', ['operator_new/a.cpp', 'operator_new/b.cpp'], APART),
    ('an operator defined for its header declaration', ['operator_declared/a.cpp', 'operator_declared/b.cpp'], SHARE),
    ('the same macro call at namespace scope', ['macro_call/a.cpp', 'macro_call/b.cpp'], APART),
    ('macro calls with other arguments', ['macro_call_other/a.cpp', 'macro_call_other/b.cpp'], SHARE),
    ('a name after prefixed character literals', ['char_prefix/a.cpp', GRID], APART),
    ('a name after a prefixed raw string', ['raw_prefix/a.cpp', GRID], APART),
    ('a name after braces and quotes in comments and literals', ['comment_braces/a.cpp', GRID], APART),
    ('the first name of int a, b;', ['two_names/a.cpp', GRID], APART),
    ('a function pointer variable', ['fn_pointer/a.cpp', GRID], APART),
    ('the values of an enum with a long underlying type', ['enum_head/a.cpp', GRID], APART),
    ('a template declared with a default argument twice', ['forward_default/a.cpp', 'forward_default/b.cpp'], APART),
    ('static helpers of one name', ['static_helpers/a.cpp', 'static_helpers/b.cpp'], APART),
    ('helpers, lambdas, constants, enums and static members of other names',
     ['distinct_helpers/a.cpp', 'distinct_helpers/b.cpp', GRID], SHARE),
    ('a lambda variable and a function of one name', ['lambda/a.cpp', 'lambda/b.cpp'], APART),
    ('extern "C" functions of one name', ['extern_c/a.cpp', 'extern_c/b.cpp'], APART),
    ('an unscoped enum value and a constant in an inline namespace', ['unscoped_enum/a.cpp', 'unscoped_enum/b.cpp'], APART),
    ('a file that defines a macro', ['file_macro/a.cpp', 'file_macro/b.cpp'], APART),
]


# unity-groups.py is loaded once and its main() run per row as the build runs it (its arguments,
# its printed lines): a second interpreter per row cost more than the rows themselves.
_spec = importlib.util.spec_from_file_location('unity_groups', os.path.join(TOP, 'scripts', 'unity-groups.py'))
UNITY_GROUPS = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(UNITY_GROUPS)


def groups(files):
    with tempfile.NamedTemporaryFile('w', suffix='.txt', delete=False) as f:
        f.write(''.join(os.path.join(DATA, name) + '\n' for name in files))
    out = io.StringIO()
    argv = sys.argv
    try:
        sys.argv = ['unity-groups.py', 'g', '12', f.name]
        with contextlib.redirect_stdout(out):
            status = UNITY_GROUPS.main()
    finally:
        sys.argv = argv
        os.unlink(f.name)
    if status != 0:
        raise RuntimeError('unity-groups.py exited with %d' % status)
    got = dict(reversed(line.split('\t')) for line in out.getvalue().splitlines())
    return [got[os.path.join(DATA, name)] for name in files]


def main():
    failed = 0
    for row, files, expect in ROWS:
        got = groups(files)
        ok = len(set(got)) == len(got) if expect == APART else len(set(got)) == 1
        if not ok:
            failed += 1
            print('FAIL: %s: %s should be %s, got groups %s' % (row, ', '.join(files), expect, ', '.join(got)))
    print('%d of %d rows passed' % (len(ROWS) - failed, len(ROWS)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
