# fib 24 with a profile hook that counts the calls, as bench/kiv/fibtrace.kiv traces its call events.
import sys
count = 0
def hook(frame, event, arg):
    global count
    if event == "call":
        count += 1
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
sys.setprofile(hook)
print(fib(24))
sys.setprofile(None)
print("traced" if count > 150048 else "untraced")
