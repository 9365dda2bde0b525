#!/usr/bin/env python3
"""Writes the single-byte code-page tables of the data folder.

The program maps device texts through these tables ("ia5" texts in Windows-1251, "cptext"
texts in ISO/IEC 8859-1 to 8859-11). Each output line is

    0x<byte, 2 hex digits><TAB>0x<Unicode, 4 hex digits><TAB># <character name>

one per byte value that the code page defines, in byte order. The mappings come from
Python's own codecs module and the names from unicodedata, so the tables can be rebuilt on
any machine and reviewed against the Python version named in their header.

Usage: tools/gen_codepages.py [DATA_FOLDER]   (default: data/ beside tools/)
"""

import codecs
import os
import sys
import unicodedata

# (output path inside the data folder, Python codec name, title for the header)
TABLES = [("ISO8859/8859-%d.TXT" % n, "iso8859_%d" % n, "ISO/IEC 8859-%d" % n) for n in range(1, 12)]
TABLES.append(("MICSFT/CP1251.TXT", "cp1251", "Windows-1251"))


def char_name(ch):
    name = unicodedata.name(ch, "")
    if name:
        return name
    # Control characters have no name in the Unicode database; the published mapping files
    # label them the same way.
    return "<control>"


def table_lines(codec_name, title):
    decoder = codecs.getdecoder(codec_name)
    lines = [
        "#",
        "#\tName:     %s to Unicode" % title,
        "#\tSource:   Python %d.%d codecs module (%s), names from unicodedata %s"
        % (sys.version_info[0], sys.version_info[1], codec_name, unicodedata.unidata_version),
        "#\tWritten by tools/gen_codepages.py; do not edit by hand.",
        "#",
        "#\tFormat: byte (hex) TAB Unicode (hex) TAB # name",
        "#\tBytes the code page leaves undefined have no line.",
        "#",
    ]
    for byte in range(256):
        try:
            text, _ = decoder(bytes([byte]), "strict")
        except UnicodeDecodeError:
            continue
        if len(text) != 1:
            continue
        ch = text
        lines.append("0x%02X\t0x%04X\t# %s" % (byte, ord(ch), char_name(ch)))
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    for rel_path, codec_name, title in TABLES:
        path = os.path.join(data, rel_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="ascii", newline="\n") as out:
            out.write("\n".join(table_lines(codec_name, title)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
