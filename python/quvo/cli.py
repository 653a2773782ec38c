"""The command line of the package: ``python -m quvo info`` and ``python -m quvo convert``.

info FILE...       what each capture file holds (``--json`` for one JSON object per line)
convert FOLDER     every .qvm of FOLDER (``--recursive``: and below) through the solver into
                   BVH files (``--gltf``: glTF binary too) under ``--out`` (default: beside
                   each capture), in ``--workers`` parallel processes, with a progress bar
                   on a terminal; existing outputs are kept unless ``--force``.
Exit codes: 0 done, 1 a file failed, 2 wrong usage.
"""
from __future__ import annotations

import argparse
import concurrent.futures
import json
import multiprocessing
import os
import sys
import warnings
from pathlib import Path
from typing import List, Optional, Tuple


def _info(paths: List[str], as_json: bool) -> int:
    from . import open as open_take
    from .errors import QuvoError

    failed = 0
    for name in paths:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                with open_take(name) as take:
                    fields = {"file": name, "frames": take.frame_count, "frames_announced": take.frames_announced,
                              "complete": take.complete, "rate_hz": take.rate, "duration_s": take.duration,
                              "sensors": take.sensor_ids, "raw_readings": take.has_raw_readings}
        except (OSError, QuvoError) as error:
            print(f"quvo: {error}", file=sys.stderr)
            failed += 1
            continue
        if as_json:
            print(json.dumps(fields))
        else:
            rate = f"{fields['rate_hz']} Hz" if fields["rate_hz"] else "unknown rate"
            cut = "" if take.complete else f" (cut short: the header announces {take.frames_announced})"
            print(f"{name}: {take.frame_count} frames{cut}, {rate}, sensors {take.sensor_ids}"
                  f"{', raw readings' if take.has_raw_readings else ''}")
    return 1 if failed else 0


def _convert_one(job: Tuple[str, List[str]]) -> Tuple[str, Optional[str]]:
    """Runs in a worker process: one capture file into its outputs; (file, error or None)."""
    from . import open as open_take

    source, outputs = job
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with open_take(source) as take:
                for output in outputs:
                    if output.lower().endswith((".glb", ".gltf")):
                        take.to_gltf(output)
                    else:
                        take.to_bvh(output)
    except Exception as error:  # reported by the parent
        return source, str(error)
    return source, None


class _Progress:
    def __init__(self, total: int, enabled: bool) -> None:
        self.total, self.done, self.enabled = total, 0, enabled

    def step(self) -> None:
        self.done += 1
        if self.enabled:
            width = 30
            filled = width * self.done // max(self.total, 1)
            sys.stderr.write(f"\rconverting [{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total}")
            if self.done == self.total:
                sys.stderr.write("\n")
            sys.stderr.flush()


def _convert(folder: str, out: Optional[str], gltf: bool, workers: int, recursive: bool, force: bool,
             quiet: bool) -> int:
    root = Path(folder)
    if not root.is_dir():
        print(f"quvo: {folder}: not a folder", file=sys.stderr)
        return 2
    pattern = "**/*" if recursive else "*"
    sources = sorted(p for p in root.glob(pattern) if p.is_file() and p.suffix.lower() == ".qvm")
    if out is not None:
        Path(out).mkdir(parents=True, exist_ok=True)
    jobs, skipped = [], 0
    for source in sources:
        base = (Path(out) / source.relative_to(root)).with_suffix("") if out else source.with_suffix("")
        base.parent.mkdir(parents=True, exist_ok=True)
        targets = [str(base) + ".bvh"] + ([str(base) + ".glb"] if gltf else [])
        if not force and any(os.path.exists(t) for t in targets):
            print(f"quvo: {source}: an output exists (use --force to overwrite)", file=sys.stderr)
            skipped += 1
            continue
        jobs.append((str(source), targets))
    progress = _Progress(len(jobs), not quiet and sys.stderr.isatty())
    failed = 0
    # Fresh processes: each loads the library on its own, none inherits another's threads.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, workers), mp_context=context) as pool:
        for source, error in pool.map(_convert_one, jobs):
            progress.step()
            if error is not None:
                failed += 1
                print(f"quvo: {source}: {error}", file=sys.stderr)
    if not quiet:
        print(f"converted {len(jobs) - failed} of {len(sources)} capture files"
              + (f", {failed} failed" if failed else "") + (f", {skipped} kept" if skipped else ""))
    return 1 if failed or skipped else 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quvo", description="Capture files through the quvo library.")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="what capture files hold")
    info.add_argument("files", nargs="+")
    info.add_argument("--json", action="store_true", help="one JSON object per file")
    convert = commands.add_parser("convert", help="every .qvm of a folder into BVH (and glTF)")
    convert.add_argument("folder")
    convert.add_argument("--out", help="folder for the outputs (default: beside each capture)")
    convert.add_argument("--gltf", action="store_true", help="also write a .glb of each")
    convert.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="parallel processes")
    convert.add_argument("--recursive", action="store_true", help="also the folders below")
    convert.add_argument("--force", action="store_true", help="overwrite existing outputs")
    convert.add_argument("--quiet", action="store_true", help="no progress, no summary")
    args = parser.parse_args(argv)
    if args.command == "info":
        return _info(args.files, args.json)
    return _convert(args.folder, args.out, args.gltf, args.workers, args.recursive, args.force, args.quiet)
