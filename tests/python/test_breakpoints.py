"""The breakpoint store, the report, and what happens at a hit."""
import gc
import os
import weakref

from standin import PY2, Program, Server, TestCase, tracer
from test_stepping import VARIED, interpreter_events

LOOP = '''
    def loop():
        for i in range(4):
            last = i
        return last
    result = loop()
    '''
BODY = 'last = i'


class Store(TestCase):
    def test_editing_and_listing(self):
        Server()
        self.assertEqual([tracer.set_break('a.py', 3, 1, 0, None, 0),
                          tracer.set_break('a.py', 3, 65536, 7, 'x', 2),
                          tracer.set_break('b.py', 3, 1, 0, None, 0),
                          tracer.set_break('a.py', 9, 1, 0, '', -1)], [1, 2, 3, 4])
        self.assertEqual(tracer.get_breaks('a.py', 3),
                         [(2, 0, 1, 'x', 2, 0), (1, 1, 0, None, 0, 0)])
        tracer.enable_breaks('a.py', 3, 2)
        tracer.ignore_breaks('a.py', 3, 5)
        tracer.set_breaks_cond('a.py', 3, 'y')
        tracer.clear_breaks('./a.py', 3)
        self.assertEqual(sorted(tracer.get_file_breaks('a.py')), [
            (3, 1, 1, 0, 'y', 5, 0), (3, 2, 1, 1, 'y', 5, 0), (9, 4, 1, 0, '', -1, 0)])
        self.assertEqual(tracer.get_changed_bps_lists(), ([], []))

        tracer.clear_breaks('a.py', 3)
        self.assertEqual((tracer.get_breaks('a.py', 3), tracer.get_breaks('b.py', 3)),
                         ([], [(3, 1, 0, None, 0, 0)]))
        tracer.clear_all_breaks()
        self.raises(MemoryError, tracer.set_break, 'a.py', 3, 1, 0, 5, 0)
        self.assertEqual(tracer.get_file_breaks('a.py'), [])
        self.assertEqual(tracer.set_break('a.py', 3, 1, 0, None, 0), 6)

    def test_a_condition_that_is_no_text_is_refused(self):
        Server()
        tracer.set_break('a.py', 3, 1, 0, 'kept', 0)
        self.raises(TypeError, tracer.set_breaks_cond, 'a.py', 3, 5)
        self.raises(UnicodeError, tracer.set_breaks_cond, 'a.py', 3,
                    eval(r"u'\xe9'" if PY2 else r"'\udc80'"))
        self.assertEqual(tracer.get_breaks('a.py', 3)[0][3], 'kept')
        tracer.set_breaks_cond('a.py', 3, None)
        self.assertEqual(tracer.get_breaks('a.py', 3)[0][3], None)

    def test_a_finalizer_may_clear_the_store_while_it_is_listed(self):
        class Garbage(object):
            pass

        Server()
        for line in range(3000):
            tracer.set_break('a.py', line % 50, 1, 0, 'x', 0)
        gc.collect()
        garbage = Garbage()
        garbage.cycle = garbage
        watch = weakref.ref(garbage, lambda watch: tracer.clear_all_breaks())
        del garbage
        self.assertEqual((tracer.get_file_breaks('a.py'), watch()), ([], None))

    def test_a_listing_ends_and_loses_nothing_while_finalizers_hit_breakpoints(self):
        program = Program('''
            class Garbage(object):
                pass
            def litter(watch=None):
                hit = 1
                garbage = Garbage()
                garbage.cycle = garbage
                if len(watches) < 200: watches.append(weakref.ref(garbage, litter))
            def touch():
                touched = 1
            ''')
        names = program.load()
        for cond, listing in [('0', lambda: tracer.get_file_breaks(program.path)),
                              (None, lambda: tracer.get_file_breaks(program.path)),
                              ('0', lambda: tracer.get_changed_bps_lists()[1])]:
            names.update(watches=[], weakref=weakref)
            Server()
            for _ in range(5000):
                program.break_at('touched = 1', ignore=1)
            program.break_at('hit = 1', cond)
            tracer.start_trace()
            names['touch'](), names['litter']()
            rows = listing()
            tracer.stop_trace()
            self.assertTrue(1 < len(names.pop('watches')) < 100)
            names['watches'] = [None] * 200
            self.assertEqual(len(rows), 5001)
            self.assertEqual(max(row[-1] for row in rows + tracer.get_changed_bps_lists()[1]),
                             program.hits('hit = 1')[0])


