"""The exception modes, the handler scan, ignored locations and catch information."""
import sys

from standin import (ALWAYS, NEVER, PRINTS, PRINTS_ALT, UNHANDLED, Log, Outcome, Program, Server,
                     TestCase, run_thread, tracer)

PRELUDE = '''
import os, sys
class Errors:
    class Inner:
        Key = KeyError
class Guard(object):
    def __enter__(self): pass
    def __exit__(self, *exc_info): pass
def fail():
    raise error
'''
FAR = 'x = [%s]' % ', '.join(['os'] * 23000)  # needs a jump of more than 16 bits
MANY_NAMES = 'if not os: %s' % ', '.join('name%d' % i for i in range(300))

# Each is run at module level and inside a function, with each of several errors.
SHAPES = [
    'fail()',
    'try: fail()\nexcept: pass',
    'try: fail()\nexcept KeyError: pass',
    'try: fail()\nexcept LookupError as e: pass',
    'try: fail()\nexcept OSError: pass\nexcept KeyError: pass\nexcept ValueError: pass',
    'try: fail()\nexcept OSError: pass\nexcept: pass',
    'try: fail()\nexcept (OSError, ValueError, IndexError) as e: pass',
    'try: fail()\nexcept os.error: pass\nexcept (Errors.Inner.Key, ValueError): pass',
    'local = KeyError, IndexError\ntry: fail()\nexcept local: pass',
    'KeyError = ValueError\ntry: fail()\nexcept KeyError: pass',
    'try:\n try: fail()\n except KeyError: pass\nexcept ValueError: pass',
    'try:\n try: fail()\n finally: pass\nexcept KeyError: pass',
    'try: fail()\nfinally: pass',
    'try: pass\nexcept KeyError: pass\nelse: fail()',
    'try:\n try: 1 // 0\n except ZeroDivisionError: fail()\n except KeyError: pass\n'
    'except ValueError: pass',
    'try:\n with Guard(): fail()\nexcept KeyError: pass',
    'for i in 1, 2:\n try:\n  while 1: fail()\n except KeyError: continue',
    'def middle():\n try: fail()\n except ValueError: pass\ntry: middle()\nexcept KeyError: pass',
    'def generate(): yield fail()\ntry: list(generate())\nexcept KeyError: pass',
    'def generate(): yield fail()\nfor i in generate(): pass',
    MANY_NAMES + '\ntry: fail()\nexcept OSError: pass\nexcept Errors.Inner.Key: pass',
    'try:\n if not os: %s\n fail()\nexcept ValueError: pass\nexcept KeyError: pass' % FAR,
]

ITERATORS = '''
class Counter(object):
    def __init__(self, n): self.n = n
    def __iter__(self): return self
    def __next__(self):
        if not self.n: raise StopIteration
        self.n -= 1
    next = __next__
class Sequence(object):
    def __init__(self, n): self.n = n
    def __getitem__(self, i): return [0][i >= self.n]
def relay(items):
    for item in items: yield item
def loop(items):
    for item in items: pass
    [item for item in relay(Counter(1))]
    for item in (item for item in relay(Counter(1))): pass
'''


def indent(text):
    return ''.join(' ' + line + '\n' for line in text.splitlines())


