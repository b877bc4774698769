"""Per translation unit fact collection with libclang (run in worker processes).

A worker parses one TU and returns plain data:
  decls:   functions/methods declared in the repository whose name starts upper-case
  refs:    name tokens in repository files that refer to such functions
  classes: member names of every repository class and of all its bases (Qt's too)
  nsnames: names declared at namespace scope in repository files, per namespace
  funcs:   local variable/parameter names per function body (for site collisions)
  lowrefs: references to lower-case named entities (other than the ones we rename)
  macros:  names of all macros defined (a new name must not be one)
  globals: top level names of the global namespace (C library functions and types)
"""
import ctypes
import hashlib
import json
import os

import clang.cindex as ci

ci.Config.set_library_file("/usr/lib/llvm-14/lib/libclang.so.1")

K = ci.CursorKind
FUNC_KINDS = {K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE}
CLASS_KINDS = {K.CLASS_DECL, K.STRUCT_DECL, K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION, K.UNION_DECL}
BODY_KINDS = {K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION}
REF_KINDS = {K.DECL_REF_EXPR, K.MEMBER_REF_EXPR, K.OVERLOADED_DECL_REF, K.MEMBER_REF}

_lib = None


def lib():
    global _lib
    if _lib is None:
        _lib = ci.conf.lib
        _lib.clang_getSpellingLocation.argtypes = [ci.SourceLocation, ctypes.POINTER(ctypes.c_void_p),
                                                   ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                                   ctypes.POINTER(ctypes.c_uint)]
        _lib.clang_getSpellingLocation.restype = None
        _lib.clang_getFileName.argtypes = [ctypes.c_void_p]
        _lib.clang_getFileName.restype = ci._CXString
        _lib.clang_getFileName.errcheck = ci._CXString.from_result
    return _lib


def spelling_loc(loc):
    """(file name, byte offset) where the token at loc is spelled (inside macro arguments too)."""
    f = ctypes.c_void_p()
    line, col, off = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    lib().clang_getSpellingLocation(loc, ctypes.byref(f), ctypes.byref(line), ctypes.byref(col), ctypes.byref(off))
    if not f.value:
        return None, None
    return lib().clang_getFileName(f), off.value


def is_upper_name(n):
    return bool(n) and n[0].isupper()


