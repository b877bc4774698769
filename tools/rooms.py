#!/usr/bin/env python3
"""Gives common/ and engine/ their rooms, and renames old code names.

Usage:
  tools/rooms.py [--root DIR]           move the flat files of common/ and
                                        engine/ into their rooms and rewrite
                                        every path that names them
  tools/rooms.py --names [--root DIR]   rename the old code names (a step of
                                        its own, run after the moves)
  tools/rooms.py --check [--root DIR]   exit 1 when a file of common/ or
                                        engine/ still lies flat or has no room

Both steps refuse a tree with uncommitted changes, so that what they change
can be committed alone, and both can be run again: a second run finds
nothing left to do. They are meant to be rerun after merging branches that
add files or includes in the old places.

The moves (git mv), then the paths:
  - every "common/NAME.x" or "engine/NAME.x" in any text file of the tree
    (includes, comments, docs, scripts) becomes "common/ROOM/NAME.x"; the
    forms "engine/NAME.{h,cpp}" are caught too. Which names moved is read
    from the tree after the moves, so includes written by a branch merged
    later are rewritten as well.
  - the bare file names in common/CMakeLists.txt and engine/CMakeLists.txt
    become ROOM/NAME (the source lists keep their order, so the unity
    batches stay as they were);
  - the engine and common entries of travesko_unity_exclusions in
    cmake/CommonConfig.cmake, and .clang-tidy's header filter (the headers
    now lie one folder deeper).
The C++ files changed are then put through clang-format (include order).
A file whose room is unknown stops the run before anything changes: add its
stem to ROOMS (or a prefix to PREFIX_ROOMS) below.

The renames replace whole identifiers in C++ code and comments, never inside
string or character literals (log texts, keys and wire strings keep the old
words), and in the docs.
"""

import argparse
import os
import re
import subprocess
import sys

# Room of each file, by its stem (the name up to the first dot, so a header,
# its source and a template share one room).
ROOMS = {
    "common": {
        # moving and copying files without losing or half-publishing one
        "transfer": [
            "file_transfer", "copy_choices", "file_transfer_detail", "transfer_batch", "deferred_close", "shared_flush",
            "move_journal", "remote_publish_journal", "target_folder", "source_folder", "empty_folder_memo",
            "unchanged_folder_memo",
        ],
        # paths, locations, masks and file helpers
        "paths": ["paths", "masks", "file_helpers", "locations", "remote_helpers"],
        # placeholders, sub-folder setups, security code, renaming by expressions
        "naming": [
            "placeholders", "placeholder_options", "subdir_setup", "replacement_text", "mp3_tags",
            "security_code", "regex_engine", "regex_rename",
        ],
        # debug trace, log files, run-time logs, HTML defaults
        "logs": ["debug_trace", "log_files", "log_level", "runtime_log", "html_defaults"],
        # checksums, checksum side files, file encryption
        "checksums": ["checksums", "checksum_files", "file_crypto"],
        # scan helpers, date and size filters, load balancing, backup copies, free names
        "scan": ["file_filters", "scan_helpers", "load_balancing", "free_names", "backup_copy"],
        # commands, autostart, time windows, addresses, version, global settings
        "system": [
            "execute_command", "autostart", "time_schedule", "ipv4", "version", "version_config",
            "global_settings", "thread_string_list",
        ],
        # mail sending
        "mail": ["mail_addresses", "send_smtp_msg"],
        # remote-control message lines
        "remote_control": ["qmsg", "qmsg_wire"],
    },
    "engine": {
        # the rule object: its parts, settings and key table, files, masks
        "rule": [
            "rule", "rule_environment", "rule_parts", "host_rule", "rule_host", "rule_snapshot", "rule_stores",
            "rule_services", "rule_settings", "rule_settings_table", "rule_settings_io", "rule_files",
            "rule_status", "rule_masks",
        ],
        # the rule's run: triggers, workers, the scan-and-move cycle
        "scan": [
            "rule_runtime", "rule_state", "rule_workers", "rule_triggers", "cycle_environment", "scan_cycle",
            "scan_cycle_context", "scan_cycle_gates",
        ],
        # what a rule reports: its log lines and texts, events and notifications
        "reporting": ["rule_logging", "log_texts", "log_safe_text", "rule_events"],
        # the rule's scripts
        "scripts": ["rule_scripts", "rule_script_services", "script_ftp_send"],
        # delivery to destinations: local, FTP, SFTP, mail
        "delivery": [
            "delivery", "delivery_batch", "delivery_retries", "records_hold", "delivery_local",
            "delivery_balancing", "delivery_verify", "delivery_crypto", "delivery_remote", "delivery_sftp",
            "delivery_ftp", "delivery_mail",
        ],
        # remote sources: the clients' modules, the getters, the kinds' registry
        "remote": [
            "rule_remotes", "remote_kinds", "pop3_module", "ftp_module", "ftp_verify", "remote_getter",
            "plain_names", "ftp_getter", "pop3_getter", "remote_counters",
        ],
        # memory databases, rename tables, the locked-files table
        "stores": [
            "sqlite_handle", "file_memory", "file_memory_insert", "dest_memory", "dataset_xml", "rename_tables",
            "locked_files", "remembered_files",
        ],
    },
}
# Rooms of stems not named above (files a later branch adds), by the stem's start.
PREFIX_ROOMS = {
    "common": [
        ("log_", "logs"), ("mail_", "mail"), ("qmsg", "remote_control"), ("checksum", "checksums"),
        ("transfer_", "transfer"), ("file_transfer", "transfer"), ("regex_", "naming"),
        ("placeholder", "naming"), ("location", "paths"), ("path", "paths"),
    ],
    "engine": [
        ("delivery_", "delivery"), ("scan_", "scan"), ("remote_", "remote"), ("ftp_", "remote"),
        ("sftp_", "remote"), ("pop3_", "remote"), ("rule_settings", "rule"), ("rule_script", "scripts"),
        ("file_memory", "stores"), ("dest_memory", "stores"),
    ],
}
LIBRARIES = tuple(ROOMS)