class Scan(TestCase):
    def test_it_stops_exactly_when_the_exception_is_not_caught(self):
        verdicts = set()
        for shape in SHAPES:
            for body in shape + '\n', 'def main():\n%smain()\n' % indent(shape):
                program = Program(PRELUDE + body)
                for error in KeyError, ValueError, IndexError:
                    program.globals = {'error': error}
                    with Outcome() as outcome:
                        program.load()
                    program.globals = {'error': error}
                    stops = Server(mode=UNHANDLED).run(program, raises=outcome.type)
                    verdicts.add(outcome.type)
                    if not outcome.type:
                        self.assertEqual(stops, [], shape[-200:])
                    elif error is IndexError and 'in generate()' in shape:
                        # It passes for the end of the loop until it has reached the looping frame.
                        self.assertEqual(stops[-1:], ['IndexError in <module>'])
                    else:
                        self.assertEqual(stops[:1], [error.__name__ + ' in fail'], shape[-200:])
        self.assertEqual(verdicts, set([None, KeyError, ValueError, IndexError]))

    def test_the_end_of_a_loop_is_no_error(self):
        source = ITERATORS + 'def far(items):\n for item in items:\n  if item: %s\n' % FAR
        sources = ['Counter(%d)', 'Sequence(%d)', 'relay(Counter(%d))']
        if sys.version_info >= (3, 3):
            source += 'def delegate(items):\n yield from items\n'
            sources += ['delegate(Counter(%d))', 'delegate(relay(Counter(%d)))']
        for items in sources:
            for length in 0, 2:
                source += 'loop({0}); far({0})\n'.format(items % length)
        self.assertEqual(Server(mode=UNHANDLED).run(Program(source)), [])
        self.assertTrue('StopIteration in __next__' in Server(mode=ALWAYS).run(Program(source)))

    def test_an_error_in_making_the_iterator_is_no_end_of_the_loop(self):
        program = Program('''
            class Broken(object):
                def __iter__(self): raise error
            for item in Broken(): pass
            ''')
        for error in StopIteration, IndexError:
            program.globals['error'] = error
            stops = Server(mode=UNHANDLED).run(program, raises=error)
            self.assertEqual(stops[-1:], [error.__name__ + ' in <module>'])

    def test_loading_a_clauses_class_may_wait_for_another_thread(self):
        program = Program('''
            import threading
            class Lazy(object):
                @property
                def Error(self):
                    asked.set()
                    worker.join(20)
                    waited.append(worker.is_alive())
                    return KeyError
            def work():
                asked.wait()
            asked, waited, lazy = threading.Event(), [], Lazy()
            worker = threading.Thread(target=work)
            worker.start()
            try: {}[0]
            except lazy.Error: pass
            ''')
        self.assertEqual(Server(mode=UNHANDLED).run(program), [])
        self.assertEqual(program.globals['waited'], [False, False])

    def test_no_stop_follows_a_load_during_which_the_thread_was_shut_out(self):
        program = Program('''
            class Lazy(object):
                def __getattr__(self, name):
                    meanwhile()
                    return OSError
            lazy = Lazy()
            try: {}[0]
            except lazy.Error: pass
            ''')

        def take_the_mutex():
            tracer.set_debug_all_threads(0)
            tracer.acquire_helvoss_mutex()

        for mode, action in (UNHANDLED, tracer.stop_trace), (PRINTS, take_the_mutex):
            actions = [action]
            program.globals['meanwhile'] = lambda: actions and run_thread(actions.pop())
            server = Server(mode=mode)
            tracer.set_always_stop_excepts((KeyError,))
            tracer.set_exc_catch_info_list([Info(co_name='<module>')])
            self.assertEqual((server.run(program, raises=KeyError), actions), ([], []))

    def test_names_that_cannot_be_loaded_do_not_match(self):
        for clause, raised in ('unbound', UnboundLocalError), ('os.missing', AttributeError):
            program = Program(PRELUDE + 'def main():\n try: fail()\n except %s: unbound = 1\nmain()'
                              % clause)
            program.globals['error'] = KeyError
            stops = Server(mode=UNHANDLED).run(program, raises=raised)
            self.assertEqual(stops[0], 'KeyError in fail')

    def test_ignored_handlers(self):
        program = Program('''
            import sys
            def main():
                tracer.set_ignored_exception_handlers(choose(sys._getframe()))
                try: {}[0]
                except KeyError: pass
            main()
            ''')
        for choose, stops in [(lambda frame: {frame: 1}, 1), (lambda frame: {frame.f_code: 1}, 1),
                              (lambda frame: [frame], 0), (lambda frame: {frame.f_back: 1}, 0)]:
            program.globals['choose'] = choose
            self.assertEqual(Server(mode=UNHANDLED).run(program), ['KeyError in main'] * stops)


