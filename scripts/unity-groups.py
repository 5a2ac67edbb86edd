#!/usr/bin/env python3
"""Puts a target's source files into unity groups that compile as they do alone.

A unity build compiles several .cpp files as one translation unit: the standard, Qt and GoogleTest
templates each file uses are then instantiated and compiled once per group instead of once per
file, which makes the test command's builds about twice as fast. Files only share a group when
nothing one of them declares can change what a name means in another:

- each file's names at namespace scope are read (functions, variables, types, aliases, the values
  of unscoped enums), and those of the project headers it includes;
- a file's own names (in an unnamed namespace, static, const variables, or declared by none of its
  headers) keep it apart from a file that uses the same word, so a helper of one can neither clash
  with a helper of another nor be picked instead of what the other meant;
- a name defined for a header's declaration keeps it apart from a file that defines it too, or that
  sees that name through other headers or not at all;
- a name the two files' headers declare in different headers, or that one file uses and only the
  other's headers declare (it would compile only beside that file), keeps them apart;
- a file that defines or undefines a macro, or sets a pragma, gets a group of its own.

The names are read without a compiler (comments, strings and preprocessor lines stripped, braces of
namespaces looked through, function bodies and classes skipped); what is read too widely only makes
a group smaller. A file added later is grouped by the same reading, so no list needs to be kept.

Usage: unity-groups.py PREFIX MAX_FILES LIST_FILE
LIST_FILE holds one source path a line; prints "group<TAB>file" lines.
"""

import os
import re
import sys

KEYWORDS = set('''alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t class
concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false final float for friend goto
if inline int long mutable namespace new noexcept not nullptr operator or override private protected
public register reinterpret_cast requires return short signed sizeof static static_assert static_cast
struct switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while'''.split())

TOKEN_RE = re.compile(r'[A-Za-z_]\w*|::|->|\d[\w.\']*|\S')


def strip(text):
    """Comments, string and character literals removed; preprocessor lines kept apart."""
    out = []
    includes = []
    i, n = 0, len(text)
    macros = False
    while i < n:
        c = text[i]
        if c == '/' and text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif c == '/' and text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
            out.append(' ')
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            j = text.find('(', i)
            delim = text[i + 2:j]
            k = text.find(')' + delim + '"', j)
            i = n if k < 0 else k + len(delim) + 2
            out.append(' "" ')
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            out.append(' "" ')
        elif c == '#' and (not out or ''.join(out[-1:]).endswith('\n') or text[:i].rstrip(' \t').endswith('\n') or i == 0):
            # A preprocessor line (with its continuations).
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] == '\\':
                    j = k + 1
                    continue
                break
            line = text[i:k]
            if re.match(r'#\s*(define|undef|pragma)\b', line):
                macros = True
            m = re.match(r'#\s*include\s*"([^"]+)"', line)
            if m:
                includes.append(m.group(1))
            i = k
        else:
            out.append(c)
            i += 1
    return ''.join(out), macros, includes


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        text, macros, includes = strip(f.read())
    tokens = TOKEN_RE.findall(text)
    declared = set()  # names that may have external linkage
    local = set()  # names only this file has: in an unnamed namespace, static, const variables
    words = set()  # the linkage words of the declaration being read
    aliases = set()  # names given to a type by typedef or using: repeating one is no clash
    typedef = False
    head = ''  # '' or 'name' after struct/class/enum/union, 'bases' after its ':'
    used = set()
    stack = []  # each open brace: 'ns', 'anon' (looked through), 'enum' (values declared), 'body'
    paren = 0
    angle = 0  # inside a template parameter list
    skip_to_semicolon = False  # inside an initializer
    prev = ''
    for idx, tok in enumerate(tokens):
        nxt = tokens[idx + 1] if idx + 1 < len(tokens) else ''
        ident = tok[0].isalpha() or tok[0] == '_'
        if ident and tok not in KEYWORDS and prev not in ('.', '->', '::'):
            used.add(tok)
        at_scope = all(k in ('ns', 'anon') for k in stack)
        if tok in ('{', '}', ';'):
            words = set()
        elif at_scope and paren == 0 and tok in ('static', 'const', 'constexpr', 'extern', 'inline'):
            words.add(tok)

        def declare(name, variable):
            if 'anon' in stack or 'static' in words or variable and words & {'const', 'constexpr'} and \
                    not words & {'extern', 'inline'}:
                local.add(name)
            else:
                declared.add(name)
        if tok in ('{', ';'):
            head = ''
        elif at_scope and paren == 0 and tok in ('struct', 'class', 'enum', 'union'):
            head = 'name'
        elif head == 'name' and tok == ':':
            head = 'bases'
        if tok == '{':
            kind = 'body'
            # namespace [a::b] {   /   extern "C" {   /   enum [Name] [: type] {
            back = tokens[max(0, idx - 6):idx]
            at = len(back) - 1 - back[::-1].index('namespace') if 'namespace' in back else -1
            if at >= 0 and all(t == '::' or re.match(r'\w+$', t) for t in back[at + 1:]) and paren == 0:
                kind = 'anon' if at == len(back) - 1 else 'ns'
            elif back[-2:] == ['extern', '""'] or back[-1:] == ['""'] and back[-2:-1] == ['extern']:
                kind = 'ns'
            elif 'enum' in back and 'class' not in back[back.index('enum'):] and 'struct' not in back[back.index('enum'):] and at_scope:
                kind = 'enum'
            stack.append(kind)
        elif tok == '}':
            if stack:
                stack.pop()
        elif tok == '(':
            paren += 1
        elif tok == ')':
            paren = max(0, paren - 1)
        elif at_scope and paren == 0:
            if tok == ';':
                skip_to_semicolon = False
                typedef = False
            elif tok == 'typedef':
                typedef = True
            elif tok == '<' and prev == 'template':
                angle = 1
            elif angle:
                if tok == '<':
                    angle += 1
                elif tok == '>':
                    angle -= 1
            elif skip_to_semicolon and ident and prev == ',' and nxt in ('=', '{', ';', ',', '['):
                declare(tok, True)  # the next name of "int a = 1, b = 2;"
            elif skip_to_semicolon or head == 'bases':
                pass
            elif tok == '=' and prev != 'operator':
                skip_to_semicolon = True
            elif ident and tok not in KEYWORDS and prev != '::' and not re.match(r'[A-Z0-9_]+$|__', tok):
                if prev == 'namespace' or nxt == '::' or prev in ('.', '->'):
                    pass
                elif typedef and nxt == ';' or prev == 'using' and nxt == '=':
                    aliases.add(tok)
                elif prev in ('struct', 'class', 'union', 'enum') and nxt == ';':
                    pass  # a declaration of a type defined elsewhere
                elif prev in ('struct', 'class', 'union', 'enum') or nxt in ('(', '=', '{', ';', '[') or \
                        prev == ',' and nxt == ',':
                    if not (prev == 'using' and nxt == ';'):
                        declare(tok, nxt != '(' and prev not in ('struct', 'class', 'union', 'enum'))
        elif stack and stack[-1] == 'enum' and all(k in ('ns', 'anon') for k in stack[:-1]) and paren == 0:
            if ident and nxt in (',', '=', '}') and prev in ('{', ','):
                declare(tok, False)
        prev = tok
    return declared, local, aliases, used, macros, includes


TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))


def resolve(name, including):
    for base in (os.path.dirname(including), TOP, os.path.join(TOP, 'tests')):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None


def header_names(path, memo, open_now):
    """The names a project header declares at namespace scope, with those of what it includes:
    name -> the headers that declare it."""
    if path in memo:
        return memo[path]
    if path in open_now:
        return {}
    open_now.add(path)
    declared, local, _, _, _, includes = read(path)
    names = {n: {path} for n in declared | local}
    for name in includes:
        inc = resolve(name, path)
        if inc:
            for n, where in header_names(inc, memo, open_now).items():
                names.setdefault(n, set()).update(where)
    open_now.discard(path)
    memo[path] = names
    return names


class Unit:
    """What one file brings to a group."""

    def __init__(self, path, memo):
        declared, local, aliases, used, self.macros, includes = read(path)
        self.headers = {}  # name -> the project headers that declare it, as the file sees them
        for name in includes:
            inc = resolve(name, path)
            if inc:
                for n, where in header_names(inc, memo, set()).items():
                    self.headers.setdefault(n, set()).update(where)
        self.own = local | (declared - self.headers.keys()) | aliases  # the file's own names
        self.defines = declared & self.headers.keys()  # defined here, declared by a header too
        self.used = used | self.headers.keys()
        # Names the file uses that neither it nor its headers declare (the standard library's,
        # Qt's, a local variable's): met in another file's headers, they would compile only there.
        self.foreign = used - declared - local - aliases - self.headers.keys()

    def meets(self, other):
        """Whether a name of one can mean something else in the other."""
        if self.own & other.used or other.own & self.used or self.defines & other.defines:
            return True
        for a, b in ((self, other), (other, self)):
            for n in a.defines & b.used:
                if b.headers.get(n) != a.headers[n]:
                    return True
        if self.foreign & other.headers.keys() or other.foreign & self.headers.keys():
            return True
        for n in self.headers.keys() & other.headers.keys():
            if self.headers[n] != other.headers[n]:
                return True
        return False


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    prefix, limit, list_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(list_file) as f:
        files = [line.strip() for line in f if line.strip().endswith('.cpp')]
    memo = {}
    groups = []  # [paths, units]; a file that defines a macro has a group of its own
    for path in files:
        unit = Unit(path, memo)
        if not unit.macros:
            for g in groups:
                if g[1] is not None and len(g[0]) < limit and not any(unit.meets(u) for u in g[1]):
                    g[0].append(path)
                    g[1].append(unit)
                    break
            else:
                groups.append([[path], [unit]])
            continue
        groups.append([[path], None])
    for i, g in enumerate(groups):
        for path in g[0]:
            print('%s_%d\t%s' % (prefix, i, path))
    return 0


if __name__ == '__main__':
    sys.exit(main())
