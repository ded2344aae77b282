#!/usr/bin/env python3
"""What each library's code can include, measured with the library's own compile command.

For every library the compile command of one of its sources is taken from the build's
compile_commands.json and run on a probe that asks, header by header, whether the include
would be found (__has_include, the same search as #include). The reach is printed per folder
under src/: "all" headers, "none", or the few it reaches.

    include_reach.py <build dir> <source dir> [--check]

With --check the reach must be the one written in REACH below, library by library; a header
that a library can reach but should not (or the other way round) fails the check. The reach
is the architecture's picture: a library reaches its own folder, the folders it uses, and what
their headers need; services above the engines publish only their value types upwards.
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile

# library target -> its folder, and what its code may include besides its own folder: a folder
# name for all of its headers, "folder: a.h b.h" for only those.
REACH = {
    "quorvane_nn": ("engine/nn", []),
    "quorvane_formats": ("engine/formats", ["engine/nn"]),
    "quorvane_whisper": ("engine/whisper", ["engine/nn"]),
    "quorvane_whisper_import": ("engine/whisper_import",
                                ["engine/nn", "engine/formats", "engine/whisper"]),
    "quorvane_mt": ("engine/mt", ["engine/nn", "engine/formats"]),
    "quorvane_mt_import": ("engine/mt_import", ["engine/nn", "engine/formats", "engine/mt"]),
    "quorvane_base": ("base", []),
    "quorvane_download": ("download", ["base"]),
    "quorvane_models": ("models", ["base", "download", "engine/whisper_import"]),
    "quorvane_packs": ("packs", ["base", "download", "engine/mt", "engine/nn"]),
    "quorvane_audio": ("audio", ["base"]),
    "quorvane_radio": ("radio", ["base"]),
    "quorvane_logbook": ("logbook", ["base"]),
    "quorvane_language": ("language", []),
    "quorvane_adapters": ("adapters", ["base", "language", "packs", "engine/whisper",
                                       "engine/mt", "engine/nn"]),
    "quorvane_core": ("core", ["base", "language", "adapters", "models", "packs", "download",
                               "audio", "radio", "logbook", "engine/whisper", "engine/mt",
                               "engine/nn", "engine/whisper_import"]),
    "quorvane_widgets": ("ui/widgets", []),
    # The window: the state and its value types; never a service behind them.
    "quorvane_ui": ("ui", ["ui/widgets", "core", "language", "models", "base",
                           "engine/whisper_import", "audio: audio_device.h",
                           "logbook: logbook_entry.h", "packs: pack_catalog.h pack_pair.h"]),
    "quorvane_cli": ("cli", ["ui", "ui/widgets", "core", "language", "adapters", "models",
                             "packs", "audio", "radio", "logbook: logbook_entry.h", "base",
                             "engine/whisper", "engine/mt", "engine/nn",
                             "engine/whisper_import"]),
}

# Whole compiles that show the reach holds for real code: a source of the library that includes
# the header either compiles or stops at a header out of its reach. A core header that needs a
# service stays out of the window's reach although the core folder is in it.
COMPILES = [
    ("quorvane_ui", "core/app_state.h", True),
    ("quorvane_ui", "radio/termination_signals.h", False),
    ("quorvane_ui", "audio/audio_capture.h", False),
    ("quorvane_ui", "core/radio_link.h", False),
    ("quorvane_language", "packs/pack_store.h", False),
]


def library_headers(source_dir):
    """folder (relative to src/) -> its own headers (not those of subfolders)."""
    src = os.path.join(source_dir, "src")
    folders = {}
    for root, _, files in os.walk(src):
        headers = sorted(f for f in files if f.endswith(".h"))
        if headers:
            folders[os.path.relpath(root, src)] = headers
    return folders


def probe_command(entry, probe, mode):
    """The entry's compile command run on `probe` instead, with `mode` (-E -P, -fsyntax-only)."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    out = [args[0]]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg in ("-c", "-MD", "-MMD") or arg.startswith("-o"):
            pass
        elif os.path.normpath(os.path.join(entry["directory"], arg)) == source:
            pass
        else:
            out.append(arg)
    return out + mode + [probe]