NESTED = '''
    def inner():
        try:
            raise KeyError('key')
        finally:
            moved = 1
    def middle():
        try: inner()
        except %s: pass
    def outer():
        try: middle()
        except KeyError: pass
    outer()
    '''
INNER, MIDDLE, OUTER = ['KeyError in ' + name for name in ('inner', 'middle', 'outer')]


class Modes(TestCase):
    def test_modes_and_type_lists(self):
        for mode, clause, never, always, stops in [
                (NEVER, 'OSError', (), (), []),
                (3, 'OSError', (), (), []),
                (UNHANDLED, 'OSError', (), (), []),
                (ALWAYS, 'OSError', (KeyError,), (), [INNER, MIDDLE, OUTER]),
                (NEVER, 'OSError', (), (LookupError,), [INNER, MIDDLE]),
                (NEVER, 'KeyError', (), (KeyError,), [INNER]),
                (NEVER, '', (), (KeyError,), [INNER, MIDDLE]),
                (NEVER, 'OSError', (KeyError,), (KeyError,), [])]:
            server = Server(mode=mode)
            tracer.set_never_stop_excepts(never)
            tracer.set_always_stop_excepts(always)
            self.assertEqual((tracer.get_never_stop_excepts(), tracer.get_always_stop_excepts()),
                             (never, always))
            self.assertEqual(server.run(Program(NESTED % clause)), stops)

    def test_locals_are_released_as_without_the_tracer(self):
        program = Program('''
            import sys, weakref
            class Resource(object): pass
            def fail():
                resource = Resource()
                watches.append(weakref.ref(resource))
                raise KeyError
            watches = []
            try: fail()
            except KeyError: pass
            getattr(sys, 'exc_clear', int)()
            released = watches[0]() is None
            ''')
        for mode in NEVER, UNHANDLED:
            Server(mode=mode).run(program)
            self.assertTrue(program.globals['released'])

    def test_unbounded_recursion_ends_in_the_programs_own_error(self):
        def dive(depth):
            return depth and dive(depth - 1)

        def exception_cb(frame, exc_info, report):
            reached.append(dive(10))
            dive(200)

        program = Program('''
            def recurse():
                return recurse()
            try: recurse()
            except RuntimeError:
                caught = True
            ''')
        program.globals['dive'] = dive
        sys.setrecursionlimit(150)
        sys.stderr = Log()
        for mode in NEVER, ALWAYS, UNHANDLED, PRINTS, PRINTS_ALT:
            # The last condition overflows by itself, and so stops at every level.
            for cond, stops in ('0', 1), ('dive(5)', 1), ('dive(200)', None):
                reached = []
                server = Server(mode=mode, exception_cb=exception_cb)
                program.break_at('return recurse()', cond)
                program.break_at('caught = True')
                server.run(program)
                self.assertTrue(program.globals.pop('caught'))
                self.assertEqual((sys.getrecursionlimit(), sys.stderr), (150, []))
                if mode == ALWAYS:
                    self.assertEqual(reached, [0])
                elif stops:
                    self.assertEqual(server.stops, ['caught = True'])


