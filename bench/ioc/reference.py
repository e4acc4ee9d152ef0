#!/usr/bin/env python3
"""Reference run of the IOC patterns with Python's re module.

Usage: reference.py ARTICLE_FILE LINES_FILE
Prints, for article extraction and for line parsing: bytes, seconds and the
number of indicators found, one "name bytes seconds count" line each.
"""
import re
import sys
import time

ARTICLE = [
    (re.compile(r"\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b"), "ip"),
    (re.compile(r"\b[a-fA-F0-9]{32}\b"), "md5"),
    (re.compile(r"\b[a-fA-F0-9]{40}\b"), "sha1"),
    (re.compile(r"\b[a-fA-F0-9]{64}\b"), "sha256"),
]

CLASSIFIERS = [
    (re.compile(r"^\d{1,3}(\.\d{1,3}){3}$"), "ip"),
    (re.compile(r"(?i)^(https?|ftp)://[^\s/$.?#].[^\s]*$"), "url"),
    (re.compile(r"(?i)^[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}$"), "email"),
    (re.compile(r"(?i)^CVE-\d{4}-\d{4,7}$"), "cve"),
    (re.compile(r"(?i)^[a-z0-9][a-z0-9\-\.]+\.[a-z]{2,}$"), "domain"),
    (re.compile(r"(?i)^[0-9a-f]+$"), None),
]

TYPES = {"domain", "ip", "url", "md5", "sha1", "sha256", "email", "cve"}

REFANG = [("[.]", "."), ("(.)", "."), (" dot ", "."), ("[dot]", "."), (" . ", "."),
          ("hxxps://", "https://"), ("hxxp://", "http://"), ("hxxps", "https"),
          ("hxxp", "http"), ("[:]", ":"), ("[/]", "/"), ("[://]", "://"),
          ("[at]", "@"), (" at ", "@")]


def refang(s):
    s = s.strip()
    for a, b in REFANG:
        s = s.replace(a, b)
    return s


def parse_line(line):
    t = line.strip()
    if not t or t.startswith("#"):
        return None
    parts = t.split(",")
    if len(parts) == 2 and parts[0] and parts[1].lower() in TYPES:
        return (refang(parts[0]), parts[1].lower())
    value = refang(t)
    cand = value.strip()
    for rx, typ in CLASSIFIERS:
        if rx.search(cand):
            if typ is None:
                n = len(cand.encode())
                typ = "md5" if n == 32 else "sha1" if n == 40 else "sha256"
            return (value, typ)
    return None


def main():
    article = open(sys.argv[1], encoding="utf-8", errors="replace").read()
    lines = open(sys.argv[2], encoding="utf-8", errors="replace").read()

    # Like the program, both runs collect what they find as (value, type).
    start = time.perf_counter()
    found = []
    for rx, typ in ARTICLE:
        for m in rx.finditer(article):
            found.append((m.group(0), typ))
    secs = time.perf_counter() - start
    print("article", len(article.encode()), f"{secs:.6f}", len(found))

    start = time.perf_counter()
    found = []
    for line in lines.split("\n"):
        if line.endswith("\r"):
            line = line[:-1]
        parsed = parse_line(line)
        if parsed is not None:
            found.append(parsed)
    secs = time.perf_counter() - start
    print("lines", len(lines.encode()), f"{secs:.6f}", len(found))


if __name__ == "__main__":
    main()
