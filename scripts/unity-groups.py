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
- a definition of a header's function that matches none of the header's parameter lists is an
  overload of the file's own, and so is an operator no header declares (met by the types it takes);
- a template the file specialises or instantiates, a type it only declares, and what a macro call
  at namespace scope makes (TEST(Suite, Name)) are the file's own;
- using namespace N, using N::name and namespace alias = N; reach the files after them: they keep
  a file apart from one that uses a name N declares elsewhere too (or an unknown N's), unless that
  file says the same at its top or through the same header;
- the macros a header defines (its include guard too) are among its names;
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


def literal_prefix(text, i):
    """Whether the word before a quote (or a raw string's R) can start a literal: none, an encoding
    prefix (u8'x', LR"(...)") or a keyword; a digit separator (1'000) follows a number."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] == '_'):
        j -= 1
    return not text[j:i] or not text[j].isdigit() and (text[j:i] in ('u8', 'u', 'U', 'L') or text[i] == "'")


SPECIAL_RE = re.compile(r'[/R"\'#]')


def line_start(text, i):
    """Whether only spaces and tabs stand between the last line break before i and i."""
    j = i - 1
    while j >= 0 and text[j] in ' \t':
        j -= 1
    return j >= 0 and text[j] == '\n'


def strip(text):
    """Comments, string and character literals removed; preprocessor lines kept apart."""
    out = []
    includes = []
    i, n = 0, len(text)
    macros = False
    defined = []  # the macros the file defines
    while i < n:
        # Text up to the next character that can start a comment, a literal or a directive is kept
        # as it stands.
        m = SPECIAL_RE.search(text, i)
        j = m.start() if m else n
        if j > i:
            out.append(text[i:j])
            i = j
            if i >= n:
                break
        c = text[i]
        if c == '/' and text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif c == '/' and text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
            out.append(' ')
        elif c == 'R' and text.startswith('R"', i) and literal_prefix(text, i):
            j = text.find('(', i)
            delim = text[i + 2:j]
            k = text.find(')' + delim + '"', j)
            i = n if k < 0 else k + len(delim) + 2
            out.append(' "" ')
        elif c == '"' or c == "'" and literal_prefix(text, i):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            out.append(' "" ')
        elif c == '#' and (not out or out[-1].endswith('\n') or line_start(text, i) or i == 0):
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
            m = re.match(r'#\s*(define|undef|pragma)\b\s*(\w*)', line)
            if m:
                macros = True
                if m.group(1) == 'define':
                    defined.append(m.group(2))
            m = re.match(r'#\s*include\s*"([^"]+)"', line)
            if m:
                includes.append(m.group(1))
            i = k
        else:
            out.append(c)
            i += 1
    text = ''.join(out)
    return text, macros or '_Pragma' in text, includes, defined


def params(tokens, start):
    """The parameter list opening at tokens[start] ('('), without names or default values, and
    the index of its ')'."""
    depth, i, parts, cur = 0, start, [], []
    while i < len(tokens):
        t = tokens[i]
        if t in ('(', '<', '[', '{'):
            depth += 1
        elif t in (')', '>', ']', '}'):
            depth -= 1
        if depth == 0:
            break
        if depth == 1 and t == ',':
            parts.append(cur)
            cur = []
        elif i > start:
            cur.append(t)
        i += 1
    parts.append(cur)
    out = []
    for p in parts:
        if '=' in p:
            p = p[:p.index('=')]
        if len(p) > 1 and re.match(r'[A-Za-z_]\w*$', p[-1]) and p[-1] not in KEYWORDS and p[-2] != '::':
            p = p[:-1]
        out.append(' '.join(p))
    if out == ['void']:
        out = ['']
    return ','.join(out), i


class Names:
    """What one file declares at namespace scope and the words it uses."""

    def __init__(self):
        self.declared = set()  # names that may have external linkage
        self.local = set()  # names only this file has: in an unnamed namespace, static, const variables
        self.aliases = set()  # names given to a type or namespace by typedef or using
        self.forwards = set()  # types only declared here (class X;)
        self.special = set()  # templates specialised or instantiated here
        self.sigs = {}  # function -> its parameter lists
        self.operators = {}  # 'operator==' -> {parameter list: the words of the parameters' types}
        self.usings = set()  # (name, namespace) of using a::name; and namespace name = a;
        self.scopes = {}  # name -> the namespaces ('a::b', '' for the global one) that declare it
        self.directives = []  # (namespace of a using-directive, whether it comes before every declaration)
        self.spaces = {}  # namespace word -> the names declared in it
        self.calls = set()  # MACRO(arguments) at namespace scope
        self.used = set()


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        text, macros, includes, defined = strip(f.read())
    tokens = TOKEN_RE.findall(text)
    r = Names()
    r.macros, r.includes, r.defined = macros, includes, defined
    words = set()  # the linkage words of the declaration being read
    typedef = False
    head = ''  # '' or 'name' after struct/class/enum/union, 'bases' after its ':'
    enum_head = False  # after an unscoped enum's keyword
    special = False  # after template<> or an explicit instantiation's template
    stack = []  # each open brace: 'ns', 'anon' (looked through), 'enum' (values declared), 'body'
    inner = 0  # the open braces of the stack that are not looked through
    spaces = []  # the namespace words of each open brace
    bodies = False  # a brace other than a namespace's was opened
    paren = 0
    angle = 0  # inside template arguments or parameters
    skip_to_semicolon = False  # inside an initializer
    resume = 0  # tokens before this index were read with the one before
    prev = ''
    # Both read the loop's current state (words, stack, spaces, idx) when called.
    def declare(name, variable):
        if 'anon' in stack or 'static' in words or variable and words & {'const', 'constexpr'} and \
                not words & {'extern', 'inline'}:
            r.local.add(name)
        else:
            r.declared.add(name)
        for space in spaces:
            for word in space:
                r.spaces.setdefault(word, set()).add(name)
        r.scopes.setdefault(name, set()).add('::'.join(w for space in spaces for w in space))

    def statement():
        """The tokens from here to the next ';' and the index of that ';'."""
        end = idx
        while end < len(tokens) and tokens[end] != ';':
            end += 1
        return tokens[idx:end], end

    for idx, tok in enumerate(tokens):
        nxt = tokens[idx + 1] if idx + 1 < len(tokens) else ''
        ident = tok[0].isalpha() or tok[0] == '_'
        if ident and tok not in KEYWORDS and prev not in ('.', '->', '::'):
            r.used.add(tok)
        if idx < resume:
            prev = tok
            continue
        at_scope = inner == 0
        if tok in ('{', '}', ';'):
            words = set()
        elif at_scope and paren == 0 and tok in ('static', 'const', 'constexpr', 'extern', 'inline'):
            words.add(tok)

        if tok in ('{', ';'):
            head = ''
            special = False
        elif at_scope and paren == 0 and tok in ('struct', 'class', 'enum', 'union'):
            head = 'name'
            enum_head = tok == 'enum' and nxt not in ('class', 'struct')
        elif head == 'name' and tok == ':':
            head = 'bases'
        if tok == '{':
            kind, names = 'body', []
            # namespace [a::b] {   /   extern "C" {   /   enum [Name] [: type] {
            back = tokens[max(0, idx - 6):idx]
            at = len(back) - 1 - back[::-1].index('namespace') if 'namespace' in back else -1
            if at >= 0 and all(t == '::' or re.match(r'\w+$', t) for t in back[at + 1:]) and paren == 0:
                kind = 'anon' if at == len(back) - 1 else 'ns'
                names = [t for t in back[at + 1:] if t not in ('::', 'inline')]
                for space in spaces:
                    for word in space:
                        r.spaces.setdefault(word, set()).update(names)
            elif back[-2:] == ['extern', '""'] and at_scope:
                kind = 'ns'
            elif enum_head and at_scope and paren == 0:
                kind = 'enum'
            else:
                bodies = True
            enum_head = False
            stack.append(kind)
            if kind not in ('ns', 'anon'):
                inner += 1
            spaces.append(names)
        elif tok == '}':
            if stack:
                if stack.pop() not in ('ns', 'anon'):
                    inner -= 1
                spaces.pop()
        elif tok == '(':
            paren += 1
            # int (*handler)(int) = ...;
            if at_scope and paren == 1 and nxt == '*' and idx + 4 < len(tokens) and \
                    re.match(r'[A-Za-z_]\w*$', tokens[idx + 2]) and tokens[idx + 3] == ')' and \
                    tokens[idx + 4] == '(' and not skip_to_semicolon:
                declare(tokens[idx + 2], True)
        elif tok == ')':
            paren = max(0, paren - 1)
        elif at_scope and paren == 0:
            if tok == ';':
                skip_to_semicolon = False
                typedef = False
                angle = 0
            elif skip_to_semicolon:
                if ident and prev == ',' and nxt in ('=', '{', ';', ',', '['):
                    declare(tok, True)  # the next name of "int a = 1, b = 2;"
            elif tok == 'typedef':
                typedef = True
            elif tok == 'template':
                special = nxt != '<' or tokens[idx + 2:idx + 3] == ['>']
            elif tok == 'using' and nxt == 'namespace':
                part, resume = statement()
                names = [t for t in part[2:] if t != '::']
                if names:
                    r.directives.append((names[-1], not (stack or r.declared or r.local or r.aliases or bodies)))
            elif tok == 'using' and tokens[idx + 2:idx + 3] != ['=']:
                part, resume = statement()
                names = [t for t in part[1:] if t not in ('typename', '::')]
                if names:
                    r.usings.add((names[-1], '::'.join(names[:-1])))
            elif tok == 'namespace' and tokens[idx + 2:idx + 3] == ['=']:
                part, resume = statement()  # namespace fs = std::filesystem;
                r.usings.add((nxt, '= ' + ''.join(part[3:])))
            elif tok == 'operator' and prev != '::':
                i = idx + 1
                if tokens[i:i + 2] == ['(', ')']:
                    i += 2
                while i < len(tokens) and tokens[i] != '(':
                    i += 1
                name = 'operator' + ''.join(tokens[idx + 1:i])
                sig, end = params(tokens, i)
                r.operators.setdefault(name, {})[sig] = set(re.findall(r'[A-Za-z_]\w*', sig)) - KEYWORDS
                for space in spaces:
                    for word in space:
                        r.spaces.setdefault(word, set()).add(name)
                resume = end
                paren = 0
            elif tok == '<':
                angle += 1
            elif angle:
                if tok == '>':
                    angle -= 1
            elif head == 'bases':
                pass
            elif tok == '=' and prev != 'operator':
                skip_to_semicolon = True
            elif special and ident and nxt in ('<', '(') and tok not in KEYWORDS:
                r.special.add(tok)  # template <> int width<long>(long)   /   template class Box<int>;
                special = False
            elif head == 'name' and ident and nxt == '<':
                r.special.add(tok)  # template <typename T> struct Box<T *>
            elif re.match(r'[A-Z][A-Z0-9_]*$', tok) and nxt == '(' and prev in ('', ';', '}', '{', ')'):
                sig, end = params(tokens, idx + 1)
                r.calls.add(''.join(tokens[idx:end + 1]))  # TEST(Suite, Name)   /   Q_DECLARE_METATYPE(Row)
                resume = end + 1
            elif ident and tok not in KEYWORDS and prev != '::' and not re.match(r'[A-Z0-9_]+$|__', tok):
                if prev == 'namespace' or nxt == '::' or prev in ('.', '->'):
                    pass
                elif typedef and nxt == ';' or prev == 'using' and nxt == '=':
                    r.aliases.add(tok)
                elif prev in ('struct', 'class', 'union', 'enum') and nxt == ';':
                    r.forwards.add(tok)  # a declaration of a type defined elsewhere
                elif prev in ('struct', 'class', 'union', 'enum') or nxt in ('(', '=', '{', ';', '[', ','):
                    declare(tok, nxt != '(' and prev not in ('struct', 'class', 'union', 'enum'))
                    if nxt == '(':
                        r.sigs.setdefault(tok, set()).add(params(tokens, idx + 1)[0])
        elif stack and stack[-1] == 'enum' and all(k in ('ns', 'anon') for k in stack[:-1]) and paren == 0:
            if ident and nxt in (',', '=', '}') and prev in ('{', ','):
                declare(tok, False)
        prev = tok
    return r


TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))


def resolve(name, including):
    for base in (os.path.dirname(including), TOP, os.path.join(TOP, 'tests')):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None


class Headers:
    """What a file sees through the project headers it includes."""

    def __init__(self):
        self.names = {}  # name -> the headers that declare it
        self.sigs = {}  # function -> its parameter lists
        self.operators = {}  # 'operator==' -> its parameter lists
        self.spaces = {}  # namespace word -> the names declared in it
        self.directives = set()  # (namespace, header) of using-directives
        self.usings = set()  # (name, namespace, header) of using-declarations and namespace aliases
        self.scopes = {}  # name -> the namespaces that declare it

    def add(self, other):
        for mine, theirs in ((self.names, other.names), (self.sigs, other.sigs),
                             (self.operators, other.operators), (self.spaces, other.spaces),
                             (self.scopes, other.scopes)):
            for k, v in theirs.items():
                mine.setdefault(k, set()).update(v)
        self.directives |= other.directives
        self.usings |= other.usings


def header_info(path, memo, open_now):
    """The names a project header declares at namespace scope, with those of what it includes."""
    if path in memo:
        return memo[path]
    info = Headers()
    if path in open_now:
        return info
    open_now.add(path)
    r = read(path)
    names = r.declared | r.local | r.aliases | set(r.defined)
    info.names = {n: {path} for n in names}
    info.sigs = {n: set(v) for n, v in r.sigs.items()}
    info.operators = {n: set(v) for n, v in r.operators.items()}
    info.spaces = {n: set(v) for n, v in r.spaces.items()}
    info.directives = {(w, path) for w, _ in r.directives}
    info.usings = {(n, space, path) for n, space in r.usings}
    info.scopes = {n: set(v) for n, v in r.scopes.items()}
    for name in r.includes:
        inc = resolve(name, path)
        if inc:
            info.add(header_info(inc, memo, open_now))
    open_now.discard(path)
    memo[path] = info
    return info


class Unit:
    """What one file brings to a group."""

    def __init__(self, path, memo):
        r = read(path)
        self.macros = r.macros
        info = Headers()
        for name in r.includes:
            inc = resolve(name, path)
            if inc:
                info.add(header_info(inc, memo, set()))
        self.headers = info.names  # name -> the project headers that declare it, as the file sees them
        known = self.headers.keys()
        # The file's own names: in an unnamed namespace, static, const variables, types and functions
        # no header declares, templates it specialises, what its macro calls at namespace scope make.
        own = r.local | (r.declared - known) | r.aliases | (r.forwards - known) | r.special | r.calls
        # A definition of a header's function that matches none of the header's parameter lists
        # is an overload of its own, which a call in another file could pick instead.
        for n, sigs in r.sigs.items():
            if n in r.declared and n in known and not sigs <= info.sigs.get(n, set()):
                own.add(n)
        # An operator no header declares is met wherever the types it takes are.
        for op, sigs in r.operators.items():
            for sig, types in sigs.items():
                if sig not in info.operators.get(op, set()):
                    own |= types or {op}
        self.own = own
        self.defines = r.declared & known  # defined here, declared by a header too
        self.words = r.used | r.calls  # the words the file itself uses
        self.used = self.words | known
        # Names the file uses that neither it nor its headers declare (the standard library's,
        # Qt's, a local variable's): met in another file's headers, they would compile only there.
        self.foreign = r.used - r.declared - r.local - r.aliases - known
        self.spaces = {k: set(v) for k, v in info.spaces.items()}
        for k, v in r.spaces.items():
            self.spaces.setdefault(k, set()).update(v)
        self.scopes = {k: set(v) for k, v in info.scopes.items()}
        for k, v in r.scopes.items():
            self.scopes.setdefault(k, set()).update(v)
        # using a::name; (and namespace name = a;) brings a name to what follows it in the group,
        # unless that said the same itself or through the same header.
        self.usings = {(n, space, path) for n, space in r.usings} | info.usings
        self.own_usings = {(n, space) for n, space in r.usings}
        # using namespace N: what follows it in the group sees N's names unqualified, unless it
        # said so itself at its top or through the same header.
        self.covers = {w for w, first in r.directives if first}
        self.header_directives = info.directives
        self.leaks = {(w, path) for w, _ in r.directives} | info.directives

    def only_in(self, other, name, space):
        """Whether the two files know name only as declared in the namespace space, and neither
        gives it a meaning of its own."""
        scopes = self.scopes.get(name, set()) | other.scopes.get(name, set())
        return bool(space) and bool(scopes) and name not in self.own | other.own and \
            all(space in s.split('::') for s in scopes)

    def meets(self, other):
        """Whether a name of one can mean something else in the other."""
        if self.own & other.used or other.own & self.used or self.defines & other.defines:
            return True
        for a, b in ((self, other), (other, self)):
            for n in a.defines & b.used:
                if b.headers.get(n) != a.headers[n]:
                    return True
            for n, space, where in a.usings - b.usings:
                if n in b.words and (n, space) not in b.own_usings and \
                        not a.only_in(b, n, space.split('::')[-1]):
                    return True
            for w, where in a.leaks:
                if w in b.covers or (w, where) in b.header_directives:
                    continue
                names = a.spaces.get(w, set()) | b.spaces.get(w, set())
                if not names or any(n.startswith('operator') or not a.only_in(b, n, w) for n in names & b.words):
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
