"""Usage: bench.py path/to/module.so folder/of/floor [--smoke]

Prints what the tracer costs on this interpreter. The floor is the same work under a native trace
function that does nothing. Each time is the best of several interleaved rounds; --smoke runs
everything once and small, only to show that it works.
"""
import bdb
import compileall
import inspect
import os
import shutil
import sys
import tempfile
import threading
import time
import traceback

import work

folder, name = os.path.split(sys.argv[1][:-len('.so')])
sys.path[:0] = [folder, sys.argv[2]]
tracer = __import__(name)
floor = __import__('floor')

SMOKE = '--smoke' in sys.argv
ROUNDS, SIZE, MODULES, EVENTS = (1, 4000, 20, 10 ** 4) if SMOKE else (9, 400000, 2000, 10 ** 7)
UNHANDLED, PRINTS = 2, 4
WORK = os.path.abspath(inspect.getsourcefile(work))
real_import = __import__
clock = getattr(time, 'perf_counter', time.time)


def lines_of(function):
    source, first = inspect.getsourcelines(function)
    return range(first + 1, first + len(source))


UNREACHED = [(WORK, lines_of(work.never_called)[0], None)]


def nothing(*args):
    pass


def init(breakpoints=UNREACHED, mode=UNHANDLED, line_cb=nothing):
    def thread_hooks(on):
        threading.settrace(tracer.bootstrap_new_thread if on else None)

    tracer.init(1.0, mode, thread_hooks, nothing, line_cb, nothing, nothing, nothing, None,
                real_import, None, {})
    for path, line, condition in breakpoints:
        tracer.set_break(path, line, 1, 0, condition, 0)


def timed(function, *args):
    start = clock()
    function(*args)
    return clock() - start


def best(*runs):
    return [min(times) for times in zip(*[[run() for run in runs] for _ in range(ROUNDS)])]


class Bdb(bdb.Bdb):
    def user_line(self, frame):
        self.set_continue()


class InactiveHook(object):
    def _GetMarkerFrames(self):
        return [work.never_called.__code__]

    _GetSubLanguageFrames = _GetMarkerFrames

    def _GetModulePaths(self):
        return [(WORK, 1)]


def compare(title, target, job, size=SIZE, breakpoints=UNREACHED, mode=UNHANDLED, policy=None,
            step_over=False, hook=None):
    def under_floor():
        floor.start()
        seconds = timed(job, size)
        sys.settrace(None)
        return seconds

    def step():
        return timed(job, size)  # with step_over, a breakpoint stops here

    def under_tracer():
        stops = []
        init(breakpoints, mode, lambda frame, report: stops.append(tracer.step_over()))
        if policy:
            tracer.set_debug_thread_cb(policy)
        if hook:
            tracer.register_sub_language_hook(hook)
        if step_over:
            tracer.set_break(__file__, lines_of(step)[0], 1, 1, None, 0)
        tracer.start_trace()
        seconds = step()
        tracer.reset()
        assert bool(stops) == step_over
        return seconds

    def under_bdb():
        debugger = Bdb()
        for path, line, condition in breakpoints:
            failure = debugger.set_break(path, line, cond=condition)
            assert not failure, failure
        # A tenth of the work is enough to see how slow it is.
        seconds = debugger.runcall(lambda: timed(job, size // 10)) * 10
        debugger.clear_all_breaks()
        return seconds

    plain, lowest, traced, pure = best(lambda: timed(job, size), under_floor, under_tracer,
                                       under_bdb)
    print('%-46s %8.1f %8.1f %8.2f %8.1f   %s' % (
        title, plain * 1000, lowest * 1000, traced / lowest, pure / lowest, target))


def report(title, figure, target):
    print('%-64s %8s %8s   %s' % (title, figure, '', target))


def threads():
    def busy(with_stop):
        def worker(index):
            go.wait()
            if index == 0 and with_stop:
                work.never_called()
            work.loop(SIZE)

        init(line_cb=lambda frame, report: time.sleep(0.02))
        tracer.start_trace()
        go = threading.Event()
        workers = [threading.Thread(target=worker, args=(index,)) for index in range(4)]
        for thread in workers:
            thread.start()
        seconds = timed(lambda: [go.set()] + [thread.join() for thread in workers])
        tracer.reset()
        return seconds - 0.02 * with_stop

    without, after = best(lambda: busy(False), lambda: busy(True))
    report('four busy threads after one stop, to the same without it', '%.2f' % (after / without),
           '1.5')


def many_modules():
    directory = tempfile.mkdtemp()
    try:
        names = ['generated%d' % i for i in range(MODULES)]
        for name in names:
            with open(os.path.join(directory, name + '.py'), 'w') as file:
                file.writelines('def f%d(x):\n    return x + %d\n' % (i, i) for i in range(10))
        sys.path.insert(0, directory)
        compileall.compile_dir(directory, quiet=True)
        importing = timed(lambda: [real_import(name) for name in names])
        init()
        starting = timed(tracer.start_trace)
        tracer.reset()
        compare('calls, %d modules loaded' % MODULES, '1.6', work.calls)
        report('start_trace with %d modules, to importing them' % MODULES,
               '%.2f' % (starting / importing), '2')
    finally:
        shutil.rmtree(directory)


def memory():
    def resident_kb():
        with os.popen('ps -o rss= -p %d' % os.getpid()) as output:
            return int(output.read())

    def run(events):
        for _ in range(events // 10000):  # each turn is a little over 10,000 events
            work.calls(1)
            work.exceptions(2500)

    init()
    tracer.start_trace()
    run(EVENTS // 10)
    resident_kb()
    before = resident_kb()
    run(EVENTS)
    growth = resident_kb() - before
    tracer.reset()
    report('growth of resident memory over %d events' % EVENTS, '%d kB' % growth, 'flat')


def main():
    other_file = os.path.abspath(inspect.getsourcefile(traceback))
    print('\n%s, Python %s' % (name, sys.version.split()[0]))
    print('%-46s %8s %8s %8s %8s' % ('', 'untraced', 'floor', 'nolvex', 'bdb'))
    print('%-46s %8s %8s %8s %8s   %s' % ('', 'ms', 'ms', 'x floor', 'x floor', 'target'))
    compare('tight loop', '1.5', work.loop)
    compare('recursive calls', '1.5', work.calls)
    compare('difflib', '1.5', work.library)
    compare('calls, kExcPrintsStop, after an exception', '2', work.calls_after_an_exception,
            mode=PRINTS)
    compare('the same, after one from 900 calls down', '2', work.calls_after_a_deep_exception,
            mode=PRINTS)
    compare('calls, with a sub-language hook not active', '2', work.calls, hook=InactiveHook())
    compare('loop, with a thread policy', '2', work.loop, policy=lambda ident: 1)
    compare('step_over across the calls', '3', work.calls, step_over=True)
    compare('loop, other file has breakpoints on its lines', '5', work.loop,
            breakpoints=[(other_file, line, None) for line in lines_of(work.loop)])
    compare('raising and catching', '3', work.exceptions)
    compare('false condition on a hot line', 'below bdb', work.loop, SIZE // 20,
            breakpoints=[(WORK, lines_of(work.loop)[2], 'i < 0')])
    many_modules()
    threads()
    memory()


main()
