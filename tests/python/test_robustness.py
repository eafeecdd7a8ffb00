"""Whole sessions leak nothing, and no abuse of the methods crashes or hangs the process."""
import functools
import gc
import os
import random
import sys
import threading
import weakref

from standin import (PRINTS, UNHANDLED, Log, Program, Server, TestCase, nothing, thread, tracer,
                     wait_until)
from test_exceptions import Info
from test_module import METHODS
from test_sublanguage import ENGINE, Hook

CALLS_PER_SEED = 1500

PROGRAM = '''
    import os
    def handle():
        try:
            for item in generate(): pass
        finally:
            tidy = 1
    def generate():
        yield 1
        raise KeyError('key')
    def helper():
        try: handle()
        except (os.error, KeyError): pass
        try: import no_such_module
        except ImportError: pass
    render('page', ['1', 'helper', '3'], {'helper': helper})
    '''


class WithTemplates(TestCase):
    def setUp(self):
        self.engine = Program(ENGINE, 'engine/templates.py').load()
        self.program = Program(PROGRAM)
        self.program.globals['render'] = self.engine['render']


class Leaks(WithTemplates):
    def session(self, mode, log):
        def ask(frame):
            me = tracer.get_current_tstate_id()
            (tracer.get_threads(), tracer.get_curr_frame(me), tracer.get_thread_name(me),
             tracer.get_file_breaks('page'), tracer.get_new_imports(), tracer.register_module(os),
             tracer.is_internal_frame(frame), tracer.sub_language_get_active_hook(me),
             tracer.CopyIntoBuffer(bytearray(2), 0, b'x'), tracer.WaitForInput(self.file, []))
            tracer.raise_exception(me, KeyError())
            tracer.raise_exception(me, None)
            [tracer.step_into, tracer.step_over, tracer.step_into, tracer.step_into,
             tracer.step_out][len(server.stops) % 5]()

        server = Server(then=ask, mode=mode, log=log, idle_period=1.0, import_cb=nothing)
        tracer.register_sub_language_hook(Hook(self.engine))
        tracer.set_debug_thread_cb(lambda ident: 1)
        tracer.set_exc_catch_info_list([Info(parent=True), Info(co_name='helper', mod_name='x')])
        tracer.set_always_stop_excepts((KeyError,))
        tracer.set_ignored_exception_handlers({self.program.code: 1})
        tracer.ignore_exception_loc('elsewhere.py', (1, 2), 1)
        tracer.set_break('page', 2, 1, 0, 'helper', 0)
        self.program.break_at('tidy = 1', cond='undefined')
        self.program.break_at('yield 1', temporary=1)
        self.assertTrue('page' in str(server.run(self.program) and server.reports))
        tracer.reset()

    def test_reference_total_stays_flat(self):
        if not hasattr(sys, 'gettotalrefcount'):
            self.skip('only a debug interpreter counts its references')
        self.file = open(self.program.path)
        totals = [0] * 8
        for round in range(len(totals)):
            self.session(PRINTS, None)
            self.session(UNHANDLED, Log())
            Server()
            wait_until(lambda: len(sys._current_frames()) == 1)
            sys._clear_type_cache()
            gc.collect()
            totals[round] = sys.gettotalrefcount()
        # A leak shows in every round; the interpreter's own caches settle.
        self.assertTrue(min(b - a for a, b in zip(totals[3:], totals[4:])) <= 0, totals)


def import_loaded(name, *args, **kwargs):
    """Takes no import lock, which an exception that is raised at random would leave held."""
    if name not in sys.modules:
        raise ImportError(name)
    return sys.modules[name]