class Worker:
    def __init__(self, repo):
        self.repo = os.path.realpath(repo)
        self.build = os.path.join(self.repo, "build") + os.sep
        self.real = {}
        self.texts = {}

    def rel(self, path):
        """Repository relative path, or None for files outside it (system, Qt, build/)."""
        if not path:
            return None
        r = self.real.get(path)
        if r is None:
            rp = os.path.realpath(path)
            if rp.startswith(self.repo + os.sep) and not rp.startswith(self.build):
                r = os.path.relpath(rp, self.repo)
            else:
                r = ""
            self.real[path] = r
        return r or None

    def text(self, rel):
        t = self.texts.get(rel)
        if t is None:
            with open(os.path.join(self.repo, rel), "rb") as fh:
                t = fh.read()
            self.texts[rel] = t
        return t

    def token_at(self, rel, off, name):
        t = self.text(rel)
        return t[off:off + len(name)] == name.encode() and not _ident_char(t, off + len(name)) and \
            not _ident_char(t, off - 1)

    # ---------------------------------------------------------------- classes
    def class_key(self, c):
        d = c.get_definition() or c
        return d.get_usr() or d.displayname

    def class_info(self, c, memo):
        """All member names of class c and its bases; repository-ness; external virtual methods."""
        d = c.get_definition()
        if d is None:
            return {"members": set(), "ext_virtual": set(), "bases": []}
        key = d.get_usr() or d.displayname
        if key in memo:
            return memo[key]
        info = {"members": set(), "ext_virtual": set(), "bases": []}
        memo[key] = info
        fn, _ = spelling_loc(d.location)
        in_repo = self.rel(fn) is not None
        for ch in d.get_children():
            k = ch.kind
            if k == K.CXX_BASE_SPECIFIER:
                bd = ch.type.get_declaration()
                if bd is None or bd.kind == K.NO_DECL_FOUND:
                    ref = ch.referenced
                    bd = ref
                if bd is not None:
                    if bd.kind == K.TYPEDEF_DECL or bd.kind == K.TYPE_ALIAS_DECL:
                        bd = bd.underlying_typedef_type.get_declaration()
                    bi = self.class_info(bd, memo)
                    info["members"] |= bi["members"]
                    info["ext_virtual"] |= bi["ext_virtual"]
                    info["bases"].append(self.class_key(bd))
                continue
            n = ch.spelling
            if not n:
                continue
            if k in (K.CONSTRUCTOR, K.DESTRUCTOR, K.CXX_ACCESS_SPEC_DECL, K.STATIC_ASSERT):
                continue
            info["members"].add(n)
            if k in (K.CXX_METHOD, K.FUNCTION_TEMPLATE) and not in_repo and ch.is_virtual_method():
                info["ext_virtual"].add(n)
            if k == K.USING_DECLARATION:
                info["members"].add(n)
        return info

    # ------------------------------------------------------------------ parse
    def run(self, entry):
        args = entry["args"]
        src = entry["file"]
        index = ci.Index.create()
        opts = ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD | ci.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES * 0
        tu = index.parse(src, args=args, options=opts)
        diags = [str(d) for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error][:5]
        self.out = {"decls": [], "refs": [], "classes": {}, "nsnames": {}, "funcs": {}, "lowrefs": [],
                    "macros": set(), "globals": set(), "errors": diags, "deps": {}}
        self.memo = {}
        self.seen_nodes = set()
        for ch in tu.cursor.get_children():
            if ch.kind == K.MACRO_DEFINITION:
                self.out["macros"].add(ch.spelling)
                continue
            if ch.kind in (K.MACRO_INSTANTIATION, K.INCLUSION_DIRECTIVE):
                continue
            f = ch.location.file
            r = self.rel(f.name if f else None)
            if r is None:
                if ch.spelling and ch.kind in (K.FUNCTION_DECL, K.VAR_DECL, K.TYPEDEF_DECL, K.STRUCT_DECL,
                                               K.CLASS_DECL, K.UNION_DECL, K.ENUM_DECL, K.FUNCTION_TEMPLATE,
                                               K.CLASS_TEMPLATE, K.TYPE_ALIAS_DECL):
                    self.out["globals"].add(ch.spelling)
                continue
            self.visit(ch, ns="", cls=None, func=None)
        for inc in tu.get_includes():
            r = self.rel(inc.include.name)
            if r:
                self.out["deps"][r] = None
        r = self.rel(src)
        if r:
            self.out["deps"][r] = None
        for r in self.out["deps"]:
            self.out["deps"][r] = hashlib.sha1(self.text(r)).hexdigest()
        self.out["macros"] = sorted(self.out["macros"])
        self.out["globals"] = sorted(self.out["globals"])
        for k, v in self.out["classes"].items():
            v["members"] = sorted(v["members"])
            v["ext_virtual"] = sorted(v["ext_virtual"])
        for k in self.out["nsnames"]:
            self.out["nsnames"][k] = sorted(self.out["nsnames"][k])
        for k in self.out["funcs"]:
            self.out["funcs"][k] = sorted(self.out["funcs"][k])
        return self.out

    def site(self, cur):
        fn, off = spelling_loc(cur.location)
        return self.rel(fn), off

    def add_class(self, c):
        d = c.get_definition()
        if d is None:
            return None
        key = d.get_usr() or d.displayname
        if key not in self.out["classes"]:
            info = self.class_info(d, self.memo)
            self.out["classes"][key] = {"name": d.spelling, "members": set(info["members"]),
                                        "ext_virtual": set(info["ext_virtual"]), "bases": info["bases"]}
        return key

    def visit(self, c, ns, cls, func):
        k = c.kind
        node_id = None
        if k == K.NAMESPACE:
            ns = ns + "::" + c.spelling
        if k in CLASS_KINDS and c.is_definition():
            # A class defined in a header is walked once per TU (members are the same everywhere).
            rel, off = self.site(c)
            node_id = ("C", rel, off)
            if node_id in self.seen_nodes:
                return
            self.seen_nodes.add(node_id)
            cls = self.add_class(c)
            if rel and c.spelling:
                self.out["nsnames"].setdefault(ns, set()).add(c.spelling)
        if k in BODY_KINDS or k == K.LAMBDA_EXPR:
            if func is None and c.is_definition():
                rel, off = self.site(c)
                func = "%s:%s" % (rel, off)
                self.out["funcs"].setdefault(func, set())
            if k != K.LAMBDA_EXPR:
                self.decl(c, ns, cls)
                sp = c.semantic_parent
                if cls is None and sp is not None and sp.kind in CLASS_KINDS:
                    # an out-of-line member definition: its body sits in the class's scope
                    cls = self.add_class(sp)
        elif k in (K.VAR_DECL, K.PARM_DECL, K.FIELD_DECL, K.TYPEDEF_DECL, K.TYPE_ALIAS_DECL, K.ENUM_DECL,
                   K.ENUM_CONSTANT_DECL, K.NAMESPACE_ALIAS):
            if func is not None and k in (K.VAR_DECL, K.PARM_DECL):
                self.out["funcs"][func].add(c.spelling)
            elif cls is None and c.spelling:
                self.out["nsnames"].setdefault(ns, set()).add(c.spelling)
        elif k in REF_KINDS or k == K.USING_DECLARATION:
            self.ref(c, cls, func, ns)
        for ch in c.get_children():
            self.visit(ch, ns, cls, func)

    def decl(self, c, ns, cls):
        n = c.spelling
        if c.kind in (K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION) or not n:
            return
        rel, off = self.site(c)
        if rel is None:
            return
        if cls is None and c.semantic_parent is not None and c.semantic_parent.kind in CLASS_KINDS:
            # out of line definition: count it under its class
            cls = self.add_class(c.semantic_parent)
        if c.semantic_parent is not None and c.semantic_parent.kind not in CLASS_KINDS and \
                c.lexical_parent is not None and c.lexical_parent.kind not in CLASS_KINDS:
            self.out["nsnames"].setdefault(ns, set()).add(n)
        if not is_upper_name(n):
            return
        ok = self.token_at(rel, off, n)
        ext_override = False
        extern_c = False
        sp = c.semantic_parent
        is_method = sp is not None and sp.kind in CLASS_KINDS
        if is_method:
            ck = self.add_class(sp)
            if ck and c.is_virtual_method():
                info = self.class_info(sp, self.memo)
                # a virtual method whose name some class outside the repository declares virtual
                for b in sp.get_definition().get_children() if sp.get_definition() else []:
                    if b.kind == K.CXX_BASE_SPECIFIER:
                        bd = b.type.get_declaration()
                        if bd is not None and n in self.class_info(bd, self.memo)["ext_virtual"]:
                            ext_override = True
            cls = ck
        else:
            try:
                extern_c = c.kind == K.FUNCTION_DECL and c.mangled_name == n
            except Exception:
                extern_c = False
            lp = c.lexical_parent
            while lp is not None and lp.kind not in (K.TRANSLATION_UNIT,):
                if lp.kind == K.LINKAGE_SPEC:
                    extern_c = True
                lp = lp.semantic_parent if lp.kind != K.LINKAGE_SPEC else None
        self.out["decls"].append({"name": n, "file": rel, "off": off, "ok": ok, "cls": cls if is_method else None,
                                  "ns": ns, "ext_override": ext_override, "extern_c": extern_c,
                                  "kind": str(c.kind.name), "static": is_method and c.is_static_method()})

    def ref(self, c, cls, func, ns):
        n = c.spelling
        if not n:
            return
        if c.kind == K.USING_DECLARATION:
            tgt = None
            if any(ch.kind in (K.TYPE_REF, K.TEMPLATE_REF) for ch in c.get_children()):
                return  # `using ns::Type;` names a type, not a function
        else:
            tgt = c.referenced
        rel, off = self.site(c)
        if rel is None:
            return
        if not is_upper_name(n):
            # Kept for collision checks: a reference to a lower-case name from a scope
            # where one of our functions would take that name.
            if func is not None and tgt is not None and c.kind in (K.DECL_REF_EXPR, K.OVERLOADED_DECL_REF) \
                    and tgt.kind in (K.FUNCTION_DECL, K.FUNCTION_TEMPLATE, K.VAR_DECL, K.CXX_METHOD):
                tfn, toff = spelling_loc(tgt.location)
                self.out["lowrefs"].append({"name": n, "file": rel, "off": off, "cls": cls, "ns": ns,
                                            "target": "%s:%s" % (self.rel(tfn), toff)})
            return
        target_repo = None
        tkind = None
        tcls = None
        if c.kind in (K.OVERLOADED_DECL_REF, K.USING_DECLARATION):
            tkind = "OVERLOADED"
        elif tgt is not None and tgt.kind != K.NO_DECL_FOUND:
            if tgt.kind not in FUNC_KINDS:
                return
            tkind = tgt.kind.name
            tfn, _ = spelling_loc(tgt.location)
            target_repo = self.rel(tfn) is not None
            if tgt.semantic_parent is not None and tgt.semantic_parent.kind in CLASS_KINDS:
                tcls = self.add_class(tgt.semantic_parent)
        else:
            tkind = "UNRESOLVED"
        if not self.token_at(rel, off, n):
            self.out["refs"].append({"name": n, "file": rel, "off": off, "ok": False, "repo": target_repo,
                                     "tkind": tkind, "cls": cls, "tcls": tcls, "func": func, "ns": ns})
            return
        self.out["refs"].append({"name": n, "file": rel, "off": off, "ok": True, "repo": target_repo,
                                 "tkind": tkind, "cls": cls, "tcls": tcls, "func": func, "ns": ns})


def _ident_char(t, i):
    if i < 0 or i >= len(t):
        return False
    ch = t[i:i + 1]
    return ch.isalnum() or ch == b"_"


def scan_entry(job):
    repo, entry = job
    w = Worker(repo)
    try:
        out = w.run(entry)
    except Exception as e:  # noqa: BLE001 - reported, the TU is then missing from the scan
        return entry["file"], {"fatal": repr(e)}
    return entry["file"], out


def cache_key(entry):
    return hashlib.sha1(json.dumps([entry["file"], entry["args"]]).encode()).hexdigest()
