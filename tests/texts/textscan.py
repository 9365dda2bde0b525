"""What the two text guards share: reading the language files and the sources."""
import os
import re

SOURCE_SUFFIXES = ('.cpp', '.h', '.ui')
CYRILLIC = re.compile('[\u0400-\u04ff]')
# A Cyrillic letter written as an escape in a C++ literal: \u0410, \U00000410.
CYRILLIC_ESCAPE = re.compile(r'\\u04[0-9a-fA-F]{2}|\\U0000040[0-9a-fA-F]{2}|\\U000004[0-9a-fA-F]{2}')


def language_keys(root, code):
    """The keys a language file defines: every line with a TAB (a BOM at the start dropped)."""
    path = os.path.join(root, 'resources', 'languages', 'language_%s.txt' % code)
    keys = set()
    with open(path, 'rb') as f:
        content = f.read()
    if content.startswith(b'\xef\xbb\xbf'):
        content = content[3:]
    for line in content.decode('utf-8', 'replace').split('\n'):
        tab = line.find('\t')
        if tab >= 0:
            keys.add(line[:tab])
    return keys


def source_files(root, folder):
    """The C++ and form files below root/folder, as paths relative to root, sorted."""
    found = []
    for top, dirs, files in os.walk(os.path.join(root, folder)):
        dirs.sort()
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(top, name), root).replace(os.sep, '/'))
    return sorted(found)


def without_comments(text):
    """C++ text with // and /* */ comments blanked (line breaks kept, so line numbers hold).
    String and character literals are kept whole, including raw strings."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(text[i:j])
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def read(root, relative):
    with open(os.path.join(root, relative), encoding='utf-8', errors='replace') as f:
        return f.read()