class IgnoredLocations(TestCase):
    def test_the_table(self):
        path = Program('').path
        Server()
        tracer.ignore_exception_loc(path, 10, 1)
        tracer.ignore_exception_loc('program.py', 10, 1)
        tracer.ignore_exception_loc('other.py', (3, 7, 'more'), 1)
        tracer.ignore_exception_loc('program.py', 10, 0)
        for line in None, 1.5, (1,), (1, 'x'), [4, 6]:
            self.raises(TypeError, tracer.ignore_exception_loc, path, line, 1)
            self.raises(TypeError, tracer.exception_loc_ignored, path, line)

        def ignored():
            return [tracer.exception_loc_ignored(*location) for location in
                    [('program.py', (4, 6)), (path, 11), ('other.py', 10)]]

        self.assertEqual(ignored(), [1, 0, 1])
        tracer.ignore_exception_loc(path, 10, 0)
        self.assertEqual(ignored(), [0, 0, 1])
        tracer.clear_exception_ignores()
        self.assertEqual(ignored(), [0, 0, 0])

    def test_the_raising_line_is_ignored_in_every_frame(self):
        program = Program(NESTED % 'OSError')
        for line, stops in ("raise KeyError('key')", []), ('try: inner()', [INNER, MIDDLE, OUTER]):
            server = Server(mode=ALWAYS)
            tracer.ignore_exception_loc('program.py', program.line(line), 1)
            self.assertEqual(server.run(program), stops)

    def test_the_regular_expression_parsers_line(self):
        fixed = {(2, 6): 139, (2, 7): 139, (3, 1): 134}.get(sys.version_info[:2])
        for line in 134, 139:
            program = Program('#\n' * (line - 1) + 'raise KeyError', 'sre_parse.py')
            self.assertEqual(len(Server(mode=ALWAYS).run(program, raises=KeyError)), line != fixed)


class Info(object):
    mod_name = containing_class = '*'
    co_name = 'handle'
    prints = True
    parent = False

    def __init__(self, **attributes):
        vars(self).update(attributes)


class CatchInformation(TestCase):
    PROGRAM = '''
        def deep(n):
            return deep(n - 1) if n else {}['key']
        def tidy():
            try: [][0]
            except IndexError: pass
        class Handler(object):
            def handle(self):
                try: deep(3)
                finally: tidy()
        try: Handler().handle()
        except KeyError: pass
        '''

    def test_which_instance_applies(self):
        class Broken(Info):
            prints = property(lambda self: 1 // 0)

        for infos, stops in [
                ([], 0),
                ([Info()], 1),
                ([Info(prints=0)], 0),
                ([Info(co_name='other')], 0),
                ([Info(mod_name='program', containing_class='Handler')], 1),
                ([Info(mod_name='other'), Info(containing_class='Other')], 0),
                ([Info(prints=0), Info()], 0),
                ([Info(mod_name=None), Info()], 1),
                ([Info(containing_class=None), Info()], 0),
                ([Broken()], 0)]:
            server = Server(mode=PRINTS)
            tracer.set_exc_catch_info_list(infos)
            tracer.reset()
            self.assertEqual(server.run(Program(self.PROGRAM)), ['KeyError in handle'] * stops)
        self.raises(AttributeError, tracer.set_exc_catch_info_list, [Info(), object()])
        self.assertEqual(server.run(Program(self.PROGRAM)), ['KeyError in handle'])

    def test_a_frame_whose_caller_prints_stops_on_leaving_with_its_own_exception(self):
        for mode in PRINTS, PRINTS_ALT:
            server = Server([lambda frame: lines.append(frame.f_lineno)], mode=mode)
            lines = []
            tracer.set_exc_catch_info_list([Info(parent=True)])
            program = Program(self.PROGRAM)
            self.assertEqual(server.run(program), ['KeyError in handle'])
            self.assertEqual(lines, [program.line('finally: tidy()')])

    def test_the_record_of_a_frame_that_ended_unseen_is_dropped(self):
        program = Program('''
            import sys, weakref
            class Resource(object): pass
            def deep(n):
                return deep(n - 1) if n else {}['key']
            def unseen():
                resource = Resource()
                try: deep(3)
                except KeyError: pass
                any_return()
                tracer.stop_trace()
                return weakref.ref(resource)
            def any_return(): pass
            watch = unseen()
            held = watch() is not None
            tracer.start_trace()
            any_return()
            released = watch() is None
            ''')
        Server(mode=PRINTS).run(program)
        self.assertTrue(program.globals['held'] and program.globals['released'])