# Old code names and what they are called now.
RENAMES = [
    ("TDMGlobal", "LockedFiles"),
    ("appendCdsLockedFiles", "appendClaim"),
    ("deleteCdsLockedFiles", "releaseRuleClaims"),
    ("deleteCdsLockedFile", "releaseClaim"),
    ("checkCdsLockedFiles", "claimHolder"),
    ("tryClaimCdsLockedFiles", "tryClaim"),
    ("TryClaimCdsLockedFiles", "tryClaim"),
    ("readDMVidaDi", "loadFromSettings"),
    ("writeDMVidaDi", "writeToSettings"),
    ("TThreadStringList", "ThreadStringList"),
    ("TSimpleSFTPProgressCallback", "SftpProgressCallback"),
    ("TSimpleSFTP", "SftpClient"),
    ("TSFTPFileAttributes", "SftpFileAttributes"),
    ("TSFTPFileList", "SftpFileList"),
    ("TMaskArray", "FileMasks"),
]
# Lines that go: an alias whose new name would be the type itself.
DROPPED_LINES = [("engine/rule/rule.h", "using TDMVidaDi = Rule;")]

TEXT_ENDINGS = (
    ".h", ".hpp", ".cpp", ".cc", ".c", ".in", ".txt", ".cmake", ".md", ".py", ".sh", ".json", ".ui", ".qrc",
    ".yml", ".yaml", ".supp",
)
CPP_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")
SKIPPED_FOLDERS = ("deps/", "tests/testdata/", "fuzz/corpus/", "fuzz/corpora/")
THIS_FILE = "tools/rooms.py"


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], check=True, capture_output=True, text=True).stdout


def refuse_dirty(root):
    dirty = git(root, "status", "--porcelain")
    if dirty.strip():
        sys.exit("rooms.py: the tree has uncommitted changes; commit or stash them first:\n" + dirty)


def stem_of(name):
    return name.split(".", 1)[0]


def room_for(library, stem):
    for room, stems in ROOMS[library].items():
        if stem in stems:
            return room
    for prefix, room in PREFIX_ROOMS[library]:
        if stem.startswith(prefix):
            return room
    return None