def command_of(entries, target):
    marker = "/CMakeFiles/%s.dir/" % target
    for entry in entries:
        if marker in entry.get("output", "") or marker in entry.get("command", ""):
            if entry["file"].endswith(".cpp") and "_autogen" not in entry["file"]:
                return entry
    return None


def reach_of(entry, folders, workdir):
    names = [f"{folder}/{h}" for folder, headers in folders.items() for h in headers]
    probe = os.path.join(workdir, "reach_probe.cpp")
    with open(probe, "w") as f:
        for name in names:
            f.write(f'#if __has_include("{name}")\nREACHES {name}\n#endif\n')
    result = subprocess.run(probe_command(entry, probe, ["-E", "-P"]), cwd=entry["directory"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("probe failed: " + result.stderr[-2000:])
    return {line.split()[1] for line in result.stdout.splitlines() if line.startswith("REACHES ")}


def compile_failure(entry, header, workdir):
    """None when a source that includes `header` compiles; otherwise the compiler's complaint."""
    probe = os.path.join(workdir, "compile_probe.cpp")
    with open(probe, "w") as f:
        f.write(f'#include "{header}"\n')
    result = subprocess.run(probe_command(entry, probe, ["-fsyntax-only"]),
                            cwd=entry["directory"], capture_output=True, text=True)
    return None if result.returncode == 0 else result.stderr


def describe(reached, folders):
    """folder -> "all", or the sorted headers reached; folders reached not at all are left out."""
    shown = {}
    for folder, headers in folders.items():
        got = [h for h in headers if f"{folder}/{h}" in reached]
        if got:
            shown[folder] = "all" if len(got) == len(headers) else got
    return shown


def expected(folder, allowed, folders):
    want = {folder: "all"}
    for item in allowed:
        name, _, only = item.partition(":")
        want[name.strip()] = only.split() if only else "all"
    # A folder whose every header is allowed one by one reads as "all".
    for name, only in want.items():
        if only != "all" and sorted(only) == folders.get(name):
            want[name] = "all"
    return want


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    check = "--check" in sys.argv[3:]
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    folders = library_headers(source_dir)
    failures = []
    with tempfile.TemporaryDirectory() as workdir:
        for target, (folder, allowed) in REACH.items():
            entry = command_of(entries, target)
            if entry is None:
                failures.append(f"{target}: no compile command in compile_commands.json")
                continue
            got = describe(reach_of(entry, folders, workdir), folders)
            print(f"{target}:")
            for name in sorted(got):
                print(f"  {name}: {got[name] if got[name] == 'all' else ' '.join(got[name])}")
            if not check:
                continue
            want = expected(folder, allowed, folders)
            for name in sorted(set(got) | set(want)):
                g, w = got.get(name, "none"), want.get(name, "none")
                if g != w:
                    failures.append(f"{target} reaches {name}: {g}, should reach: {w}")
        for target, header, compiles in COMPILES if check else []:
            entry = command_of(entries, target)
            if entry is None:
                continue  # reported above
            complaint = compile_failure(entry, header, workdir)
            missing = complaint is not None and (
                "No such file" in complaint or "file not found" in complaint)
            errors = [l for l in (complaint or "").splitlines() if "error" in l]
            print(f"{target} including {header}: "
                  + ("compiles" if complaint is None else (errors or ["fails"])[0]))
            if compiles and complaint is not None:
                failures.append(f"{target} cannot include {header}:\n{complaint}")
            elif not compiles and not missing:
                failures.append(f"{target} including {header} should stop at a header out of "
                                f"its reach, but " + ("it compiles" if complaint is None
                                                      else "failed otherwise:\n" + complaint))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
