"""What the oracles that run Kiv scripts share: the kiv path, a clean environment, running a script, and the
list of failures they print at the end."""

import os
import subprocess
import sys

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = os.path.abspath(os.path.join(BUILD, "kiv"))
failures = []

# A proxy or certificate setting of the machine running the tests must not reach the scripts' requests.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                   "no_proxy", "NO_PROXY")

# Prints an error as its category and id, anything else molded flat.
SHOW = '''show: func [code] [
	set/any 'r try code
	print case [
		unset? :r ["unset"]
		error? :r [form reduce [r/type r/id]]
		true [mold/flat :r]
	]
]
'''


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


def run_script(folder, text, name="main.kiv", status=0, removed=(), env_changes=None, timeout=60):
    """Writes `text` as a script in `folder` and runs it there without the proxy variables and those named in
    `removed`; `env_changes` adds variables (None removes one). Answers its standard output; a status other than
    `status` is a failure."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES + tuple(removed)}
    for k, v in (env_changes or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    proc = subprocess.run([KIV, "--cli", path], cwd=folder, capture_output=True, timeout=timeout, env=env)
    if proc.returncode != status:
        failures.append(f"script ended with {proc.returncode}: {proc.stderr.decode(errors='replace')}\n{text}")
    return proc.stdout.decode("utf-8", "replace")


def report_and_exit():
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)
