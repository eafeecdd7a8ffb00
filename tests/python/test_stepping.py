"""The stepping commands, the bottom frame, and callbacks that do not simply return."""
import random
import sys
import time

from standin import (ALWAYS, UNHANDLED, Log, Program, Server, TestCase, run_thread, tracer)

VARIED = '''
    def squares(limit):
        for i in range(limit):
            yield i * i
    def fail(key):
        try:
            return {}[key]
        finally:
            key = None
    def factorial(n):
        return n * factorial(n - 1) if n else 1
    class Shape(object):
        def area(self):
            return sum(side for side in squares(3))
    for turn in range(3):
        try:
            fail(turn)
        except KeyError:
            total = factorial(3) + Shape().area()
    '''

CALLS = '''
    def inner():
        a = 1
        return a
    def outer():
        for i in 1, 2: b = inner()
        c = 2
        return c
    outer()
    done = 1
    '''


class Positions(Server):
    def describe(self, frame, path, event):
        kind = 'line' if not event else 'return' if event == 'return from' else 'exception'
        return kind, frame.f_code.co_name, frame.f_lineno


def interpreter_events(program):
    """What sys.settrace reports of a program, but for the calls."""
    events = []

    def trace(frame, event, arg):
        if frame.f_code.co_filename == program.path and event != 'call':
            events.append((event, frame.f_code.co_name, frame.f_lineno))
        return trace

    sys.settrace(trace)
    program.load()
    sys.settrace(None)
    return events


