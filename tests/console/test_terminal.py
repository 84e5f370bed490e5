#!/usr/bin/env python3
"""The console in a real terminal (tmux): the line editor's keys, history, Esc, hidden input, results cut to
the width, Ctrl+C, wide characters, a resize, and the terminal's settings left as they were found.

Each case starts Kiv in its own tmux server, types with send-keys and polls capture-pane until the screen
shows what it must (or the time runs out)."""
import os, pathlib, shutil, subprocess, sys, tempfile, time

KIV = os.path.abspath(sys.argv[1])
failures = []


class Terminal:
    def __init__(self, command, columns=80, rows=24):
        self.socket = f"kiv-console-{os.getpid()}-{time.monotonic_ns()}"
        self.tmux("new-session", "-d", "-s", "t", "-x", str(columns), "-y", str(rows), command)
        self.tmux("set-option", "-t", "t", "remain-on-exit", "on")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], capture_output=True,
                              text=True, timeout=20).stdout

    def keys(self, *keys):
        for k in keys:
            # Text goes literally; key names (Enter, Left, C-a, ...) as keys.
            literal = not (k in KEY_NAMES or k.startswith("C-"))
            self.tmux("send-keys", "-t", "t", *(["-l", k] if literal else [k]))

    def screen(self):
        return self.tmux("capture-pane", "-t", "t", "-p")

    def wait(self, want, timeout=10):
        """Polls until `want` (a text, or a function of the screen) holds; answers the screen."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if (want(screen) if callable(want) else want in screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"waited for {want!r}; the screen shows:\n{screen}")
            time.sleep(0.02)

    def close(self):
        self.tmux("kill-server")


def has_line(text):
    """A screen line that reads `text` (capture-pane drops the blanks at a line's end)."""
    return lambda s: text.rstrip() in [l.rstrip() for l in s.splitlines()]


PROMPT = has_line(">>")

KEY_NAMES = {"Enter", "Left", "Right", "Up", "Down", "Home", "End", "BSpace", "DC", "Escape", "Tab"}


def check(name, body):
    term = None
    try:
        body()
    except AssertionError as e:
        failures.append(f"{name}: {e}")


def session(columns=80, rows=24, env=""):
    t = Terminal(f"env {env} {KIV}", columns, rows)
    t.wait(PROMPT)
    return t


def output_after(t, keys, want):
    t.keys(*keys, "Enter")
    return t.wait(want)


def results_and_cues():
    t = session()
    try:
        output_after(t, ["6 * 7"], "== 42")
        t.keys("[1 2", "Enter")
        t.wait(has_line("["))
        t.keys("3]", "Enter")
        t.wait(lambda s: "== [1 2\n3]\n>>" in s)
    finally:
        t.close()


# Keys typed, then Enter: the line printed by the command that results.
EDITING = [
    (["print {abc}", "Left", "Left", "X"], "abXc"),
    (["xyz", "C-a", "print {", "C-e", "}"], "xyz"),
    (["junk", "C-k", "print {kk}"], "kk"),
    (["print {ab cd", "C-w", "ef}"], "ab ef"),
    (["print {7x}", "Left", "BSpace"], "7"),
    (["Xprint {del}", "Home", "DC"], "del"),
    (["print {uu}", "Home", "junk ", "C-u"], "uu"),
    (["print {ho}", "Home", "Right", "End", "Left", "!"], "ho!"),
    (["{ab}", "C-a", "print ", "C-e", " print {e}"], "e"),
    (["print {漢字}", "Left", "Left", "X"], "漢X字"),
]


def editing_keys():
    t = session()
    try:
        for n, (keys, want) in enumerate(EDITING):
            t.keys("C-l")  # a clean screen, so that each result is found on its own
            t.wait(lambda s: s.splitlines()[0].rstrip() == ">>")
            t.keys(*keys, "Enter")
            t.wait(lambda s: f"\n{want}\n" in s)
    finally:
        t.close()


def history():
    t = session()
    try:
        output_after(t, ["print {h1}"], "\nh1\n")
        output_after(t, ["print {h2}"], "\nh2\n")
        t.keys("", "Enter")  # an empty line joins no history
        t.keys("print {h2}", "Enter")  # the same as the newest: not added again
        t.keys("C-l")
        t.wait(lambda s: s.splitlines()[0].rstrip() == ">>")
        t.keys("Up", "Up", "Up")  # no further than the oldest entry
        t.wait(has_line('>> print {h1}'))
        t.keys("Down")
        t.wait(has_line('>> print {h2}'))
        t.keys("Down")
        t.wait(lambda s: s.splitlines()[0].rstrip() == ">>")
        t.keys("Up", "Up", "Enter")
        t.wait("\nh1\n")
        output_after(t, ["print mold copy/part system/console/history 3"],
                     '["print mold copy/part system/console/history 3" "print {h1}" "print {h2}"]')
    finally:
        t.close()


def escape_and_hidden_input():
    t = session()
    try:
        t.keys("[1 2", "Enter")
        t.wait(has_line("["))
        t.keys("3", "Escape")
        t.wait("(escape)")
        output_after(t, ["x: ask/hide {Pass: }"], "Pass: ")
        t.keys("s3cret")
        t.wait("Pass: ******")
        t.keys("Enter")
        output_after(t, ["print [x length? system/console/history find system/console/history x]"],
                     "s3cret 3 none")
    finally:
        t.close()


def long_result_is_cut():
    t = session(80)
    try:
        screen = output_after(t, ["append/dup copy {} {a} 200"], '== {a')
        line = next(l for l in screen.splitlines() if l.startswith('== {a'))
        want = '== {' + "a" * 72 + "..."
        assert line.rstrip() == want, f"got {line!r}"
    finally:
        t.close()


def interrupt_halts():
    t = session()
    try:
        t.keys("forever []", "Enter")
        t.wait("forever []")
        t.keys("C-c")
        t.wait(has_line("(halted)"))
        output_after(t, ["print {after}"], "\nafter\n")
        # At the prompt Ctrl+C drops the typed line.
        t.keys("print {dropped}", "C-c", "print {kept}", "Enter")
        t.wait("\nkept\n")
        assert "\ndropped\n" not in t.screen()
    finally:
        t.close()


def tab_completes():
    t = session()
    try:
        # A stand-in completion: one candidate completes the line, several are listed under the prompt.
        t.keys("kiv-complete-input: func [str console?] [either find head str {pri} "
               "[reduce [tail copy {print 123}]] [reduce [tail copy {print 4} {print 45} {print 46}]]]", "Enter")
        t.wait(PROMPT)
        t.keys("pri", "Tab")
        t.wait(has_line(">> print 123"))
        t.keys("Enter")
        t.wait("\n123\n")
        t.keys("x", "Tab")
        t.wait(has_line(">> print 45 print 46"))
        t.keys("6", "Enter")
        t.wait("\n46\n")
    finally:
        t.close()


def resize_changes_size():
    t = session(80, 24)
    try:
        output_after(t, ["print system/console/size"], "80x24")
        t.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
        t.wait(lambda s: len(s.splitlines()) >= 1)
        output_after(t, ["print system/console/size"], "100x30")
    finally:
        t.close()


def settings_restored():
    folder = tempfile.mkdtemp(prefix="kiv-console-")
    try:
        before, after = os.path.join(folder, "before"), os.path.join(folder, "after")
        t = Terminal(f"sh -c 'stty -g > {before}; {KIV}; stty -g > {after}'")
        try:
            t.wait(PROMPT)
            t.keys("abc", "Left")
            t.keys("C-k", "quit", "Enter")
            deadline = time.monotonic() + 10
            while not (os.path.exists(after) and os.path.getsize(after)) and time.monotonic() < deadline:
                time.sleep(0.02)
            assert open(before).read() == open(after).read(), "stty -g differs after the run"
        finally:
            t.close()
    finally:
        shutil.rmtree(folder)


def prompt_after_prin():
    t = session()
    try:
        output_after(t, ['prin "left:" x: input'], "left:")
        t.keys("typed", "Enter")
        output_after(t, ["print x"], "\ntyped\n")
        assert "left:typed" in t.screen()
    finally:
        t.close()


for name, case in [("results and cues", results_and_cues), ("editing keys", editing_keys), ("history", history),
                   ("escape and hidden input", escape_and_hidden_input), ("long result", long_result_is_cut),
                   ("Ctrl+C", interrupt_halts), ("Tab", tab_completes), ("resize", resize_changes_size),
                   ("terminal settings", settings_restored), ("prompt after prin", prompt_after_prin)]:
    check(name, case)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
