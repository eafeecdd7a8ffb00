"""The recipes of the guide, taken from its text."""
import os
import re
import socket
import sys
import time

from standin import Log, Program, Server, TestCase, tracer, wait_until
from test_threads import finish, start, trace_new_threads

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs', 'guide.md')

SPIN = '''
    def spin(over):
        while not over:
            spinning = 1
    '''


class Recipes(TestCase):
    def setUp(self):
        self.guide = {'tracer': tracer}
        with open(GUIDE) as file:
            for recipe in re.findall('(?s)```python\n(.*?)```', file.read()):
                eval(compile(recipe, 'guide.md', 'exec'), self.guide)

    def test_stop_on_unhandled(self):
        sys.stderr = Log()
        Program('def inner(): {}[0]\ninner()', 'failing.py')
        cases = [
            ('any(x for x in [1, 2])', None, []),
            ('def end(): raise StopIteration\nlist(iter(end, 0))', None, []),
            ('import sys; sys.exit()', SystemExit, []),
            ('import failing', KeyError, ['KeyError in inner']),
            ('import threading\ndef work(): {}[0]\n'
             'worker = threading.Thread(target=work); worker.start(); worker.join()',
             None, ['KeyError in work'])]
        if 'Stackless' in sys.version:
            cases.append(('import stackless\ndef wait(): stackless.schedule()\n'
                          'tasklet = stackless.tasklet(traced)(wait)\n'
                          'stackless.schedule(); tasklet.kill()', None, []))
        for source, raised, first_stop in cases:
            program = Program(source)
            program.globals['traced'] = self.guide['traced']
            server = Server()
            self.guide['stop_on_unhandled']()
            self.assertEqual(server.run(program, raises=raised)[:1], first_stop, source)

    def test_pausing_letting_run_and_coming_back(self):
        program, over = Program(SPIN), []
        server = Server(then=lambda frame: self.guide['let_run'](), idle_period=3600.0,
                        idle_cb=self.guide['idle_cb'])
        trace_new_threads()
        worker = start(program.load()['spin'], over)
        time.sleep(0.1)
        self.guide['pause_wanted'].set()
        wait_until(lambda: server.stops)
        time.sleep(0.1)
        program.break_at('spinning = 1')
        wait_until(lambda: not program.hits('spinning = 1'))
        over.append(1)
        finish(worker)
        self.assertEqual(server.stops[1:], ['spinning = 1'])

    def test_a_server_thread_runs_during_a_stop(self):
        def reader():
            __import__('os')
            answers.append(1)

        def ask(frame):
            self.guide['start_server_thread'](reader)
            wait_until(lambda: answers)

        answers = []
        self.assertEqual(Server([ask]).run(Program('x = 1'), step=True)[:1], ['x = 1'])

    def test_ended_threads_are_forgotten(self):
        def work():
            me = tracer.get_current_tstate_id()
            known[me] = me in tracer.get_threads()

        known = {}
        Server()
        self.guide['forget_threads_as_they_end']()
        trace_new_threads()
        finish(start(work))
        self.assertEqual([(listed, me in tracer.get_threads()) for me, listed in known.items()],
                         [(True, False)])

    def test_the_client_is_served_until_the_program_has_input(self):
        def serve_request():
            os.write(keyboard, connection.recv(100))

        stdin, keyboard = os.pipe()
        connection, client = socket.socketpair()
        client.send(b'one\ntwo\n')
        file = os.fdopen(stdin, 'rb', 0)
        for line in b'one\n', b'two\n':
            self.assertEqual(self.guide['read_line'](file, connection, serve_request), line)
