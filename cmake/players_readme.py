#!/usr/bin/env python3
"""Writes the players' README.txt from the README's part for players.

  players_readme.py README.md VERSION OUT

The part under "## For players" (up to the next "## " heading) becomes plain
text for Notepad: no Markdown markup, paragraphs and list items wrapped at 78
columns, Windows line ends, the version and the licence at the top. A lead-in
in bold ("**Install.**") becomes a heading of its own; indented blocks (a
sample of the settings file) are kept as they are.
"""
import re
import sys
import textwrap

WIDTH = 78
LIST_ITEM = re.compile(r"^(- |\d+\. )")
LEAD_IN = re.compile(r"^\*\*(.+?)\*\*\s*")
LINK = re.compile(r"\[([^\]]+)\]\(([^)]+)\)")


def players_part(markdown):
    start = markdown.find("\n## For players\n")
    if start < 0:
        raise SystemExit("README.md has no part for players")
    part = markdown[start + 1:].split("\n", 1)[1]
    end = part.find("\n## ")
    return part if end < 0 else part[:end + 1]


def plain(text):
    text = LINK.sub(r"\1 (\2)", text)
    return text.replace("**", "").replace("`", "")


def blocks(lines):
    """Yields ("code", lines) for indented blocks after a blank line, and
    ("text", first-line prefix, joined text) for paragraphs and list items."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            yield ("blank",)
            i += 1
        elif line.startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            code = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                code.append(lines[i])
                i += 1
            while code and not code[-1].strip():
                code.pop()
                i -= 1
            yield ("code", code)
        else:
            words = [line.strip()]
            i += 1
            while (i < len(lines) and lines[i].strip() and not LIST_ITEM.match(lines[i])
                   and not (lines[i].startswith("    ") and not lines[i - 1].strip())):
                words.append(lines[i].strip())
                i += 1
            yield ("text", " ".join(words))


def render(markdown, version):
    out = ["Brevlin %s" % version, "=" * len("Brevlin %s" % version), ""]
    out += textwrap.wrap("Version %s. Brevlin is free software under the zlib licence: "
                         "see LICENSE.txt." % version, WIDTH)
    out.append("")
    after_heading = False
    for block in blocks(players_part(markdown).strip("\n").split("\n")):
        if block[0] == "blank":
            if out[-1] != "" and not after_heading:
                out.append("")
            after_heading = False
            continue
        after_heading = False
        if block[0] == "blank":
            pass
        elif block[0] == "code":
            out += [line.rstrip() for line in block[1]]
        else:
            text = block[1]
            lead = LEAD_IN.match(text)
            if lead:
                heading = plain(lead.group(1)).rstrip(".")
                out += [heading, "-" * len(heading)]
                text = text[lead.end():]
                if not text:
                    after_heading = True
                    continue
            item = LIST_ITEM.match(text)
            indent = " " * len(item.group(1)) if item else ""
            out += textwrap.wrap(plain(text), WIDTH, subsequent_indent=indent,
                                 break_long_words=False, break_on_hyphens=False)
    while out[-1] == "":
        out.pop()
    for number, line in enumerate(out, 1):
        if len(line) > WIDTH:
            raise SystemExit("README.txt line %d is longer than %d columns: %s" % (number, WIDTH, line))
    return "\r\n".join(out) + "\r\n"


def main():
    source, version, target = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        text = render(f.read(), version)
    with open(target, "w", encoding="ascii", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
