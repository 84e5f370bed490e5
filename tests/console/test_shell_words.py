#!/usr/bin/env python3
"""The shell words in a folder of fixed names, with the console 80 and 40 columns wide (COLUMNS, as off a
terminal): listings in columns (names cut to their column), one name a line, folder changes, the error for
an argument of another type, and expand. Output must equal shell-words-80.out and shell-words-40.out, with
the folder's own path written FOLDER and the banner's version left out."""
import os, pathlib, re, subprocess, sys, tempfile

HERE = pathlib.Path(__file__).resolve().parent
kiv = os.path.abspath(sys.argv[1])
NAMES = ["alpha.txt", "gamma.kiv", "nineteen-chars-.txt", "a-much-longer-file-name-than-fits.txt", "zeta",
         "beta/", "delta/", "delta/inner.txt"]
failures = []
with tempfile.TemporaryDirectory() as top:
    folder = os.path.join(top, "words")
    os.mkdir(folder)
    for name in NAMES:
        path = os.path.join(folder, name)
        if name.endswith("/"):
            os.mkdir(path)
        else:
            open(path, "w").close()
    for columns in (80, 40):
        env = dict(os.environ, COLUMNS=str(columns), LINES="24")
        proc = subprocess.run([kiv], input=(HERE / "shell-words.txt").read_bytes(), capture_output=True,
                              cwd=folder, env=env, timeout=60)
        out = proc.stdout.decode("utf-8", "replace").replace(folder, "FOLDER")
        out = re.sub(r"^--== Kiv .* ==-- \n", "--== Kiv VERSION ==-- \n", out)
        golden = HERE / f"shell-words-{columns}.out"
        if "--update" in sys.argv:
            golden.write_text(out, encoding="utf-8")
        want = golden.read_text(encoding="utf-8")
        if out != want or proc.returncode != 0 or proc.stderr:
            failures.append(f"{columns} columns: status {proc.returncode}\n--- expected\n{want}\n--- got\n{out}\n"
                            f"--- standard error\n{proc.stderr.decode('utf-8', 'replace')}")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
