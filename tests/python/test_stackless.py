"""Tasklets and C frames. Only Stackless hosts run this file."""
import sys

from standin import UNHANDLED, Log, Program, Server, TestCase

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
