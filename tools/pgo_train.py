#!/usr/bin/env python3
"""The training run of a profile-guided build (KIV_PGO): runs the instrumented program on the training programs
and checks that it wrote the profile of every instrumented object.

usage: pgo_train.py PROGRAM TRAIN_OBJECTS PROFILES STAMP.h TRAINING.kiv...

PROGRAM is linked from the instrumented objects under TRAIN_OBJECTS (X/Y.cpp.o); each writes its counts to
PROFILES/X/Y.cpp.gcda, where the optimised build of the same source reads them. Old profiles are removed first,
so that a run never adds to the counts of an earlier build. A program that fails, or an object with functions
and no profile, fails the build: an optimised build without its profile is not wanted. STAMP.h is rewritten
last: the optimised objects include it, so that a new profile builds them again."""
import os
import subprocess
import sys


def files(folder, suffix):
    for root, _, names in os.walk(folder):
        for name in names:
            if name.endswith(suffix):
                yield os.path.relpath(os.path.join(root, name), folder)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    program, train_objects, profiles, stamp, *programs = sys.argv[1:]
    for old in list(files(profiles, ".gcda")):
        os.remove(os.path.join(profiles, old))
    for path in programs:
        proc = subprocess.run([program, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              timeout=300)
        if proc.returncode != 0:
            sys.exit(f"pgo_train: {path} failed ({proc.returncode}): {proc.stderr.strip()[-500:]}")
    found = 0
    for obj in files(train_objects, ".o"):
        with open(os.path.join(train_objects, obj), "rb") as f:
            if b"__gcov_" not in f.read():
                continue  # a file of data alone: no function, no counts
        profile = os.path.join(profiles, obj[:-2] + ".gcda")
        if not os.path.exists(profile):
            sys.exit(f"pgo_train: the training run wrote no profile for {obj} (looked for {profile})")
        found += 1
    if not found:
        sys.exit(f"pgo_train: no instrumented objects under {train_objects}")
    with open(stamp, "w") as f:
        f.write(f"// Written by tools/pgo_train.py: {found} profiles from {len(programs)} training programs.\n")


if __name__ == "__main__":
    main()