class Stepping(TestCase):
    def test_step_into_stops_at_the_interpreters_own_events(self):
        program = Program(VARIED)
        expected = interpreter_events(program)
        self.assertTrue(len(expected) > 100)
        self.assertEqual(Positions(then='step_into').run(program, step=True), expected)

    def test_commands(self):
        loop = 'for i in 1, 2: b = inner()'

        def over(first, last):
            return lambda frame: tracer.step_over_line_range(first, last)

        for start, commands, expected in [
                ('outer()', ['step_over'], ['done = 1']),
                ('outer()', ['step_into'] * 2, [loop, 'a = 1']),
                ('outer()', ['stop'], [loop]),
                ('outer()', ['continue_run'], []),
                ('c = 2', ['step_over'] * 3, ['return c', 'return from outer', 'done = 1']),
                (loop, ['step_over_line'], ['c = 2']),
                ('return c', ['step_over_line'], ['done = 1']),
                (loop, [over(5, 6)], ['return c']),
                ('c = 2', [over(7, 6)], ['return c']),
                ('c = 2', [over(-1, 50)], ['return c']),
                (loop, ['step_out', 'step_over'], ['return from outer', 'done = 1']),
                ('a = 1', ['step_out', 'step_out'], ['return from inner', loop])]:
            program = Program(CALLS)
            server = Server(commands)
            program.break_at(start, temporary=1)
            self.assertEqual(server.run(program), [start] + expected)

    def test_return_values_and_breakpoints_during_a_step(self):
        program = Program(CALLS)
        server = Server(['step_over', 'step_out', 'step_over', 'step_out'])
        program.break_at('outer()')
        program.break_at('a = 1', temporary=1)
        self.assertEqual(server.run(program),
                         ['outer()', 'a = 1', 'return from inner', 'for i in 1, 2: b = inner()',
                          'return from outer'])
        self.assertEqual(server.arguments, [1, 2])

    def test_a_step_out_of_a_generator_ends_in_its_consumer(self):
        program = Program('''
            def leaf(q):
                return q
            def generate():
                yield 1
            [leaf(q) for q in generate()]
            ''')
        server = Positions(['step_out', lambda frame: None])
        program.break_at('yield 1')
        self.assertEqual([line for _, _, line in server.run(program)], [4, 4, 5])

    def test_traced_code_inside_a_stop_leaves_its_frame_current(self):
        def step_over(frame):
            tracer.release_helvoss_mutex()
            sys.call_tracing(lambda: None, ())
            tracer.acquire_helvoss_mutex()
            tracer.step_over()

        program = Program(CALLS)
        for log in None, Log():
            server = Server([step_over], log=log)
            program.break_at('outer()')
            self.assertEqual(server.run(program), ['outer()', 'done = 1'])

    def test_quick_and_full_dispatch_give_the_same_session(self):
        def session(seed, log):
            """With a log, every event takes the full path."""
            program = Program(VARIED)
            choose = random.Random(seed).choice
            commands = ['step_into', 'step_over', 'step_over_line', 'step_out', 'continue_run']
            server = Positions(then=lambda frame: getattr(tracer, choose(commands))(),
                               mode=choose([0, 1, 2, 4]), log=log)
            for name in program.path, program.path, 'elsewhere.py', 'elsewhere.py':
                tracer.set_break(name, choose(range(1, 19)), choose([0, 1, 1]), choose([0, 0, 1]),
                                 choose([None, 'turn == 1']), choose([0, 2]))
            server.run(program, step=True)
            return server.stops, server.reports, tracer.get_file_breaks(program.path)

        class Sink(Log):
            write = len

        for seed in range(25):
            self.assertEqual(session(seed, None), session(seed, Sink()))

    def test_running_frames_keep_their_line_numbers(self):
        program = Program('''
            import sys
            def attach():
                tracer.start_trace()
                return sys._getframe(1).f_lineno, sys._getframe(2).f_lineno
            def generate():
                yield
                yield sys._getframe().f_lineno
            def caller():
                pass
                return attach()
            generator = generate()
            next(generator)
            lines = caller() + (next(generator),)
            ''')
        Server()
        self.assertEqual(program.load()['lines'], (10, 13, 7))

    def test_variables_can_be_changed_at_a_stop(self):
        def assign(write_back):
            def command(frame):
                frame.f_locals['a'] = 5
                write_back(frame)
            return command

        program = Program(CALLS + 'result = inner()')
        for write_back in tracer.locals_to_fast, lambda f: tracer.PyFrame_LocalsToFast(f, 1):
            server = Server(then=assign(write_back))
            program.break_at('return a')
            server.run(program)
            self.assertEqual(program.globals.pop('result'), 5)

    def test_tracing_counter_holds_off_events(self):
        program = Program('''
            tracer.add_to_tstate_tracing(1)
            counter = tracer.get_tstate_tracing()
            tracer.add_to_tstate_tracing(-1)
            flag = (use(0), tracer.get_tstate_use_tracing(), use(1))[1]
            ''')
        program.globals['use'] = tracer.set_tstate_use_tracing
        stops = Positions(then='step_into').run(program, step=True)
        self.assertEqual([line for _, _, line in stops], [1, 4, 4])
        self.assertEqual((program.globals['counter'], program.globals['flag']), (1, 0))


class BottomFrame(TestCase):
    def test_leaving_it(self):
        program = Program('''
            import sys
            def bottom(ending):
                tracer.thread_exiting(); tracer.start_trace()
                seen.append(tracer.is_botframe(sys._getframe()))
                return ending()
            ''')
        bottom = program.load()['bottom']

        def exiting(frame):
            seen.append(tracer.exiting_on_exception())

        for autoquit, ending, stops, answers, quits in [
                (1, int, [], [1], 1),
                (0, int, [], [1], 0),
                (1, tracer.step_into, ['return from bottom'], [1, 0], 0),
                (1, sys.exit, ['SystemExit in bottom'], [1, 1], 1),
                (0, sys.exit, ['SystemExit in bottom'], [1, 0], 0)]:
            seen = program.globals['seen'] = []
            server = Server(then=exiting)
            tracer.set_autoquit(autoquit)
            run_thread(bottom, ending)
            tracer.stop_trace()
            self.assertEqual((server.stops, seen, server.calls.count('quit')),
                             (stops, answers, quits))


