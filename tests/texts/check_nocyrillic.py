#!/usr/bin/env python3
"""No fixed Cyrillic text in src/: every text a user sees comes from the language files.

Usage: check_nocyrillic.py SOURCE_DIR

Reports each C++ line (comments aside) or form line of src/ that holds a Cyrillic letter, or
a Cyrillic letter written as an escape, and fails when there is one. Allowed: the printed
certificate and sticker, which keep the wording the authority expects (their painters and
the fixed wording they share with the form), and the data strings listed in DATA_STRINGS.
Before looking at the tree, the check proves itself on a planted fault."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from textscan import CYRILLIC, CYRILLIC_ESCAPE, read, source_files, without_comments  # noqa: E402

# The printed documents: fixed wording, never translated.
PRINTED_DOCUMENTS = {
    'src/documents/documentpainters.cpp',
    'src/documents/documentwording.h',
}

# Cyrillic that is matched against what a device, a card or a file holds, never shown:
# (file, the literal's text). Keep each one a named constant with a comment saying so.
DATA_STRINGS = set()


def offences(root):
    found = []
    for relative in source_files(root, 'src'):
        if relative in PRINTED_DOCUMENTS:
            continue
        text = read(root, relative)
        if not relative.endswith('.ui'):
            text = without_comments(text)
        for number, line in enumerate(text.split('\n'), 1):
            if not (CYRILLIC.search(line) or CYRILLIC_ESCAPE.search(line)):
                continue
            if any(file == relative and literal in line for file, literal in DATA_STRINGS):
                continue
            found.append('%s:%d: %s' % (relative, number, line.strip()))
    return found


def planted_fault_is_found():
    """A literal, an escaped literal and a form text are found; comments and the painters are not."""
    with tempfile.TemporaryDirectory() as root:
        files = {
            'src/x/planted.cpp': '// Комментарий\n/* и\nещё */\nauto a = QStringLiteral("Привет");\n'
                                 'auto b = u"\\u0416";\nauto c = "ok"; // тоже комментарий\n',
            'src/x/planted.ui': '<string>Назад</string>\n',
            'src/documents/documentpainters.cpp': 'auto d = QStringLiteral("Сертификат");\n',
        }
        for name, content in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(content)
        got = [line.split(':', 2)[0] + ':' + line.split(':', 2)[1] for line in offences(root)]
        wanted = ['src/x/planted.cpp:4', 'src/x/planted.cpp:5', 'src/x/planted.ui:1']
        if got != wanted:
            print('the check itself is broken: planted faults gave %s, not %s' % (got, wanted))
            return False
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not planted_fault_is_found():
        return 1
    found = offences(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print('%d line(s) of fixed Cyrillic text in src/: move the texts into '
              'resources/languages/language_ru.txt and language_en.txt' % len(found))
        return 1
    print('no fixed Cyrillic text in src/')
    return 0


if __name__ == '__main__':
    sys.exit(main())