def tracked(root):
    return [p for p in git(root, "ls-files", "-z").split("\0") if p]


def flat_files(files, library):
    """Files lying directly in the library's folder, its CMakeLists.txt aside."""
    return [p for p in files if p.startswith(library + "/") and p.count("/") == 1 and p != library + "/CMakeLists.txt"]


def plan_moves(files):
    moves = []
    homeless = []
    for library in LIBRARIES:
        for path in flat_files(files, library):
            name = path.split("/", 1)[1]
            room = room_for(library, stem_of(name))
            if room is None:
                homeless.append(path)
            else:
                moves.append((path, f"{library}/{room}/{name}"))
    return moves, homeless


def room_index(files):
    """library -> stem -> room, from the files now in rooms."""
    index = {library: {} for library in LIBRARIES}
    for path in files:
        parts = path.split("/")
        if len(parts) == 3 and parts[0] in index:
            index[parts[0]][stem_of(parts[2])] = parts[1]
    return index


def is_text_to_rewrite(root, path):
    if path == THIS_FILE or path.startswith(SKIPPED_FOLDERS):
        return False
    base = os.path.basename(path)
    if path == ".clang-tidy":
        return True
    if not (path.endswith(TEXT_ENDINGS) or base in ("CMakeLists.txt", "Makefile") or "." not in base):
        return False
    full = os.path.join(root, path)
    if not os.path.isfile(full) or os.path.islink(full):
        return False
    with open(full, "rb") as handle:
        return b"\0" not in handle.read(8192)


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", newline="") as handle:
        return handle.read()


def write(root, path, text):
    with open(os.path.join(root, path), "w", encoding="utf-8", newline="") as handle:
        handle.write(text)


# "common/NAME." or "engine/NAME.{" not preceded by a path (tests/engine/...) or a name.
PATH = re.compile(r"(?<![\w./-])(" + "|".join(LIBRARIES) + r")/(\w+)(?=\.[\w{])")


def rewrite_paths(text, index):
    def replace(match):
        library, stem = match.group(1), match.group(2)
        room = index[library].get(stem)
        return f"{library}/{room}/{stem}" if room else match.group(0)

    return PATH.sub(replace, text)


# A bare file name in a library's own CMakeLists.txt.
BARE_NAME = re.compile(r"(?<![\w./${}-])(\w+)(\.[\w.]+)(?![\w/-])")


def rewrite_library_cmake(text, library, index):
    def replace(match):
        room = index[library].get(match.group(1))
        return f"{room}/{match.group(0)}" if room else match.group(0)

    return BARE_NAME.sub(replace, text)


def rewrite_unity_exclusions(text, index):
    """The library entries of travesko_unity_exclusions: a folder, then its .cpp files."""
    start = text.find("function(travesko_unity_exclusions)")
    if start < 0:
        return text
    open_at = text.find("set(exclusions", start)
    close_at = text.find(")", open_at)
    if open_at < 0 or close_at < 0:
        return text
    block = text[open_at:close_at]
    out = []
    folder = None
    for line in block.splitlines(keepends=True):
        code, hash_mark, comment = line.partition("#")
        pieces = re.split(r"(\s+)", code)
        for number, piece in enumerate(pieces):
            if not piece or piece.isspace() or piece == "set(exclusions":
                continue
            if not piece.endswith(".cpp"):
                folder = piece
            elif folder in index and "/" not in piece:
                room = index[folder].get(stem_of(piece))
                if room:
                    pieces[number] = f"{room}/{piece}"
        out.append("".join(pieces) + hash_mark + comment)
    return text[:open_at] + "".join(out) + text[close_at:]


def format_cpp(root, paths):
    """clang-format the C++ files changed: a rewritten path may change the includes' order."""
    cpp = [p for p in paths if p.endswith((".h", ".hpp", ".cpp", ".cc"))]
    for start in range(0, len(cpp), 100):
        subprocess.run(["clang-format", "-i", *cpp[start : start + 100]], cwd=root, check=True)


