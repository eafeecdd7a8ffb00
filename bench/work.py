"""The programs that the benchmark times. Each takes a size."""
import difflib
import random


def never_called():
    return 'the breakpoint that is never reached'


def loop(size):
    total = 0
    for i in range(size):
        total += i
        total ^= 5
    return total


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def calls(size):
    for i in range(max(1, size // 4000)):
        fib(15)


def calls_after_an_exception(size):
    try:
        raise KeyError
    except KeyError:
        pass
    calls(size)


def dive(depth):
    return dive(depth - 1) if depth else {}['key']


def calls_after_a_deep_exception(size):
    try:
        dive(900)
    except KeyError:
        pass
    calls(size)


def exceptions(size):
    for i in range(size // 5):
        try:
            raise KeyError(i)
        except KeyError:
            pass


def library(size):
    generator = random.Random(1)
    before = ['line %d' % (generator.random() * 60) for i in range(100)]
    after = [line + 'x' * (generator.random() < 0.3) for line in before]
    for i in range(max(1, size // 20000)):
        list(difflib.ndiff(before, after))