class Hits(TestCase):
    def run_loop(self, *breakpoints):
        """Returns the value of i at each stop."""
        values = []
        self.program = Program(LOOP)
        self.server = Server(then=lambda frame: values.append(frame.f_locals['i']))
        for settings in breakpoints:
            self.program.break_at(BODY, **settings)
        self.server.run(self.program)
        self.assertEqual(self.program.globals['result'], 3)
        return values

    def test_conditions_ignore_counts_and_temporary_breakpoints(self):
        for settings, stops, left in [
                ({}, [0, 1, 2, 3], (0, 4)),
                (dict(enabled=0), [], (0, 0)),
                (dict(ignore=2), [2, 3], (0, 4)),
                (dict(ignore=-1), [0, 1, 2, 3], (-1, 4)),
                (dict(cond='i % 2'), [1, 3], (0, 4)),
                (dict(cond='i % 2', ignore=1), [3], (0, 4)),
                (dict(cond='locals().update(i=9)', ignore=1), [], (1, 4)),
                (dict(cond='undefined', ignore=1, temporary=1), [0, 1, 2, 3], (1, 4)),
                (dict(cond='syntax error'), [0, 1, 2, 3], (0, 4)),
                (dict(cond='', ignore=1, temporary=1), [1], None),
                (dict(cond='i == 2', temporary=1), [2], None)]:
            self.assertEqual(self.run_loop(settings), stops)
            self.assertEqual([row[5:] for row in tracer.get_file_breaks(self.program.path)],
                             [left] if left else [])

    def test_each_change_reaches_one_report(self):
        self.assertEqual(self.run_loop(dict(cond='i == 2'), dict(temporary=1, ignore=1)), [1, 2])
        row = (self.program.path, 3, 1, 1, 0, 'i == 2', 0)
        self.assertEqual(self.server.reports, [([2], [row + (2,)]), ([], [row + (3,)])])
        self.assertEqual(tracer.get_changed_bps_lists(), ([], [row + (4,)]))
        self.assertEqual(tracer.get_changed_bps_lists(), ([], []))

    def test_a_condition_may_change_the_store(self):
        again = 'tracer.set_break(%r, 3, 1, 0, "0", 0) < 0' % os.path.abspath('program.py')
        for cond, stops, hits in [
                ('tracer.clear_all_breaks() or 1', [0], []),
                ('tracer.reset() or 1', [0], []),
                ('tracer.reset() or ' + again, [0], [0]),
                ('not tracer.get_changed_bps_lists()', [0], [4, 4]),
                ('i == 0 and ' + again, [0], [3, 4, 4])]:
            # The chain is walked from the newest breakpoint to the oldest.
            self.assertEqual(
                self.run_loop(dict(cond='0'), dict(cond=cond), dict(temporary=1)), stops)
            self.assertEqual(self.program.hits(BODY), hits, cond)

    def test_a_false_condition_leaves_no_trace_in_the_program(self):
        program = Program('''
            import weakref
            class Proxy(object):
                __class__ = int
                def method(self): return super()
            def release():
                proxy = Proxy()
                watch = weakref.ref(proxy)
                proxy = None
                return watch()
            results = release(), isinstance(Proxy(), int)
            ''')
        expected = program.load().pop('results')
        server = Server()
        program.break_at('def method(self): return super()', 'not __class__')
        program.break_at('proxy = None', 'not proxy')
        server.run(program)
        self.assertEqual((program.globals['results'], program.hits('proxy = None')),
                         (expected, [1]))

    def test_hit_counts_are_the_interpreters_line_events(self):
        program = Program(VARIED)
        lines = [line for event, _, line in interpreter_events(program) if event == 'line']
        server = Server()
        for line in range(1, 20):
            tracer.set_break(program.path, line, 1, 0, None, 1000)
            tracer.set_break('elsewhere.py', line, 1, 0, None, 0)
        self.assertEqual(server.run(program), [])
        self.assertEqual(sorted((row[0], row[6]) for row in tracer.get_file_breaks(program.path)),
                         [(line, lines.count(line)) for line in range(1, 20)])

    def test_a_stepping_stop_counts_a_hit(self):
        program = Program('x = 1\ny = 2\n')
        server = Server(['step_into'])
        program.break_at('y = 2', ignore=2)
        self.assertEqual(server.run(program, step=True), ['x = 1', 'y = 2'])
        self.assertEqual(tracer.get_breaks(program.path, 2), [(1, 1, 0, None, 1, 1)])
