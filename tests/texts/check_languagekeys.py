#!/usr/bin/env python3
"""Every language key that the program names exists in both language files.

Usage: check_languagekeys.py SOURCE_DIR

A key is named as a whole "$KEY" literal in the C++ sources of src/ (comments aside), as a
"$KEY" text in a form (.ui) of src/, and as a "$KEY" string in the Lua scripts under data/.
Keys composed at run time ("$L_%1", "$CALIB_" .. name) are not seen here; the scripts test
checks the CALIB_ labels of the dictionary. Before looking at the tree, the check proves
itself on a planted fault."""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from textscan import language_keys, read, source_files, without_comments  # noqa: E402

KEY = r'\$([A-Za-z][A-Za-z0-9_]*[A-Za-z0-9])'
CPP_KEY = re.compile(r'"' + KEY + r'"')
UI_KEY = re.compile(r'<string>' + KEY + r'</string>')
LUA_KEY = re.compile(r'["\']' + KEY + r'["\']')


def used_keys(root):
    """(key, where) for every key the sources and scripts name."""
    used = []
    for relative in source_files(root, 'src'):
        text = read(root, relative)
        pattern = UI_KEY
        if not relative.endswith('.ui'):
            text = without_comments(text)
            pattern = CPP_KEY
        for number, line in enumerate(text.split('\n'), 1):
            for match in pattern.finditer(line):
                used.append((match.group(1), '%s:%d' % (relative, number)))
    for top, dirs, files in os.walk(os.path.join(root, 'data')):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith('.lua'):
                continue
            relative = os.path.relpath(os.path.join(top, name), root).replace(os.sep, '/')
            for number, line in enumerate(read(root, relative).split('\n'), 1):
                code = line.split('--', 1)[0]
                for match in LUA_KEY.finditer(code):
                    used.append((match.group(1), '%s:%d' % (relative, number)))
    return used


def missing(root):
    defined = {code: language_keys(root, code) for code in ('ru', 'en')}
    found = []
    for key, where in used_keys(root):
        absent = [code for code in ('ru', 'en') if key not in defined[code]]
        if absent:
            found.append('%s: "$%s" is not in language_%s.txt' % (where, key, '/'.join(absent)))
    return found


def planted_fault_is_found():
    """Keys missing from one file or both are found in C++, forms and Lua; comments, composed
    keys and texts without "$" are not."""
    with tempfile.TemporaryDirectory() as root:
        files = {
            'resources/languages/language_ru.txt': '\ufeffA_KEY\t\tтекст\r\nRU_ONLY\tтолько\r\n',
            'resources/languages/language_en.txt': 'A_KEY\t\ttext\r\n',
            'src/x/planted.cpp': '// "$IN_COMMENT"\nauto a = translate("$A_KEY") + translate("$RU_ONLY");\n'
                                 'auto b = translate(QStringLiteral("$L_%1").arg(x)) + "$L_" + "plain";\n',
            'src/x/planted.ui': '<string>$A_KEY</string><string>$NOWHERE</string>\n',
            'data/scripts/planted.lua': '-- "$IN_LUA_COMMENT"\ntitle = "$LUA_MISSING", label = \'$A_KEY\'\n',
        }
        for name, content in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8', newline='') as f:
                f.write(content)
        got = missing(root)
        wanted = ['src/x/planted.cpp:2: "$RU_ONLY" is not in language_en.txt',
                  'src/x/planted.ui:1: "$NOWHERE" is not in language_ru/en.txt',
                  'data/scripts/planted.lua:2: "$LUA_MISSING" is not in language_ru/en.txt']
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
    found = missing(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print('%d key use(s) without a text in both language files' % len(found))
        return 1
    print('%d key uses, each in both language files' % len(used_keys(sys.argv[1])))
    return 0


if __name__ == '__main__':
    sys.exit(main())