class Callbacks(TestCase):
    PROGRAM = '''
        def fail():
            raise KeyError
        for i in range(20):
            try: fail()
            except KeyError: pass
        done = True
        '''

    def test_one_that_resets_or_raises_ends_the_stops_and_not_the_program(self):
        for name in 'line_cb', 'return_cb', 'exception_cb':
            for action in tracer.reset, tracer.destroy, tracer.stop_trace, {}.popitem:
                calls = []
                program = Program(self.PROGRAM)
                Server(then='step_into', **{name: lambda *args: (calls.append(1), action())}).run(
                    program, step=True)
                self.assertEqual((calls, program.globals['done']), ([1], True))

    def test_the_other_callbacks_may_reset_or_raise(self):
        for name in 'idle_cb', 'import_cb', 'quit_cb', 'debug_thread_cb':
            for action in tracer.reset, {}.popitem:
                calls = []
                program = Program(self.PROGRAM)

                def callback(*args):
                    calls.append(1)
                    action()

                server = Server(idle_period=1.0, mode=UNHANDLED,
                                **{} if name == 'debug_thread_cb' else {name: callback})
                if name == 'debug_thread_cb':
                    tracer.set_debug_thread_cb(callback)
                program.break_at('done = True')

                def bottom():
                    tracer.thread_exiting()
                    tracer.start_trace()
                    program.load()

                run_thread(bottom)
                self.assertTrue(calls and program.globals['done'], name)
                still_traced = action is not tracer.reset or name == 'quit_cb'
                self.assertEqual(server.stops, ['done = True'] * still_traced, name)

    def test_idle_is_called_at_most_once_a_second(self):
        program = Program('''
            import time
            end = time.time() + seconds
            for i in range(20): pass
            while time.time() < end:
                pass
            ''')
        for period, seconds, least in (0.0, 0.1, 0), (0.001, 1.5, 2):
            program.globals['seconds'] = seconds
            server = Server(idle_period=period)
            start = int(time.time())
            server.run(program)
            most = int(time.time()) - start + 1 if period else 0
            self.assertTrue(least <= server.calls.count('idle') <= most, server.calls)

    def test_an_exception_can_be_raised_into_the_program(self):
        def inject(*exceptions):
            def command(frame):
                for exception in exceptions:
                    tracer.raise_exception(tracer.get_current_tstate_id(), exception)
            return command

        class Classic:
            """In Python 2 its instances' type is not their class."""

        cases = [([KeyError()], KeyError), ([KeyError(), OSError()], OSError),
                 ([KeyError(), None], None), ([KeyError], KeyError), ([5], TypeError)]
        if type(Classic()) is not Classic:
            cases.append(([Classic()], Classic))
        for exceptions, raised in cases:
            program = Program('a = 1\nb = 2\n')
            server = Server([inject(*exceptions)], mode=ALWAYS)
            program.break_at('a = 1')
            server.run(program, raises=raised)
            self.assertEqual(('a' in program.globals, 'b' in program.globals), (True, not raised))

    def test_a_raised_exception_is_caught_after_every_kind_of_stop(self):
        program = Program('''
            import sys
            class Empty(object):
                def __iter__(self): return self
                def __next__(self): raise StopIteration
                next = __next__
            def run():
                for item in Empty(): pass
                {}[1]
            try:
                try: run()
                finally: tracer.continue_run()
            except (KeyError, OSError):
                caught, _, traceback = sys.exc_info()
            ''')

        def inject(frame):
            tracer.raise_exception(tracer.get_current_tstate_id(), OSError())

        def session(commands):
            server = Server(commands)
            program.break_at('try: run()')
            return server.run(program)

        stops = session(['step_into'] * 20)
        for steps in range(stops.index('return from run') + 1):
            session(['step_into'] * steps + [inject])
            self.assertEqual(program.globals['caught'], OSError, stops[steps])
            self.assertEqual(program.globals['traceback'].tb_lineno, program.line('try: run()'))
            entry = program.globals['traceback'].tb_next
            if stops[steps] == '{}[1]':
                self.assertEqual((entry.tb_lineno, entry.tb_next), (program.line('{}[1]'), None))
