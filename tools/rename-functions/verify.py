#!/usr/bin/python3
"""Compile check after a rename: clang++-14 -fsyntax-only on every TU that includes a changed file.

usage: verify.py <repo> [git-base]   (default base: HEAD; changed = git diff --name-only base)
Fast second opinion before the real builds (errors only, plus -Woverloaded-virtual as the ci build has).
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import rename  # noqa: E402
import json  # noqa: E402

repo = os.path.realpath(sys.argv[1])
base = sys.argv[2] if len(sys.argv) > 2 else "HEAD"
changed = set(os.environ["CHANGED"].split()) if os.environ.get("CHANGED") else set(subprocess.run(["git", "diff", "--name-only", base], cwd=repo, stdout=subprocess.PIPE, text=True,
                             check=True).stdout.split())
bdir = os.path.join(repo, rename.SCAN_DIR)
ents = rename.entries(repo, bdir)
rename.make_pchs(repo, ents, bdir)
cache = os.path.join(rename.TOOL, "cache")
todo = []
for e in ents:
    rel = os.path.relpath(e["file"], repo)
    deps = {rel}
    p = os.path.join(cache, rename.scan.cache_key(e) + ".json")
    if os.path.exists(p):
        deps |= set(json.load(open(p))["deps"])
    else:
        deps = None
    if deps is None or deps & changed:
        todo.append(e)
print("checking %d of %d translation units" % (len(todo), len(ents)), flush=True)


def check(e):
    args = [a for a in e["args"] if a not in ("-Wno-everything",)]
    cmd = ["clang++-14", "-fsyntax-only", "-w", "-Werror=overloaded-virtual", "-Woverloaded-virtual"] + args + \
        [e["file"]]
    r = subprocess.run(cmd, cwd=e["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return e["file"], r.returncode, r.stdout


bad = 0
with ThreadPoolExecutor(int(os.environ.get("JOBS", "4"))) as ex:
    for f, rc, out in ex.map(check, todo):
        if rc != 0:
            bad += 1
            print("FAIL %s\n%s" % (os.path.relpath(f, repo), "\n".join(out.splitlines()[:12])), flush=True)
print("%d failing translation units" % bad)
sys.exit(1 if bad else 0)
