#!/usr/bin/python3
"""Checks a package's section of THIRD-PARTY-NOTICES.txt (scripts/notices.sh):
that the first section of PACKAGE names EXECUTABLE on its "in:" line and has
terms, either its own text after its "terms:" line or a reference to an
earlier section that has one. A section starts with "N. PACKAGE VERSION"
right after a rule of 78 dashes. Says what is missing and fails otherwise.

    notices_section.py NOTICES PACKAGE EXECUTABLE

Only the standard library: it runs wherever the tests run.
"""
import re
import sys

RULE = "-" * 78
REFERENCE = re.compile(r"   terms: .*, the same text as in section ([0-9]+)$")


class Section:
    def __init__(self, number, package):
        self.number, self.package = number, package
        self.names = set()
        self.refers = None
        self.text_lines = 0


def sections(lines):
    """The numbered sections, in order, with what each says of itself."""
    found, current, after_rule, in_text = [], None, False, False
    for line in lines:
        if line == RULE:
            current, after_rule, in_text = None, True, False
            continue
        heading = re.match(r"([0-9]+)\. (\S+)", line) if after_rule else None
        after_rule = False
        if heading:
            current = Section(int(heading.group(1)), heading.group(2))
            found.append(current)
            continue
        if current is None:
            continue
        if in_text and line.strip():
            current.text_lines += 1
        if line.startswith("   in: "):
            current.names.update(line[len("   in: "):].split(", "))
        elif line.startswith("   terms: "):
            reference = REFERENCE.match(line)
            if reference:
                current.refers = int(reference.group(1))
            in_text = True
    return found


def problems(lines, package, executable):
    found = sections(lines)
    mine = next((s for s in found if s.package == package), None)
    if mine is None:
        return [f"no section of {package}"]
    missing = []
    if executable not in mine.names:
        missing.append(f"section {mine.number} ({package}) does not name {executable}")
    with_text = {s.number for s in found if s.text_lines > 0}
    if mine.number not in with_text and mine.refers not in with_text:
        missing.append(f"section {mine.number} ({package}) has no terms")
    return missing


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: notices_section.py NOTICES PACKAGE EXECUTABLE")
    # Lines as the file breaks them: only at newlines.
    with open(sys.argv[1], encoding="utf-8", errors="replace", newline="") as file:
        lines = file.read().split("\n")
    missing = problems(lines, sys.argv[2], sys.argv[3])
    if missing:
        sys.exit("\n".join(missing))


if __name__ == "__main__":
    main()
