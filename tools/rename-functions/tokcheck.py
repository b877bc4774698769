"""Check that an edit changed identifiers from the rename table only.

A small C++ lexer: comments and whitespace are dropped, string/char literals (raw ones too),
numbers, identifiers and punctuation are tokens. Old and new token streams must have the same
length and differ only where an old identifier of the table became its new name.
"""
import os
import re

TOKEN = re.compile(rb"""
    (?P<ws>\s+)
  | (?P<lc>//[^\n]*)
  | (?P<bc>/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")
  | (?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<chr>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<num>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.']|)*)
  | (?P<id>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<p>.)
""", re.S | re.X)


def tokens(data):
    out = []
    for m in TOKEN.finditer(data):
        k = m.lastgroup
        if k in ("ws", "lc", "bc"):
            continue
        if k == "delim":
            k = "raw"
        out.append((k if k != "delim" else "raw", m.group(0)))
    return out


def check(repo, originals, table):
    bad = []
    t = {k.encode(): v.encode() for k, v in table.items()}
    for rel, old in originals.items():
        new = open(os.path.join(repo, rel), "rb").read()
        a, b = tokens(old), tokens(new)
        if len(a) != len(b):
            bad.append("%s: %d tokens before, %d after" % (rel, len(a), len(b)))
            continue
        for (ka, va), (kb, vb) in zip(a, b):
            if va == vb:
                continue
            if ka == "id" and kb == "id" and t.get(va) == vb:
                continue
            bad.append("%s: %r became %r" % (rel, va.decode(errors="replace"), vb.decode(errors="replace")))
            break
    return bad


def check_git(repo, base, table):
    """Check every file changed since `base` (used after commits)."""
    import subprocess
    files = subprocess.run(["git", "diff", "--name-only", base, "--", "*.cpp", "*.h"], cwd=repo,
                           stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    originals = {}
    for f in files:
        originals[f] = subprocess.run(["git", "show", "%s:%s" % (base, f)], cwd=repo, stdout=subprocess.PIPE,
                                      check=True).stdout
    return check(repo, originals, table)
