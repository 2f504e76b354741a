#!/usr/bin/env python3
"""Doxygen input filter: reads ktl's plain `//` contract comments as documentation.

The headers are written for people reading them, so the filter, not the
headers, carries Doxygen's markup. Line numbers stay the same, so warnings
point at the real header lines.

- The opening comment of a header becomes the file's documentation.
- A comment directly above a declaration (at namespace or class scope, not
  inside a function body) documents it; when the declarations below it form
  one block (no blank line), the comment documents each of them.
- A trailing comment after a member or an enumerator documents that member.
- Lines indented by two or more spaces inside a comment are example code.
- Comments separated from the next declaration by a blank line are section
  notes and stay plain comments.
"""
import re
import sys



def split_code(line, state):
    """Scans one code line. Returns (code_part, trailing_comment_column or None)
    and updates the brace stack in state. Strings, characters and block
    comments are skipped."""
    stack = state['stack']
    i, n = 0, len(line)
    comment_at = None
    while i < n:
        if state['in_block']:
            j = line.find('*/', i)
            if j < 0:
                return comment_at
            state['in_block'] = False
            i = j + 2
            continue
        c = line[i]
        if c == '/' and line.startswith('//', i):
            comment_at = i
            break
        if c == '/' and line.startswith('/*', i):
            state['in_block'] = True
            i += 2
            continue
        if c == 'R' and line.startswith('R"', i) and (i == 0 or not (line[i - 1].isalnum() or line[i - 1] == '_')):
            m = re.match(r'R"([^(]*)\(', line[i:])
            if m:
                end = line.find(')' + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                continue
        if c in '"\'':
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < n and line[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == '\\' else 1
            i = j + 1
            continue
        if c == '{':
            stack.append(classify(state['pending']))
            state['pending'] = ''
        elif c == ':' and re.fullmatch(r'\s*(public|private|protected)\s*', state['pending']):
            state['pending'] = ''
        elif c == '}':
            if stack:
                stack.pop()
            state['pending'] = ''
        elif c == ';':
            state['pending'] = ''
        else:
            state['pending'] += c
        i += 1
    state['pending'] += ' '
    return comment_at


def strip_template_head(head):
    head = head.strip()
    while True:
        m = re.match(r'template\s*<', head)
        if not m:
            return head
        depth, i = 1, m.end()
        while i < len(head) and depth:
            depth += {'<': 1, '>': -1}.get(head[i], 0)
            i += 1
        head = head[i:].strip()
        head = re.sub(r'^requires\b[^{]*?(?=\b(class|struct|union)\b)', '', head)


def classify(head):
    """'scope' for a namespace, class, struct, union, enum or extern "C"
    body; 'body' for function bodies, lambdas and initialisers."""
    head = strip_template_head(head)
    head = re.sub(r'^(\[\[.*?\]\]\s*|alignas\([^)]*\)\s*)*', '', head)
    if re.match(r'(inline\s+)?(namespace|class|struct|union|enum)\b', head) and '=' not in head:
        return 'scope'
    if re.match(r'extern\s+"C"', head):
        return 'scope'
    return 'body'


def documentable(state):
    return all(k == 'scope' for k in state['stack']) and not state['in_block']


def escape_text(text):
    """Escapes Doxygen's command characters outside `code spans` and
    "quoted text" (Doxygen leaves quoted text alone); an unpaired quote is
    escaped."""
    parts = re.split(r'(`[^`]*`|"[^"]*")', text)
    out = []
    for k, p in enumerate(parts):
        if k % 2 == 1:
            out.append(p)
            continue
        p = p.replace('\\', '\\\\').replace('@', '\\@').replace('<', '\\<').replace('>', '\\>')
        p = p.replace('::', '\\::')
        p = p.replace('&', '\\&').replace('#', '\\#').replace('%', '\\%').replace('$', '\\$')
        p = p.replace('"', '\\"')
        out.append(p)
    return ''.join(out)


def render_comment(lines, is_file):
    """Turns a block of `//` lines into one /** */ block (same lines), with
    the examples as code."""
    body = [l.strip()[2:] for l in lines]
    indent = lines[0][:len(lines[0]) - len(lines[0].lstrip())]
    out = []
    in_code = False
    for k, text in enumerate(body):
        is_code = text.startswith('   ') or (in_code and text.strip() == '' and k + 1 < len(body)
                                             and body[k + 1].startswith('   '))
        if is_code and not in_code:
            # The code block opens at the end of the previous line.
            if out:
                out[-1] += ' @code{.cpp}'
            else:
                text = '@code{.cpp}' + text
            in_code = True
        elif not is_code and in_code:
            out[-1] += ' @endcode'
            in_code = False
        # Inside the block, a comment's own `*/` would end it.
        text = text.replace('*/', '*\\/')
        lead = '/** ' if k == 0 else '    '
        out.append(indent + lead + (text if in_code else escape_text(text.strip())))
    if in_code:
        out[-1] += ' @endcode'
    if is_file:
        out[-1] += ' @file'
    out[-1] += ' */'
    return out


def main():
    src = open(sys.argv[1], encoding='utf-8').read().split('\n')
    state = {'stack': [], 'pending': '', 'in_block': False}
    out = list(src)
    seen_code = False
    k = 0
    n = len(src)
    while k < n:
        line = src[k]
        stripped = line.strip()
        if stripped.startswith('//') and not state['in_block']:
            start = k
            while k < n and src[k].strip().startswith('//'):
                k += 1
            block = src[start:k]
            is_file = not seen_code
            nxt = src[k].strip() if k < n else ''
            if is_file:
                out[start:k] = render_comment(block, True)
            elif documentable(state) and nxt and (not nxt.startswith('#') or nxt.startswith('#define')) \
                    and not nxt.startswith('}') \
                    and not re.match(r'(public|private|protected)\s*:', nxt):
                rendered = render_comment(block, False)
                out[start:k] = rendered
                group_end = find_group_end(src, k, state)
                if group_end is not None:
                    out[start] = '/**@{*/' + out[start]
                    out[group_end] = insert_before_comment(out[group_end], ' /**@}*/')
            seen_code = True
            continue
        if stripped and not stripped.startswith('#'):
            seen_code = True
        if stripped.startswith('#'):
            if stripped.startswith('#pragma') or stripped.startswith('#include'):
                seen_code = True
            # A macro's continuation lines are not declarations.
            while src[k].rstrip().endswith('\\') and k + 1 < n:
                k += 1
            k += 1
            continue
        was_documentable = documentable(state)
        col = split_code(line, state)
        if col is not None and was_documentable and documentable(state):
            code = line[:col].rstrip()
            if code.endswith((';', ',', '{}', '};')) or re.match(r'^\s*\w+\s*(=\s*[^,]*)?$', code):
                out[k] = line[:col] + '///< ' + escape_text(line[col + 2:].strip())
        k += 1
    sys.stdout.write('\n'.join(out))


NOT_NAMES = {'decltype', 'alignas', 'requires', '__attribute__', 'noexcept', 'sizeof', 'static_cast',
             'explicit', 'template', 'typename', 'const', 'constexpr', 'inline', 'static'}


def decl_name(text):
    """The name a declaration declares, roughly: enough to tell overloads."""
    text = re.sub(r'//.*', '', text).split('{')[0]
    if re.search(r'\boperator\b', text):
        return 'operator'
    m = re.match(r'\s*using\s+(\w+)\s*=', text)
    if m:
        return m.group(1)
    for m in re.finditer(r'([~\w]+)\s*\(', text):
        if m.group(1) not in NOT_NAMES and not m.group(1).startswith('__'):
            return m.group(1)
    m = re.search(r'(\w+)\s*(=|;|\{|\[)', text)
    return m.group(1) if m else text.strip()


def find_group_end(src, k, state):
    """The last line of the declarations the comment above line k documents,
    when that is more than one declaration, else None. The comment covers a
    block of one-line declarations (a table), or else the overloads of the
    first declaration. Works on a copy of the scan state."""
    probe = {'stack': list(state['stack']), 'pending': state['pending'], 'in_block': state['in_block']}
    depth = len(probe['stack'])
    decls = []  # (first line, last line)
    first = None
    j = k
    while j < len(src):
        s = src[j].strip()
        if len(probe['stack']) == depth:
            if not s or s.startswith('//') or s.startswith('#') or re.match(r'(public|private|protected)\s*:', s) \
                    or s.startswith('}'):
                break
            if first is None:
                first = j
        split_code(src[j], probe)
        if len(probe['stack']) < depth:
            break
        if len(probe['stack']) == depth:
            code = re.sub(r'//.*', '', s).rstrip()
            if code.endswith((';', '}')):
                decls.append((first, j))
                first = None
        elif probe['stack'][depth] == 'scope':
            return None  # a nested class or enum: the comment documents it alone
        j += 1
    if len(decls) < 2:
        return None
    def head(d):
        return ' '.join(src[i].strip() for i in range(d[0], d[1] + 1) if not src[i].strip().startswith('template'))
    # Declarations without bodies read as a table under their comment.
    # Declarations without bodies (or with empty ones), or all on one line
    # each, read as a table under their comment.
    if all('{' not in re.sub(r'\{\s*\}', '', re.sub(r'//.*', '', head(d))) for d in decls) or \
            all(all(src[i].strip().startswith(('template', 'requires')) for i in range(a, b)) for a, b in decls):
        return decls[-1][1]
    name = decl_name(head(decls[0]))
    last = None
    for d in decls:
        if not same_family(decl_name(head(d)), name):
            break
        last = d[1]
    return last if last != decls[0][1] else None


def same_family(a, b):
    """Overloads (the same name), or one family of names: strict_add and
    strict_sub, ilog2 and ilog10."""
    if a == b or a.rstrip('0123456789') == b.rstrip('0123456789'):
        return True
    if a.startswith(b + '_') or b.startswith(a + '_'):
        return True  # park_timeout and park_timeout_ms
    k = 0
    while k < min(len(a), len(b)) and a[k] == b[k]:
        k += 1
    return k >= 4 and a[k - 1] == '_'


def insert_before_comment(line, marker):
    probe = {'stack': [], 'pending': '', 'in_block': False}
    col = split_code(line, probe)
    if col is None:
        return line + marker
    return line[:col] + marker.strip() + ' ' + line[col:]


if __name__ == '__main__':
    main()
