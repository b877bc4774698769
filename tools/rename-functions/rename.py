#!/usr/bin/python3
"""Rename the repository's UpperCamelCase functions and methods to lowerCamelCase.

usage: run <repo> [--dry-run] [--jobs N] [--only DIR[,DIR]] [--no-build]
"""
import argparse
import json
import multiprocessing
import os
import re
import shlex
import subprocess
import sys
import time

TOOL = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, TOOL)
import scan  # noqa: E402

SCAN_DIR = "build/names-scan"
PCH_MACROS = set()
PCH_JOBS = [4]
CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq final override import module
emit signals slots foreach forever""".split())


def log(*a):
    print(*a, flush=True)


def lower_first(name):
    """InitLogFile -> initLogFile, FTPConnect -> ftpConnect, URLText -> urlText, ID -> id."""
    for pre, low in (("SFtp", "sftp"), ("SFTP", "sftp"), ("IPv", "ipv")):
        if name.startswith(pre):
            return low + name[len(pre):]
    m = re.match(r"^([A-Z]+)(.*)$", name)
    caps, rest = m.group(1), m.group(2)
    if len(caps) == 1 or not rest:
        return caps.lower() + rest
    if rest[0].islower():
        # the last capital starts the next word
        return caps[:-1].lower() + caps[-1] + rest
    return caps.lower() + rest


def read_table(path):
    table = {}
    if not os.path.exists(path):
        return table
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = line.split(None, 1)
        table[parts[0]] = parts[1].strip() if len(parts) > 1 else ""
    return table


def sh(cmd, cwd, quiet=True):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        log(r.stdout[-4000:])
        raise SystemExit("failed: %s" % " ".join(cmd))
    return r.stdout


def prepare_build(repo, jobs):
    """Configure a scan tree (ci preset + benchmarks) and generate moc/uic headers only."""
    bdir = os.path.join(repo, SCAN_DIR)
    t = time.time()
    sh(["cmake", "--preset", "ci", "-B", bdir, "-DTRAVESKO_BUILD_BENCH=ON"], repo)
    # moc and uic only: the autogen targets would first build the libraries they link
    infos = []
    for root, dirs, files in os.walk(bdir):
        if "AutogenInfo.json" in files:
            infos.append(os.path.join(root, "AutogenInfo.json"))
    cfg = "Debug"

    def gen(info):
        # the target's binary dir is the parent of CMakeFiles/
        cwd = os.path.dirname(os.path.dirname(os.path.dirname(info)))
        return subprocess.run(["cmake", "-E", "cmake_autogen", info, cfg], cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(jobs) as ex:
        for info, r in zip(infos, ex.map(gen, infos)):
            if r.returncode != 0:
                log("autogen failed for %s: %s" % (info, r.stdout[-500:]))
    auto = infos
    log("scan tree ready in %.0fs (%d autogen targets)" % (time.time() - t, len(auto)))
    return bdir


def entries(repo, bdir):
    out = []
    seen = set()
    for e in json.load(open(os.path.join(bdir, "compile_commands.json"))):
        f = os.path.realpath(e["file"])
        if not f.startswith(repo + os.sep) or f.startswith(os.path.join(repo, "build") + os.sep):
            continue
        if f in seen:
            continue
        seen.add(f)
        argv = shlex.split(e["command"]) if "command" in e else list(e["arguments"])
        args = []
        skip = False
        for a in argv[1:]:
            if skip:
                skip = False
                continue
            if a in ("-o",):
                skip = True
                continue
            if a == "-c" or os.path.realpath(os.path.join(e["directory"], a)) == f:
                continue
            if a.startswith("-fsanitize") or a.startswith("-fno-sanitize") or a == "-Werror":
                continue
            args.append(a)
        args += ["-Wno-unknown-warning-option", "-Wno-everything", "-ferror-limit=0"]
        out.append({"file": f, "args": args, "directory": e["directory"]})
    return out


def system_headers(repo):
    """Standard library and Qt headers the repository includes (for the precompiled headers)."""
    hs = set()
    pat = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)
    for root, dirs, files in os.walk(repo):
        dirs[:] = [d for d in dirs if d not in ("build", ".git") and not d.startswith("build-")]
        for fn in files:
            if fn.endswith((".cpp", ".h")):
                for h in pat.findall(open(os.path.join(root, fn), encoding="utf-8", errors="replace").read()):
                    if ("/" not in h and "." not in h) or h.startswith(("Qt", "gtest/", "gmock/")):
                        hs.add(h)
    return sorted(hs)


def make_pchs(repo, ents, bdir):
    """One precompiled header of the std and Qt headers per set of macro definitions.

    Parsing Qt and the standard library once per group instead of once per file makes the scan
    several times faster; what the headers declare is the same either way."""
    hs = system_headers(repo)
    groups = {}
    for e in ents:
        test = e["file"].startswith(os.path.join(repo, "tests") + os.sep)
        # only the macros the std and Qt headers look at; the TU's own -D flags still apply after the PCH
        key = tuple(sorted(a for a in e["args"] if a.startswith(("-DQT_", "-D_", "-std", "-f")))) + \
            (("test",) if test else ())
        groups.setdefault(key, []).append(e)
    pdir = os.path.join(bdir, "names-pch")
    os.makedirs(pdir, exist_ok=True)
    import hashlib
    jobs = []
    for key, es in groups.items():
        gid = hashlib.sha1(repr(key).encode()).hexdigest()[:12]
        hdr = os.path.join(pdir, gid + ".h")
        with open(hdr, "w") as fh:
            for h in hs:
                if h.startswith(("gtest/", "gmock/")) and "test" not in key:
                    continue
                fh.write("#if __has_include(<%s>)\n#include <%s>\n#endif\n" % (h, h))
        incs = []
        for e in es:
            it = iter(e["args"])
            for a in it:
                if a in ("-isystem", "-I"):
                    d = next(it)
                    if [a, d] not in incs:
                        incs.append([a, d])
                elif a.startswith("-I") and [a] not in incs:
                    incs.append([a])
        flat = [x for p in incs for x in p]
        others = [a for a in es[0]["args"] if a.startswith(("-DQT_", "-D_", "-std", "-f"))]
        pch = os.path.join(pdir, gid + ".pch")
        if os.path.exists(pch) and os.path.exists(hdr + ".done") and open(hdr + ".done").read() == repr(hs):
            for e in es:
                e["args"] = ["-include-pch", pch, "-Xclang", "-fno-validate-pch"] + e["args"]
            if os.path.exists(pch + ".macros"):
                PCH_MACROS.update(re.findall(r"^#define (\w+)", open(pch + ".macros").read(), re.M))
            continue
        cmd = ["clang++-14", "-x", "c++-header"] + others + flat + ["-w", hdr, "-o", pch]
        mcmd = ["clang++-14", "-x", "c++"] + others + flat + ["-w", "-dM", "-E", hdr, "-o", pch + ".macros"]
        jobs.append((key, es, pch, cmd, mcmd))
    log("building %d precompiled headers" % len(jobs))
    from concurrent.futures import ThreadPoolExecutor

    def build(j):
        r = subprocess.run(j[3], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        subprocess.run(j[4], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return r
    with ThreadPoolExecutor(PCH_JOBS[0]) as ex:
        for (key, es, pch, cmd, mcmd), r in zip(jobs, ex.map(build, jobs)):
            if r.returncode != 0:
                log("  precompiled header failed, its %d files parse without: %s" % (len(es), r.stdout[-500:]))
                continue
            if os.path.exists(pch + ".macros"):
                PCH_MACROS.update(re.findall(r"^#define (\w+)", open(pch + ".macros").read(), re.M))
            open(pch[:-4] + ".h.done", "w").write(repr(system_headers(repo)))
            for e in es:
                e["args"] = ["-include-pch", pch, "-Xclang", "-fno-validate-pch"] + e["args"]


def worker(job):
    repo, entry = job
    os.chdir(entry["directory"])
    return scan.scan_entry((repo, entry))


def collect(repo, ents, jobs, cache_dir):
    os.makedirs(cache_dir, exist_ok=True)
    results = {}
    todo = []
    import hashlib
    for e in ents:
        key = scan.cache_key(e)
        p = os.path.join(cache_dir, key + ".json")
        if os.path.exists(p):
            try:
                d = json.load(open(p))
                okc = True
                for rel, h in d["deps"].items():
                    fp = os.path.join(repo, rel)
                    if not os.path.exists(fp) or hashlib.sha1(open(fp, "rb").read()).hexdigest() != h:
                        okc = False
                        break
                if okc:
                    results[e["file"]] = d
                    continue
            except Exception:  # noqa: BLE001 - a broken cache entry is rescanned
                pass
        todo.append(e)
    log("scan: %d translation units, %d cached, %d to parse" % (len(ents), len(results), len(todo)))
    t = time.time()
    if todo:
        with multiprocessing.Pool(jobs) as pool:
            n = 0
            for f, d in pool.imap_unordered(worker, [(repo, e) for e in todo]):
                n += 1
                if "fatal" in d:
                    log("  FAILED to parse %s: %s" % (f, d["fatal"]))
                    continue
                if d["errors"]:
                    log("  parse errors in %s: %s" % (os.path.relpath(f, repo), d["errors"][:2]))
                results[f] = d
                e = [x for x in todo if x["file"] == f][0]
                json.dump(d, open(os.path.join(cache_dir, scan.cache_key(e) + ".json"), "w"))
                if n % 50 == 0:
                    log("  parsed %d/%d (%.0fs)" % (n, len(todo), time.time() - t))
    log("scan done in %.0fs" % (time.time() - t))
    return results


def string_lookups(repo):
    """Names that a string or a meta-object macro looks up (never renamed)."""
    names = {}
    pats = [re.compile(r"\b(?:SIGNAL|SLOT|METHOD)\s*\(\s*([A-Za-z_]\w*)"),
            re.compile(r"invokeMethod\s*\([^;]*?\"([A-Za-z_]\w*)\""),
            re.compile(r"Q_PROPERTY\s*\(([^)]*)\)"),
            re.compile(r"indexOf(?:Method|Slot|Signal)\s*\(\s*\"([A-Za-z_]\w*)"),
            re.compile(r"<slot>\s*([A-Za-z_]\w*)\s*\("),
            re.compile(r"<(?:signal|slot)>\s*([A-Za-z_]\w*)")]
    for root, dirs, files in os.walk(repo):
        dirs[:] = [d for d in dirs if d not in ("build", ".git") and not d.startswith("build-")]
        for fn in files:
            if not fn.endswith((".cpp", ".h", ".ui", ".qml")):
                continue
            p = os.path.join(root, fn)
            txt = open(p, encoding="utf-8", errors="replace").read()
            for pat in pats:
                for m in pat.finditer(txt):
                    for w in re.findall(r"[A-Za-z_]\w*", m.group(1)):
                        if w[0].isupper():
                            names.setdefault(w, os.path.relpath(p, repo))
    return names


def decide(repo, results, hand_map, hand_skip, extra_macros):
    decls = {}
    refs = []
    classes = {}
    nsnames = {}
    funcs = {}
    lowrefs = []
    macros = set(extra_macros)
    globs = set()
    for d in results.values():
        for x in d["decls"]:
            decls.setdefault(x["name"], {})[(x["file"], x["off"])] = x
        refs += d["refs"]
        for k, v in d["classes"].items():
            c = classes.setdefault(k, {"name": v["name"], "members": set(), "ext_virtual": set(), "bases": set()})
            c["members"] |= set(v["members"])
            c["ext_virtual"] |= set(v["ext_virtual"])
            c["bases"] |= set(v["bases"])
        for k, v in d["nsnames"].items():
            nsnames.setdefault(k, set()).update(v)
        for k, v in d["funcs"].items():
            funcs.setdefault(k, set()).update(v)
        lowrefs += d["lowrefs"]
        macros.update(d["macros"])
        globs.update(d["globals"])

    strings = string_lookups(repo)
    # external function names with an upper-case name that our code calls (Crypto++, gtest ...)
    external_called = {r["name"] for r in refs if r["repo"] is False}

    table = {}
    skipped = {}
    for name, ds in sorted(decls.items()):
        new = hand_map.get(name) or lower_first(name)
        why = None
        if name in hand_skip:
            why = "hand skip: " + (hand_skip[name] or "listed in skip.txt")
        elif any(x["ext_override"] for x in ds.values()):
            why = "overrides a virtual function declared outside the repository"
        elif any(x["extern_c"] for x in ds.values()):
            why = 'extern "C"'
        elif name in strings:
            why = "looked up by name (%s)" % strings[name]
        elif not all(x["ok"] for x in ds.values()):
            bad = [x for x in ds.values() if not x["ok"]][0]
            why = "declared through a macro (%s:%d)" % (bad["file"], bad["off"])
        elif new in CXX_KEYWORDS:
            why = "new name %s is a keyword" % new
        elif new in macros:
            why = "new name %s is a macro" % new
        elif name in external_called:
            why = "a library function of that name is also called"
        if why:
            skipped[name] = why
        else:
            table[name] = new

    def reason(name, why):
        if name in table:
            del table[name]
            skipped[name] = why

    # same new name from two old names anywhere: keep it simple, report
    bynew = {}
    for o, n in table.items():
        bynew.setdefault(n, []).append(o)
    for n, olds in bynew.items():
        if len(olds) > 1:
            for o in olds:
                reason(o, "new name %s also comes from %s" % (n, ", ".join(x for x in olds if x != o)))

    # class scope: the new name must not be a member (own, inherited from Qt or ours, or a subclass's)
    for ck, c in classes.items():
        mem = c["members"]
        for o in list(table):
            if o in mem and table[o] in mem:
                reason(o, "class %s already has a member %s" % (c["name"], table[o]))

    # namespace scope
    for ns, names in nsnames.items():
        for o in list(table):
            if o in names and table[o] in names:
                reason(o, "namespace %s already declares %s" % (ns or "::", table[o]))
    for o in list(table):
        if table[o] in globs and any(x["cls"] is None for x in decls[o].values()):
            reason(o, "new name %s is a global C/system name" % table[o])

    # reference sites: locals and parameters, members of the class the code sits in
    for r in refs:
        o = r["name"]
        if o not in table:
            continue
        n = table[o]
        if r["func"] and n in funcs.get(r["func"], ()):
            reason(o, "a local or parameter %s where it is used (%s)" % (n, r["file"]))
        elif r["cls"] and r["cls"] in classes and n in classes[r["cls"]]["members"] and \
                o not in classes[r["cls"]]["members"]:
            reason(o, "used inside class %s, which has a member %s (%s)" % (classes[r["cls"]]["name"], n, r["file"]))
    # references to something else of the new name from a scope where ours becomes visible
    new2old = {n: o for o, n in table.items()}
    for r in lowrefs:
        o = new2old.get(r["name"])
        if not o:
            continue
        ours = {"%s:%s" % (x["file"], x["off"]) for x in decls[o].values()}
        if r["target"] in ours:
            continue
        if r["cls"] and r["cls"] in classes and o in classes[r["cls"]]["members"]:
            reason(o, "class %s calls another %s (%s)" % (classes[r["cls"]]["name"], r["name"], r["file"]))
        elif any(x["cls"] is None and (r["ns"] + "::").startswith(x["ns"] + "::") for x in decls[o].values()):
            reason(o, "code in %s calls another %s (%s)" % (r["ns"] or "::", r["name"], r["file"]))
    # a dependent (template) call whose target is unknown cannot be told apart from a library
    # function; rename it only when no library function of that name is called anywhere
    return table, skipped, decls, refs


def edits_for(table, decls, refs):
    edits = {}
    unsure = []
    for name, ds in decls.items():
        if name not in table:
            continue
        for x in ds.values():
            edits.setdefault(x["file"], {})[x["off"]] = name
    for r in refs:
        if r["name"] not in table:
            continue
        if r["repo"] is False:
            continue
        if not r["ok"]:
            unsure.append(r)
            continue
        edits.setdefault(r["file"], {})[r["off"]] = r["name"]
    return edits, unsure


def dependent_calls(repo, table, decls, refs, edits):
    """Calls `x.Name(` / `x->Name(` that libclang leaves unresolved (a member call on a template
    parameter inside a template): the AST has no name for them, so they are found by token.
    A token is taken only where no reference of any kind was recorded (library calls such as
    Crypto++'s are recorded with their target and never land here)."""
    import tokcheck
    known = {(r["file"], r["off"]) for r in refs}
    for ds in decls.values():
        known |= {(x["file"], x["off"]) for x in ds.values()}
    found = 0
    files = {r["file"] for r in refs} | {x["file"] for ds in decls.values() for x in ds.values()}
    for rel in sorted(files):
        data = open(os.path.join(repo, rel), "rb").read()
        toks = [(m.lastgroup, m.group(0), m.start()) for m in tokcheck.TOKEN.finditer(data)
                if m.lastgroup not in ("ws", "lc", "bc")]
        for i in range(2, len(toks) - 1):
            k, v, off = toks[i]
            if k != "id":
                continue
            name = v.decode()
            if name not in table or (rel, off) in known or toks[i + 1][1] != b"(":
                continue
            prev = toks[i - 1][1]
            if prev == b"." or (prev == b">" and toks[i - 2][1] == b"-" and toks[i - 2][2] + 1 == toks[i - 1][2]):
                edits.setdefault(rel, {})[off] = name
                found += 1
    log("%d dependent member calls in templates found by token" % found)


def apply(repo, edits, table):
    changed = []
    for rel, offs in sorted(edits.items()):
        p = os.path.join(repo, rel)
        data = open(p, "rb").read()
        out = data
        for off in sorted(offs, reverse=True):
            old = offs[off].encode()
            assert out[off:off + len(old)] == old, (rel, off, old)
            out = out[:off] + table[offs[off]].encode() + out[off + len(old):]
        if out != data:
            open(p, "wb").write(out)
            changed.append(rel)
    return changed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repo")
    ap.add_argument("--dry-run", action="store_true")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="", help="comma separated top folders whose files are edited")
    ap.add_argument("--no-pch", action="store_true", help="parse every file with all its headers")
    ap.add_argument("--no-build", action="store_true", help="reuse the scan tree as it is")
    a = ap.parse_args()
    repo = os.path.realpath(a.repo)
    t0 = time.time()
    bdir = os.path.join(repo, SCAN_DIR)
    if not a.no_build or not os.path.exists(os.path.join(bdir, "compile_commands.json")):
        bdir = prepare_build(repo, a.jobs)
    ents = entries(repo, bdir)
    PCH_JOBS[0] = a.jobs
    if not a.no_pch:
        make_pchs(repo, ents, bdir)
    results = collect(repo, ents, a.jobs, os.path.join(TOOL, "cache"))
    hand_map = read_table(os.path.join(TOOL, "map.txt"))
    hand_skip = read_table(os.path.join(TOOL, "skip.txt"))
    table, skipped, decls, refs = decide(repo, results, hand_map, hand_skip, PCH_MACROS)
    edits, unsure = edits_for(table, decls, refs)
    for u in unsure:
        # a reference inside a macro expansion that we cannot edit in place
        if u["name"] in table:
            skipped[u["name"]] = "referenced from a macro body (%s:%d)" % (u["file"], u["off"])
            del table[u["name"]]
    if unsure:
        edits, _ = edits_for(table, decls, refs)
    dependent_calls(repo, table, decls, refs, edits)
    if a.only:
        # only names whose every occurrence lies in the given folders (a partial rename that builds)
        tops = tuple(x.strip().rstrip("/") + "/" for x in a.only.split(","))
        outside = {n for rel, offs in edits.items() if not rel.startswith(tops) for n in offs.values()}
        for n in outside:
            table.pop(n, None)
        log("--only %s: %d names used outside those folders left for a later run" % (a.only, len(outside)))
        edits, _ = edits_for(table, decls, refs)
        dependent_calls(repo, table, decls, refs, edits)
    report = os.path.join(TOOL, "last-run.txt")
    with open(report, "w") as fh:
        for o in sorted(table):
            fh.write("RENAME %s -> %s\n" % (o, table[o]))
        for o in sorted(skipped):
            fh.write("SKIP %s: %s\n" % (o, skipped[o]))
    for o in sorted(table):
        log("RENAME %s -> %s" % (o, table[o]))
    for o in sorted(skipped):
        log("SKIP %s: %s" % (o, skipped[o]))
    nocc = sum(len(v) for v in edits.values())
    log("%d names renamed, %d skipped; %d occurrences in %d files" % (len(table), len(skipped), nocc, len(edits)))
    json.dump(table, open(os.path.join(TOOL, "last-table.json"), "w"), indent=0, sort_keys=True)
    if a.dry_run:
        log("dry run: nothing written (%.0fs)" % (time.time() - t0))
        return
    originals = {rel: open(os.path.join(repo, rel), "rb").read() for rel in edits}
    changed = apply(repo, edits, table)
    if changed:
        subprocess.run(["clang-format", "-i"] + changed, cwd=repo, check=True)
    import tokcheck
    bad = tokcheck.check(repo, originals, table)
    for b in bad:
        log("TOKEN CHECK: " + b)
    log("%d files changed, token check %s (%.0fs)" % (len(changed), "FAILED" if bad else "ok", time.time() - t0))
    if bad:
        sys.exit(1)


if __name__ == "__main__":
    main()
