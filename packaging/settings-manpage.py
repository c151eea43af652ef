#!/usr/bin/env python3
"""Writes quillary-agent-settings(5) from docs/settings.md, so the page and the reference never
differ: headings become sections, tables one tagged paragraph per row, lists and code blocks
their roff forms.

usage: settings-manpage.py SETTINGS_MD VERSION OUTPUT
"""

import re
import sys


def inline(text):
    """Markdown inline text as roff: code bold, links as their text, roff's specials escaped."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text)
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("\\fB" + part[1:-1].replace("-", "\\-") + "\\fR")
        else:
            out.append(part.replace("-", "\\-"))
    return "".join(out)


def line(text):
    """A text line that roff does not take for a request."""
    return "\\&" + text if text.startswith((".", "'")) else text


def cells(row):
    return [cell.strip() for cell in row.strip().strip("|").split("|")]


def convert(markdown, version):
    out = [
        '.TH QUILLARY-AGENT-SETTINGS 5 "2024-06-03" "Quillary Agent %s" "File Formats"' % version,
        ".SH NAME",
        "quillary-agent-settings \\- the settings files of the Quillary Agent",
        ".SH DESCRIPTION",
    ]
    lines = markdown.splitlines()
    i = 0
    while i < len(lines):
        text = lines[i]
        if text.startswith("# "):  # the title: NAME says it
            i += 1
        elif text.startswith("## "):
            out.append('.SH "%s"' % inline(text[3:]).upper().replace('"', ""))
            i += 1
        elif text.startswith("### "):
            out.append('.SS "%s"' % inline(text[4:]).replace('"', ""))
            i += 1
        elif text.startswith("```"):
            out += [".PP", ".RS", ".nf"]
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(line(lines[i].replace("\\", "\\e").replace("-", "\\-")))
                i += 1
            out += [".fi", ".RE"]
            i += 1
        elif text.startswith("|"):
            header = cells(text)
            i += 2  # the header and its rule
            while i < len(lines) and lines[i].startswith("|"):
                row = cells(lines[i])
                out += [".TP", line(inline(row[0]))]
                details = [
                    "%s: %s" % (name, value)
                    for name, value in zip(header[1:-1], row[1:-1])
                    if value
                ]
                body = inline(row[-1])
                if details:
                    body += " (" + inline("; ".join(details)) + ")"
                out.append(line(body))
                i += 1
        elif re.match(r"^(\d+\.|-) ", text):
            marker = re.match(r"^(\d+\.|-) ", text).group(1)
            item = [text[len(marker) + 1:].strip()]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                item.append(lines[i].strip())
                i += 1
            out += ['.IP "%s" 4' % ("\\(bu" if marker == "-" else marker), line(inline(" ".join(item)))]
        elif not text.strip():
            i += 1
        else:
            paragraph = []
            while i < len(lines) and lines[i].strip() and not re.match(r"^(#|```|\||\d+\. |- )", lines[i]):
                paragraph.append(lines[i].strip())
                i += 1
            out += [".PP", line(inline(" ".join(paragraph)))]
    out += [
        ".SH FILES",
        ".TP",
        ".I /usr/share/doc/quillary-agent/examples/settings/",
        "The sample settings files.",
        ".TP",
        ".I /usr/share/quillary-agent/settings.schema.json",
        "The JSON Schema of the property-list keys.",
        '.SH "SEE ALSO"',
        ".BR quillary-agent (1)",
    ]
    return "\n".join(out) + "\n"


def main():
    source, version, output = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        page = convert(f.read(), version)
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
