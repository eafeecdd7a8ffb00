"""Threads, the debug-server mutex, the thread policy and fork."""
import functools
import os
import sys
import threading
import time

from standin import (Log, Program, Server, TestCase, nothing, run_python, run_thread, thread,
                     tracer, wait_until)

WORK = '''
    def work(results):
        results.append(tracer.get_current_tstate_id())
        results.append('done')
    '''
LAST = "results.append('done')"


def start(function, *args):
    worker = threading.Thread(target=function, args=args)
    worker.daemon = True
    worker.start()
    return worker


def finish(worker):
    """A thread has a few more events after join has returned."""
    worker.join()
    wait_until(lambda: worker.ident not in sys._current_frames())


def trace_new_threads():
    """Starts tracing, but leaves the test's own thread free to watch."""
    tracer.start_trace()
    sys.settrace(None)


class Threads(TestCase):
    def setUp(self):
        self.program = Program(WORK)
        self.work = self.program.load()['work']

    def test_a_new_thread_is_followed_and_known_by_its_id(self):
        def look(frame):
            me = tracer.get_current_tstate_id()
            seen.extend([me in tracer.get_threads(), tracer.get_curr_frame(me) is frame,
                         tracer.get_thread_ident_for_tstate_id(me) == thread.get_ident(),
                         tracer.get_curr_frame(main) is None])
            tracer.thread_exiting()
            seen.append(me not in tracer.get_threads())

        seen = []
        main = tracer.get_current_tstate_id()
        server = Server([look])
        self.program.break_at(LAST)
        trace_new_threads()
        start(self.work, []).join()
        self.assertEqual((server.stops, seen), ([LAST], [True] * 5))

    def test_a_running_thread_joins_when_it_imports_or_is_given_the_trace_function(self):
        program = Program('''
            import sys
            def late(ready, go, join):
                ready.set(); go.wait()
                missed = 1
                join()
                seen = 1
            ''', 'late.py')
        for join in (lambda: __import__('os')), (lambda: sys.settrace(tracer.trace_dispatch)):
            server = Server()
            program.break_at('missed = 1')
            program.break_at('seen = 1')
            ready, go = threading.Event(), threading.Event()
            worker = start(program.load()['late'], ready, go, join)
            ready.wait()
            trace_new_threads()
            go.set()
            finish(worker)
            tracer.stop_trace()
            self.assertEqual(server.stops, ['seen = 1'])

    def test_a_thread_at_the_address_of_an_ended_one_joins_like_any_other(self):
        program = Program('''
            import sys
            def worker(join):
                ids.append(tracer.get_current_tstate_id())
                exec(join)
                work([])
                tracer.step_into(), sys.settrace(None)  # the step is not for the next thread
            ''', 'worker.py')
        program.globals['work'] = self.work
        for join in ('import os', 'sys.settrace(tracer.trace_dispatch)',
                     'tracer.stop_trace(); tracer.start_trace()'):
            ids = program.globals['ids'] = []
            server = Server()
            self.program.break_at(LAST)
            trace_new_threads()
            while len(ids) < 4 or len(set(ids)) == len(ids) < 40:
                run_thread(program.load()['worker'], join)
                wait_until(lambda: len(sys._current_frames()) == 1)
            tracer.stop_trace()
            self.assertEqual(server.stops, [LAST] * len(ids))

    def test_the_bottom_frame_of_a_thread_that_never_joined_is_not_inherited(self):
        def early(ready, go):
            ready.set(); go.wait()

        def later():
            sys.settrace(tracer.trace_dispatch)
            self.work([])
            seen.append(tracer.is_botframe(sys._getframe()))

        seen = []
        Server()
        ready, go = threading.Event(), threading.Event()
        thread.start_new_thread(early, (ready, go))
        ready.wait()
        trace_new_threads()
        go.set()
        for _ in range(5):
            wait_until(lambda: len(sys._current_frames()) == 1)
            run_thread(later)
        self.assertEqual(seen, [1] * 5)

    def test_a_thread_that_is_not_traced_keeps_its_own_line_numbers(self):
        def switched_off():
            sys.settrace(None)
            report('import os')

        def bootstrapped_too_late():
            tracer.stop_trace()
            sys.settrace(tracer.bootstrap_new_thread)
            report('pass')

        def failed_at_its_first_event():
            sys.settrace(tracer.trace_dispatch)
            sys._getframe().f_trace = tracer.trace_dispatch; tracer.step_into()
            seen.append((sys.gettrace(), sys._getframe().f_trace))

        def report(statement):
            eval(compile(statement, '<string>', 'exec'), {})
            seen.append((sys.gettrace(), sys._getframe().f_trace))

        for function in switched_off, bootstrapped_too_late, failed_at_its_first_event:
            seen = []
            Server(line_cb=lambda frame, report: 1 // 0)
            trace_new_threads()
            finish(start(function))
            tracer.stop_trace()
            self.assertEqual(seen, [(None, None)], function.__name__)

    def test_every_thread_near_the_recursion_limit_has_room_for_its_callback(self):
        program = Program('''
            def meet(arrived, wait):
                arrived.append(1); wait()
                met = 1
            ''', 'meet.py')
        meet = program.load()['meet']

        def dive(depth, then):
            return dive(depth - 1, then) if depth else then()

        def arrive():
            sys.settrace(tracer.bootstrap_new_thread)
            meet(arrived, functools.partial(os.read, gate, 1))

        def line_cb(frame, report):
            if not stops:
                wait_until(lambda: sum(map(bool, map(tracer.get_curr_frame,
                                                     tracer.get_threads()))) == 20)
            dive(35, lambda: stops.append(1))

        arrived, stops = [], []
        gate, opener = os.pipe()
        sys.setrecursionlimit(200)
        Server(line_cb=line_cb, install_thread_hooks_cb=nothing)
        program.break_at('met = 1')
        trace_new_threads()
        workers = [start(lambda: dive(175, arrive)) for _ in range(20)]
        wait_until(lambda: len(arrived) == 20)
        os.close(opener)
        for worker in workers:
            worker.join()
        self.assertEqual(len(stops), 20)

    def test_a_callback_that_enters_the_tracer_again_runs_out_of_room(self):
        def line_cb(frame, report):
            depths.append(1)
            tracer.release_helvoss_mutex()
            if len(depths) < 2000:
                tracer.trace_dispatch(frame, 'line', None)

        depths = []
        sys.setrecursionlimit(200)
        sys.stderr = Log()  # 2.6 complains of every overflow
        Server(line_cb=line_cb)
        tracer.start_trace()
        tracer.step_into()
        tracer.stop_trace()
        self.assertTrue(50 < len(depths) < 1000, len(depths))

    def test_names_and_internal_frames(self):
        program = Program('''
            import sys
            def named(seen):
                tracer.start_trace()
                seen.append(tracer.get_thread_name(tracer.get_current_tstate_id()))
                seen.append(tracer.is_internal_frame(sys._getframe(1)))
                tracer.stop_trace()
            ''', 'named.py')
        named = program.load()['named']
        long_path = 'x' * 31980 + '/threading.py'  # too long once it is made absolute
        for path, caller, internal, expected in [
                ('/lib/threading.py', '__bootstrap', [], ['named', 0]),
                (long_path, '__bootstrap', [], ['named', 0]),
                ('/lib/threading.py', 'run', [], [None, 0]),
                ('/lib/other.py', '__bootstrap', [], [None, 0]),
                ('/lib/server.pyc', 'run', ['/lib/server.py'], ['named', 1]),
                ('/lib/server.py', 'run', ['/lib/server.py', program.path], [None, 1])]:
            Server(internal=internal)
            scope, seen = {}, []
            eval(compile('def %s(f, x): f(x)' % caller, path, 'exec'), scope)
            run_thread(scope[caller], named, seen)
            self.assertEqual(seen, expected)

    def test_a_thread_with_the_smallest_stack(self):
        def attach():
            seen.append(tracer.is_internal_frame(sys._getframe()))

        if 'Stackless' in sys.version:
            self.skip('Stackless itself needs more stack to start a thread')
        seen = []
        Server()
        thread.stack_size(32768)
        run_thread(attach)
        self.assertEqual(seen, [0])

    def test_other_threads_wait_or_run_untraced_during_a_stop(self):
        def hold_the_stop(frame):
            start_unannounced(self.work, results)
            if debug_all:
                wait_until(lambda: len(waiting_frames()) == 2)
                time.sleep(0.05)
            else:
                wait_until(lambda: len(results) == 2)
            during.extend(results[1:])

        def start_unannounced(function, *args):
            def bottom():
                sys.settrace(tracer.bootstrap_new_thread)
                function(*args)
            thread.start_new_thread(bottom, ())

        def waiting_frames():
            return [id for id in tracer.get_threads() if tracer.get_curr_frame(id)]

        for debug_all, done_during_stop, stops in (0, ['done'], 1), (1, [], 2):
            results, during = [], []
            server = Server([hold_the_stop])
            tracer.set_debug_all_threads(debug_all)
            self.program.break_at(LAST)
            trace_new_threads()
            start(self.work, [])
            wait_until(lambda: len(results) == 2 and len(sys._current_frames()) == 1)
            tracer.stop_trace()
            self.assertEqual((server.failures, during, len(server.stops)),
                             ([], done_during_stop, stops))

    def test_a_waiting_thread_gets_its_turn_while_another_steps(self):
        program = Program('''
            def spin(results):
                tracer.step_into()
                while not results:
                    pass
            ''', 'spin.py')
        results = []
        server = Server(then=lambda frame: time.sleep(0.05))
        trace_new_threads()
        spinner = start(program.load()['spin'], results)
        for turn in range(4):
            before = len(server.stops)
            wait_until(lambda: len(server.stops) > before)
            tracer.acquire_helvoss_mutex()
            after = len(server.stops)
            self.assertTrue(after - before < 12, after - before)
            time.sleep(0.1)
            self.assertEqual(len(server.stops), after)
            tracer.release_helvoss_mutex()
        results.append('done')
        spinner.join()

    def test_one_thread_at_a_time_is_in_a_callback(self):
        def linger(frame):
            inside.append(1)
            time.sleep(0.0005)
            crowd.append(len(inside))
            inside.pop()

        inside, crowd = [], []
        Server(then=linger)
        self.program.break_at(LAST)
        trace_new_threads()
        for worker in [start(lambda: [self.work([]) for _ in range(30)]) for _ in range(5)]:
            worker.join()
        self.assertEqual((crowd, self.program.hits(LAST)), ([1] * 150, [150]))

    def test_the_mutex_belongs_to_its_holder_also_across_init(self):
        def compete():
            tracer.release_helvoss_mutex()
            results.append(tracer.acquire_helvoss_mutex())
            tracer.release_helvoss_mutex()

        results = []
        server = Server()
        self.program.break_at(LAST)
        tracer.acquire_helvoss_mutex()
        self.raises(RuntimeError, tracer.acquire_helvoss_mutex)
        competitor = start(compete)
        tracer.start_trace()
        self.work([])
        tracer.stop_trace()
        time.sleep(0.05)
        Server()
        self.assertEqual((server.stops, results), ([], []))
        tracer.release_helvoss_mutex()
        competitor.join()
        self.assertEqual(results, [1])

    def test_policy(self):
        def replace_policy():
            tracer.set_debug_thread_cb(lambda ident: 0)
            return 1

        for answer, stops in [(lambda: 0, 0), (lambda: 2, 1), (lambda: 1 << 32, None),
                              (lambda: 'text', 1), ({}.popitem, 1), (replace_policy, 0)]:
            asked = []
            server = Server()
            self.program.break_at(LAST)
            trace_new_threads()
            tracer.set_debug_thread_cb(lambda ident: (asked.append(ident), answer())[1])
            worker = start(self.work, [])
            finish(worker)
            tracer.stop_trace()
            if stops is None:  # only the low 32 bits count, where the number fits a long at all
                stops = int(sys.maxsize < 1 << 32)
            self.assertEqual(len(server.stops), stops)
            self.assertEqual(asked, [worker.ident])

    def test_an_exception_is_raised_in_the_named_thread(self):
        def spin():
            try:
                results.append(tracer.get_current_tstate_id())
                while True:
                    time.sleep(0.001)
            except KeyError:
                results.append('raised')

        results = []
        Server()
        trace_new_threads()
        worker = start(spin)
        wait_until(lambda: results)
        tracer.raise_exception(results[0], KeyError())
        worker.join()
        self.assertEqual(results[1:], ['raised'])

    def test_a_forked_child_is_traced_after_fork_ok_whoever_held_the_mutex(self):
        def hold():
            tracer.acquire_helvoss_mutex()
            held.set()
            time.sleep(300)

        server = Server()
        self.program.break_at(LAST)
        held = threading.Event()
        start(hold)
        held.wait()
        tracer.set_debug_all_threads(0)
        tracer.start_trace()
        tracer.fork_ok()  # frees nothing where there was no fork
        self.work([])

        child = os.fork()
        if not child:
            tracer.set_debug_all_threads(1)
            self.work([])
            tracer.fork_ok()
            self.work([])
            os._exit(len(server.stops))
        self.assertEqual((server.stops, os.waitpid(child, 0)[1]), ([], 1 << 8))

    def test_a_program_exits_while_traced_daemon_threads_are_busy(self):
        program = Program('''
            import atexit, os, sys, threading, time
            atexit.register(time.sleep, 0.1)  # runs last, and lets a daemon take the mutex
            from standin import Server, tracer
            class Parting(object):
                def __del__(self, write=os.write):
                    write(1, b'bye')
            def busy(sleep=time.sleep):
                while 1:
                    spinning = 1
            Server()
            tracer.set_break(__file__, 9, 1, 0, 'sleep(0.001)', 0)
            tracer.start_trace()
            for i in range(3):
                worker = threading.Thread(target=busy)
                worker.daemon = True
                worker.start()
            sys.last_value = Parting()
            ''', 'daemons.py')
        self.assertEqual(run_python(program.path), (0, 'bye'))