class Abuser(object):
    """Makes random calls from every place where the tracer runs Python code."""

    def __init__(self, seed, engine, program):
        self.random = random.Random(seed)
        self.engine, self.program = engine, program
        self.nesting = threading.local()
        self.calls_left = CALLS_PER_SEED
        self.threads = [1]
        self.frames = [eval('sys._getframe()', {'sys': sys})]
        self.file = open(program.path)
        poke = self.poke

        class Hostile(int):
            def __del__(self):
                poke()

            def __call__(self, *args):
                return poke(*args)

            def __hash__(self):
                return poke()

            def __getattr__(self, name):
                poke()
                return getattr(Info, name)

            write = flush = __call__

        self.hostile = lambda: Hostile(self.random.randrange(12))

    def poke(self, *args):
        if args and type(args[0]) is type(self.frames[0]) and args[0].f_globals is not globals():
            self.frames[1:] = self.frames[-3:] + [args[0]]
        depth = getattr(self.nesting, 'depth', 0)
        if self.calls_left > 0 and depth < 3 and self.random.random() < 0.3 / (1 + depth):
            self.nesting.depth = depth + 1
            try:
                self.act()
            except Exception:
                pass
            self.nesting.depth = depth
        return 1

    def anything(self):
        return self.random.choice([
            None, -1, 0, 1 << 31, 1 << 70, 1.5, '', 'x' * 40000, b'\xff', (), (1, 2, 3), [], {},
            KeyError, KeyError(), object(), os, bytearray(3), self.hostile(), self.frames[-1]])

    def hook(self):
        def wrap(method):
            return lambda *args: (self.poke(*args), method(*args))[1]

        hook = Hook(self.engine)
        for name in vars(Hook):
            if not name.startswith('__'):
                setattr(hook, name, wrap(getattr(hook, name)))
        return hook

    def good_arguments(self, name):
        choose, hostile = self.random.choice, self.hostile
        place = [choose([self.program.path, 'program.py', 'page']), self.random.randrange(1, 16)]
        cond = choose([None, '', 'poke()', 'not poke()', '1 // 0'])
        flag, frame = choose([0, 1]), choose(self.frames)
        tstate = choose(self.threads)

        def event():
            return [frame, choose(['call', 'line', 'return', 'exception']),
                    choose([None, (KeyError, 'x', None), (KeyError, 'x', hostile())])]

        # Made on demand, since each hostile object makes more calls when it is freed.
        makers = {
            'init': lambda: [1.0, choose(range(6))] + [hostile() for _ in range(7)] + [
                import_loaded, hostile() if flag else None, {hostile(): 1}],
            'ignore_exception_loc': lambda: [place[0], hostile(), flag],
            'set_always_stop_excepts': lambda: [(KeyError, hostile())],
            'set_never_stop_excepts': lambda: [(hostile(),)],
            'set_ignored_exception_handlers': lambda: [{frame: hostile()}],
            'set_exc_catch_info_list': lambda: [[hostile(), Info(parent=flag)]],
            'set_debug_thread_cb': lambda: [hostile()],
            'set_import_cb': lambda: [hostile()],
            'register_sub_language_hook': lambda: [self.hook()],
            'raise_exception': lambda: [tstate, choose([KeyError(), None, hostile()])],
            'PyFile_WriteObject': lambda: [1, hostile(), flag],
            'trace_dispatch': event,
            'bootstrap_new_thread': event}
        if name in makers:
            return makers[name]()
        return {
            'set_break': place + [1, flag, cond, choose([0, 1])],
            'clear_breaks': place, 'get_breaks': place, 'exception_loc_ignored': place,
            'enable_breaks': place + [flag], 'ignore_breaks': place + [flag],
            'set_breaks_cond': place + [cond], 'get_file_breaks': place[:1],
            'step_over_line_range': [place[1], 9], 'set_exception_mode': [choose(range(6))],
            'sub_language_get_frame_category': [tstate, frame],
            'register_module': [os], '__import__': ['os'],
            'PyFrame_LocalsToFast': [frame, flag], 'CopyIntoBuffer': [bytearray(2), flag, b'xy'],
            'PyFile_SetEncoding': [self.file, 'ascii'],
        }.get(name, choose([[], [tstate], [frame], [flag]]))

    def act(self):
        name = self.random.choice(METHODS + ['start_trace', 'set_break', 'step_into'] * 8 +
                                  ['register_sub_language_hook'] * 3)
        args = self.good_arguments(name)
        if self.random.random() < 0.25:
            at = self.random.randrange(len(args) + 1)
            args[at:at + 1] = [self.anything()] * self.random.choice([0, 1, 1])
        self.calls_left -= 1

        # What would block by design is undone on the same line, where no event can come between.
        if name == 'acquire_helvoss_mutex':
            tracer.acquire_helvoss_mutex(*args), tracer.release_helvoss_mutex()
        elif name == 'add_to_tstate_tracing':
            amount = self.random.choice([1, -1, (1 << 31) - 1])
            tracer.add_to_tstate_tracing(amount), tracer.add_to_tstate_tracing(-amount)
        elif name == 'WaitForInput':
            tracer.WaitForInput(self.anything(), [self.file])
        else:
            getattr(tracer, name)(*args)

    def work(self):
        self.threads.append(tracer.get_current_tstate_id())
        for round in range(12):
            try:
                for _ in range(20):
                    self.poke()
                if not round:
                    tracer.init(*self.good_arguments('init'))
                tracer.start_trace()
                self.program.load()
            except Exception:
                pass


class Abuse(WithTemplates):
    def test_random_calls_from_everywhere(self):
        sys.stderr = Log()
        gc.set_threshold(50)
        calls = 0
        for seed in range(int(os.environ.get('NOLVEX_ABUSE_SEEDS', 12))):
            abuser = Abuser(seed, self.engine, self.program)
            self.program.globals['poke'] = abuser.poke
            # Exceptions are raised into the workers at random, so this thread only watches.
            workers = [functools.partial(abuser.work) for _ in range(1 + seed % 3)]
            running = list(map(weakref.ref, workers))
            while workers:
                thread.start_new_thread(workers.pop(), ())
            wait_until(lambda: not any(worker() for worker in running), 250)
            calls, abuser.calls_left = calls + CALLS_PER_SEED - abuser.calls_left, 0
        self.assertTrue(calls > 3 * CALLS_PER_SEED, calls)

        server = Server()
        self.program.break_at('tidy = 1')
        self.assertEqual(server.run(self.program), ['tidy = 1'])
