"""Tasklets and C frames. Only Stackless hosts run this file."""
import random
import stackless
import sys

from standin import UNHANDLED, Log, Program, Server, TestCase, nothing, run_thread, tracer
from test_stepping import VARIED, Positions

# Stackless keeps a trace function for each tasklet, so each one is given the tracer at its start.
TASKLETS = '''
    import stackless, sys
    stackless.enable_softswitch(soft_switching)
    def traced(function, *args):
        sys.settrace(tracer.trace_dispatch)
        function(*args)
    def produce(channel):
        for item in 'ab':
            channel.send(item)
    def consume(channel):
        first = channel.receive()
        second = channel.receive()
        got.append(first + second)
    got = []
    channel = stackless.channel()
    for function in produce, consume:
        stackless.tasklet(traced)(function, channel)
    stackless.run()
    done = True
    '''


def traced(function, *args):
    sys.settrace(tracer.trace_dispatch)
    function(*args)


def in_tasklet(function, *args):
    stackless.tasklet(traced)(function, *args)
    stackless.run()


class Stackless(TestCase):
    def test_breaking_and_stepping_inside_tasklets(self):
        for soft_switching in True, False:
            program = Program(TASKLETS)
            program.globals['soft_switching'] = soft_switching
            server = Server(['step_over', 'step_over', 'step_into'], mode=UNHANDLED)
            program.break_at('first = channel.receive()')
            program.break_at('channel.send(item)', cond='0')
            program.break_at('done = True')
            self.assertEqual(server.run(program), [
                'first = channel.receive()', 'second = channel.receive()',
                'got.append(first + second)', 'return from consume', 'done = True'])
            self.assertEqual((program.globals['got'], program.hits('channel.send(item)')),
                             (['ab'], [2]))

    def test_a_stack_that_holds_a_c_frame(self):
        # A generator that a for loop drives has a C frame between itself and the loop.
        program = Program('''
            import sys
            def generate():
                tracer.stop_trace(); del log[:]; tracer.start_trace()
                depth[:] = [len(list(frames(sys._getframe())))]
                yield 1
                raise KeyError
            def frames(frame):
                while frame:
                    yield frame
                    frame = frame.f_back
            def consume():
                try:
                    for item in generate():
                        seen = item
                except KeyError:
                    caught = True
            depth, me = [], tracer.get_current_tstate_id()
            consume()
            ''')
        log = program.globals['log'] = Log()
        server = Server(['step_out', 'step_over'], mode=UNHANDLED, log=log)
        program.break_at('yield 1')
        self.assertEqual(server.run(program), ['yield 1', 'return from generate', 'seen = item'])
        # Python sees frames only, while the log also names the C frames that the tracer passes.
        prefix = 'inserting into thread state 0x%x;' % (program.globals['me'] & sys.maxsize * 2 + 1)
        self.assertTrue(str(log).count(prefix) > program.globals['depth'][0])

    def test_steps_in_a_tasklet_are_those_on_a_thread(self):
        def session(seed, call):
            def command(frame):
                choose([tracer.step_into, tracer.step_into, tracer.step_over, tracer.step_over_line,
                        tracer.step_out, lambda: tracer.step_over_line_range(2, 6)])()

            choose = random.Random(seed).choice
            server = Positions(then=command)
            program.break_at('fail(turn)')
            program.break_at('yield i * i')
            tracer.start_trace()
            call(program.load)
            tracer.stop_trace()
            return server.stops

        program = Program(VARIED)
        for seed in range(30):
            stackless.enable_softswitch(seed % 2)
            self.assertEqual(session(seed, in_tasklet), session(seed, traced))

    def test_a_step_over_a_switch_stops_in_the_main_tasklet_and_in_no_other(self):
        program = Program('''
            import stackless
            def stepped():
                stackless.schedule()
            def other():
                passed = 1
            stackless.tasklet(traced)(stepped)
            stackless.tasklet(traced)(other)
            stackless.schedule(0)
            resumed = 1
            stackless.run()
            ''')
        program.globals['traced'] = traced
        server = Server(['step_over'])
        program.break_at('stackless.schedule()')
        self.assertEqual(server.run(program), ['stackless.schedule()', 'resumed = 1'])

    def test_starting_from_another_thread_leaves_a_running_tasklet_untouched(self):
        def untraced():
            run_thread(tracer.start_trace)
            seen.append(sys._getframe().f_trace)

        seen = []
        Server()
        stackless.tasklet(untraced)()
        stackless.run()
        self.assertEqual(seen, [None])

    def test_only_the_main_tasklet_has_the_bottom_frame(self):
        program = Program('''
            import stackless, sys, weakref
            class Resource(object): pass
            def failing():
                fails = 1
            def importing():
                resource = Resource()
                seen.append(weakref.ref(resource))
                import os
                seen.append((sys.gettrace(), sys._getframe().f_trace))
            def stepping():
                stackless.schedule()
                int(leaf())
                stepped = 1
            def leaf():
                return 1
            def restart():
                tracer.stop_trace(); tracer.start_trace()
            def main(tasklets):
                tracer.start_trace()
                for arguments in tasklets:
                    stackless.tasklet(arguments[0])(*arguments[1:])
                stackless.run()
                seen.append((tracer.is_botframe(sys._getframe()), 'quit' in calls))
            ''')
        names = program.load()

        def line_cb(frame, report):
            lines.append(frame.f_lineno)
            assert frame.f_code.co_name != 'failing'
            (tracer.step_over if len(lines) == 2 else tracer.continue_run)()

        for tasklets, stops in [
                ([(names['importing'],)], []),
                ([(traced, names['stepping']), (traced, names['failing'])],
                 ['fails = 1', 'int(leaf())', 'stepped = 1']),
                ([(traced, names['failing']), (names['importing'],)], ['fails = 1']),
                ([(traced, names['restart'])], [])]:
            lines, seen = [], []
            server = Server(line_cb=line_cb)
            names.update(seen=seen, calls=server.calls)
            program.break_at('fails = 1')
            program.break_at('int(leaf())')
            run_thread(names['main'], tasklets)
            tracer.stop_trace()
            self.assertEqual((seen.pop(), server.calls.count('quit')), ((1, False), 1))
            self.assertEqual(lines, list(map(program.line, stops)))
            if (names['importing'],) in tasklets:
                self.assertEqual((seen[0](), seen[1]), (None, (None, None)))

    def test_a_schedule_callback_does_not_move_the_bottom_frame(self):
        def restart(previous, next):
            if tracer.get_current_tstate_id() == me:
                run_thread(lambda: (tracer.stop_trace(), tracer.start_trace(), sys.settrace(None)))
                seen.append(tracer.is_botframe(bottom))

        bottom = sys._getframe()
        while bottom.f_back:
            bottom = bottom.f_back
        seen, channel, me = [], stackless.channel(), tracer.get_current_tstate_id()
        Server()
        stackless.tasklet(lambda: (channel.send(1), stackless.schedule()))()
        stackless.set_schedule_callback(restart)
        channel.receive()
        stackless.run()
        self.assertEqual(set(seen), set([1]))

    def test_stops_that_switch_tasklets(self):
        def switch(frame):
            tracer.release_helvoss_mutex()
            stackless.schedule()
            tracer.acquire_helvoss_mutex()
            seen.append(tracer.get_curr_frame(me) is frame)

        program, me = Program('x = 1'), tracer.get_current_tstate_id()
        for other in program.load, nothing:
            seen = []
            Server(then=switch, log=Log())
            program.break_at('x = 1')
            tracer.start_trace()
            for function in program.load, other:
                stackless.tasklet(traced)(function)
            stackless.run()
            self.assertEqual(tracer.get_curr_frame(me), None)
            tracer.stop_trace()
        self.assertEqual(seen, [True])