def rewrite_tidy_header_filter(text):
    """HeaderFilterRegex names each library's headers one folder deeper now."""
    def replace(match):
        line = match.group(0)
        for library in LIBRARIES:
            line = re.sub(r"(?<=[(|])" + library + r"(?=[|)])", library + "/[a-z_]+", line)
        return line

    return re.sub(r"^HeaderFilterRegex:.*$", replace, text, flags=re.M)


def move_step(root):
    refuse_dirty(root)
    files = tracked(root)
    moves, homeless = plan_moves(files)
    if homeless:
        sys.exit(
            "rooms.py: no room known for these files (add their stems to ROOMS in tools/rooms.py):\n  "
            + "\n  ".join(homeless)
        )
    for source, target in moves:
        os.makedirs(os.path.dirname(os.path.join(root, target)), exist_ok=True)
        git(root, "mv", source, target)
    files = tracked(root)
    index = room_index(files)
    changed = []
    for path in files:
        if not is_text_to_rewrite(root, path):
            continue
        before = read(root, path)
        after = rewrite_paths(before, index)
        library = path.split("/", 1)[0]
        if path == f"{library}/CMakeLists.txt" and library in index:
            after = rewrite_library_cmake(after, library, index)
        if path == "cmake/CommonConfig.cmake":
            after = rewrite_unity_exclusions(after, index)
        if path == ".clang-tidy":
            after = rewrite_tidy_header_filter(after)
        if after != before:
            write(root, path, after)
            changed.append(path)
    format_cpp(root, changed)
    print(f"rooms.py: {len(moves)} files moved, paths rewritten in {len(changed)} files")
    return 0


# C++ text in pieces: literals (left alone), comments and code (renamed).
CPP_PIECES = re.compile(
    r'(?P<literal>R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"'
    r'|"(?:[^"\\\n]|\\.)*"'
    r"|'(?:[^'\\\n]|\\.)*')"
    r"|(?P<other>//[^\n]*|/\*.*?\*/|[^\"'/]+|/)",
    re.S,
)


def rename_words(text, pattern, names):
    return pattern.sub(lambda m: names[m.group(0)], text)


def rename_cpp(text, pattern, names):
    out = []
    position = 0
    for match in CPP_PIECES.finditer(text):
        if match.start() != position:  # an unmatched quote: keep the rest as it is
            break
        piece = match.group(0)
        out.append(piece if match.group("literal") else rename_words(piece, pattern, names))
        position = match.end()
    out.append(text[position:])
    return "".join(out)


def names_step(root):
    refuse_dirty(root)
    files = tracked(root)
    names = dict(RENAMES)
    pattern = re.compile(r"\b(" + "|".join(re.escape(old) for old, _ in RENAMES) + r")\b")
    changed = []
    for path in files:
        if not is_text_to_rewrite(root, path):
            continue
        if not (path.endswith(CPP_ENDINGS) or path.endswith(".md")):
            continue
        before = read(root, path)
        if not pattern.search(before):
            continue
        if path.endswith(".md"):
            after = rename_words(before, pattern, names)
        else:
            after = rename_cpp(before, pattern, names)
        if after != before:
            write(root, path, after)
            changed.append(path)
    for path, line in DROPPED_LINES:
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue
        before = read(root, path)
        after = re.sub(r"\n\n?" + re.escape(line) + r"\n", "\n", before)
        if after != before:
            write(root, path, after)
            changed.append(path)
    format_cpp(root, changed)
    print(f"rooms.py: names replaced in {len(set(changed))} files")
    return 0


def check_step(root):
    files = tracked(root)
    moves, homeless = plan_moves(files)
    for source, target in moves:
        print(f"{source}: lies flat, belongs in {target}")
    for path in homeless:
        print(f"{path}: lies flat and has no room in tools/rooms.py")
    return 1 if moves or homeless else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--names", action="store_true", help="rename the old code names")
    parser.add_argument("--check", action="store_true", help="report files that lie flat")
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..")))
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    if args.check:
        return check_step(root)
    return names_step(root) if args.names else move_step(root)


if __name__ == "__main__":
    sys.exit(main())
