#!/usr/bin/env python3
"""Checks that README.md and the guides in docs/ still tell the truth about the programs.

- Every option the README gives korvan (its option table, and every `korvan` or `./run.sh`
  command line) is one that `korvan --help` lists.
- Every korvanctl command line names a verb that `korvanctl --help` lists, and every option
  on it is in that verb's usage text.
- Every path in the repository the documents name (in backticks, in a command line or as a
  link) exists, and every program under build/bin/ they run is built.
- Every picture they show exists, is a PNG, and is one that scripts/docs-pictures.sh makes,
  so none of them is hand-made; and every picture in docs/images is shown somewhere.

usage: check_readme.py SOURCE_DIR BIN_DIR
Prints one line per broken statement and exits 1, or prints what it checked and exits 0.
"""
import os
import re
import subprocess
import sys

ROOTS = ("src/", "tools/", "tests/", "data/", "resources/", "docs/", "scripts/", "bench/", "cmake/")
DOCUMENTS = ("README.md", "docs/user-guide.en.md", "docs/user-guide.ru.md", "docs/developer-guide.md")


def run_help(program):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    result = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60, env=env)
    if result.returncode != 0:
        raise SystemExit(f"{program} --help exited with {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def code_lines(text):
    """The lines of fenced code blocks, without their comments."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = not inside
            continue
        if inside:
            lines.append(line.split("  #", 1)[0].strip())
    return lines


def options_of(words):
    return [w.split("=", 1)[0] for w in words if re.fullmatch(r"--?[a-z][a-z-]*(=\S*)?", w)]


def korvan_listed(help_text):
    return set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", help_text))


def korvanctl_usages(help_text):
    """verb -> the usage lines of that verb."""
    usages = {}
    for line in help_text.splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "korvanctl" and not words[1].startswith("-"):
            usages.setdefault(words[1], []).append(line)
    return usages


def main():
    source, bin_dir = sys.argv[1], sys.argv[2]
    korvan_help = run_help(os.path.join(bin_dir, "korvan"))
    korvanctl_help = run_help(os.path.join(bin_dir, "korvanctl"))
    listed = korvan_listed(korvan_help)
    usages = korvanctl_usages(korvanctl_help)
    texts = {name: open(os.path.join(source, name), encoding="utf-8").read() for name in DOCUMENTS}
    readme = texts["README.md"]
    problems, checked = [], 0

    # korvan's options: the table rows, and every command line that starts korvan.
    table = re.search(r"\| `korvan` option \|.*?\n\n", readme, re.S)
    if not table:
        problems.append("README.md: the table of korvan's options is gone")
    else:
        for option in re.findall(r"`(--?[a-z][a-z-]*)", table.group(0)):
            checked += 1
            if option not in listed:
                problems.append(f"README.md: korvan option {option} is not in `korvan --help`")
    for name, text in texts.items():
        for line in code_lines(text):
            words = line.split()
            for start, word in enumerate(words):
                if os.path.basename(word) in ("korvan", "run.sh") and not word.startswith("-"):
                    for option in options_of(words[start + 1:]):
                        checked += 1
                        if option not in listed:
                            problems.append(f"{name}: `{line}`: {option} is not in `korvan --help`")
                    break
                if os.path.basename(word) == "korvanctl":
                    rest = words[start + 1:]
                    checked += 1
                    if not rest or (rest[0] not in usages and rest[0] not in ("--version", "--help")):
                        problems.append(f"{name}: `{line}`: korvanctl has no verb {rest[:1]}")
                    elif rest[0] in usages:
                        usage = " ".join(usages[rest[0]])
                        for option in options_of(rest[1:]):
                            checked += 1
                            if option not in usage:
                                problems.append(f"{name}: `{line}`: {option} is not in the usage of {rest[0]}")
                    break

    # Paths: in backticks, in command lines, as links and pictures.
    for name, text in texts.items():
        base = os.path.dirname(os.path.join(source, name))
        candidates = set(re.findall(r"`([^`\s]+)`", text))
        for line in code_lines(text):
            candidates.update(line.split())
        for candidate in candidates:
            path = candidate.rstrip(".,:;)")
            if path.startswith(ROOTS) and "*" not in path and not re.search(r"(^|/)[A-Z_]{2,}(/|$)", path):
                checked += 1
                if not os.path.exists(os.path.join(source, path)):
                    problems.append(f"{name}: {path} does not exist")
            elif path.startswith("build/bin/"):
                checked += 1
                if not os.path.exists(os.path.join(bin_dir, path[len("build/bin/"):])):
                    problems.append(f"{name}: {path} is not built")
        for target in re.findall(r"\]\(([^)#\s]+)\)", text):
            if "://" in target:
                continue
            checked += 1
            if not os.path.exists(os.path.join(base, target)):
                problems.append(f"{name}: the link {target} leads nowhere")

    # Pictures: shown somewhere, PNG, and made by the pictures script.
    script = open(os.path.join(source, "scripts/docs-pictures.sh"), encoding="utf-8").read()
    for name, text in texts.items():
        base = os.path.dirname(os.path.join(source, name))
        for picture in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text):
            checked += 1
            path = os.path.normpath(os.path.join(base, picture))
            if not os.path.isfile(path):
                continue  # reported as a broken link above
            with open(path, "rb") as f:
                if f.read(8) != b"\x89PNG\r\n\x1a\n":
                    problems.append(f"{name}: {picture} is not a PNG")
            if os.path.basename(path) not in script:
                problems.append(f"{name}: {picture} is not made by scripts/docs-pictures.sh")

    shown = set()
    for name, text in texts.items():
        base = os.path.dirname(os.path.join(source, name))
        shown.update(os.path.normpath(os.path.join(base, p)) for p in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text))
    pictures = os.path.join(source, "docs", "images")
    for picture in sorted(os.listdir(pictures)) if os.path.isdir(pictures) else []:
        checked += 1
        if os.path.normpath(os.path.join(pictures, picture)) not in shown:
            problems.append(f"docs/images/{picture} is shown by no document: remove it from the pictures script")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{checked} statements of README.md and docs/ checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
