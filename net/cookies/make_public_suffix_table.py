#!/usr/bin/env python3
"""Compiles the public suffix list file into the sorted C++ tables of public_suffix_table.h.

Usage: make_public_suffix_table.py LIST_FILE OUTPUT_INC

Each rule is kept as written (UTF-8) and, when it holds non-ASCII labels, also in the punycode
form that host names in addresses use. Refuses a list that is plainly not the list (too few
rules, or without the rules every list has), so a build never carries an empty table.
"""
import sys


def ascii_form(rule):
    labels = []
    for label in rule.split("."):
        if label.isascii():
            labels.append(label)
        else:
            labels.append("xn--" + label.encode("punycode").decode("ascii"))
    return ".".join(labels)


def literal(text):
    # Octal escapes stop after three digits, so a following digit is never swallowed.
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if byte < 0x20 or byte >= 0x7F or ch in '"\\?':
            out.append("\\%03o" % byte)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_public_suffix_table.py LIST_FILE OUTPUT_INC")
    names, wildcards, exceptions = set(), set(), set()
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("//"):
                continue
            rule = words[0].lower()
            if rule.startswith("!"):
                table, rule = exceptions, rule[1:]
            elif rule.startswith("*."):
                table, rule = wildcards, rule[2:]
            else:
                table = names
            if not rule or "*" in rule or rule.startswith(".") or rule.endswith("."):
                sys.exit("make_public_suffix_table.py: unexpected rule " + words[0])
            table.add(rule)
            table.add(ascii_form(rule))
    if len(names) < 1000 or not {"com", "co.uk", "github.io"} <= names or "ck" not in wildcards:
        sys.exit("make_public_suffix_table.py: " + sys.argv[1] + " is not a public suffix list")

    def table(name, rules):
        ordered = sorted(rules, key=lambda r: r.encode("utf-8"))
        body = ",\n".join("    " + literal(r) for r in ordered)
        return "constexpr std::string_view %s[] = {\n%s,\n};\n" % (name, body)

    with open(sys.argv[2], "w", encoding="ascii") as out:
        out.write("// Generated from %s by make_public_suffix_table.py; do not edit.\n"
                  % sys.argv[1].replace("\n", " "))
        out.write(table("kSuffixNames", names))
        out.write(table("kSuffixWildcards", wildcards))
        out.write(table("kSuffixExceptions", exceptions))


main()
