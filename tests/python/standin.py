"""A stand-in for the debug server, and the programs that it debugs."""
import functools
import linecache
import os
import subprocess
import sys
import textwrap
import threading
import time
import traceback
import unittest
import weakref

PY2 = sys.version_info[0] == 2
builtins = __import__('__builtin__' if PY2 else 'builtins')
thread = __import__('thread' if PY2 else '_thread')
original_import = builtins.__import__

MODULE_FOLDER, MODULE_NAME = os.path.split(os.environ['NOLVEX_MODULE'][:-len('.so')])
sys.path.append(MODULE_FOLDER)
tracer = __import__(MODULE_NAME)

NEVER, ALWAYS, UNHANDLED, PRINTS, PRINTS_ALT = 0, 1, 2, 4, 5


def wait_until(condition, seconds=60):
    deadline = time.time() + seconds
    while not condition():
        assert time.time() < deadline, 'waited in vain'
        time.sleep(0.002)


def run_thread(function, *args):
    """Runs a function as the bottom frame of a new thread, and waits for that to end."""
    # The thread lets go of this wrapper last of all, and it adds no frame of its own.
    start = functools.partial(function, *args)
    is_running = weakref.ref(start)
    thread.start_new_thread(start, ())
    del start
    wait_until(lambda: is_running() is None, 280)


def run_python(*args):
    """Returns the exit status and the output of a new interpreter that can import this module."""
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))
    child = subprocess.Popen(os.environ['NOLVEX_PYTHON'].split('|') + ['-B'] + list(args),
                             env=environment, stdout=subprocess.PIPE)
    output = child.communicate()[0]
    return child.returncode, str(output.decode())


class Program(object):
    """A source file in the test's directory."""

    def __init__(self, source, name='program.py'):
        self.source = textwrap.dedent(source).lstrip('\n')
        self.path = os.path.abspath(name)
        if not os.path.isdir(os.path.dirname(self.path)):
            os.makedirs(os.path.dirname(self.path))
        with open(self.path, 'w') as file:
            file.write(self.source)
        linecache.clearcache()
        self.code = compile(self.source, self.path, 'exec')
        self.globals = {'__name__': 'program', 'tracer': tracer}

    def line(self, text):
        return [line.strip() for line in self.source.splitlines()].index(text) + 1

    def break_at(self, text, cond=None, temporary=0, ignore=0, enabled=1, name=None):
        return tracer.set_break(name or self.path, self.line(text), enabled, temporary, cond,
                                ignore)

    def hits(self, text):
        return [row[5] for row in tracer.get_breaks(self.path, self.line(text))]

    def load(self):
        eval(self.code, self.globals)
        return self.globals


class Log(list):
    write = list.append

    def flush(self):
        pass

    def __str__(self):
        return ''.join(self)


class Outcome(object):
    """Takes the program's exception in a way that the tracer does not count as handling it."""
    type = value = None

    def __enter__(self):
        return self

    def __exit__(self, type, value, traceback):
        self.type, self.value = type, value
        return True


def nothing(*args):
    pass


class Server(object):
    """Records the stops in the test's directory, and answers each with the next command.

    A command is the name of a stepping method, or a function that takes the frame. After the last
    one comes `then`, for ever. A line stop is recorded as its source text, the others as
    'return ...' and 'KeyError in ...' with the name of the function.
    """

    def __init__(self, commands=(), then='continue_run', mode=NEVER, log=None, idle_period=0.0,
                 internal=(), **callbacks):
        self.commands = list(commands)
        self.then = then
        self.directory = os.getcwd()
        self.stops = []
        self.reports = []
        self.arguments = []
        self.calls = []
        self.failures = []
        self.callbacks = [callbacks.pop(name, getattr(self, name)) for name in (
            'install_thread_hooks_cb', 'idle_cb', 'line_cb', 'return_cb', 'exception_cb', 'quit_cb',
            'import_cb', 'default_import')]
        assert not callbacks
        tracer.init(*[idle_period, mode] + self.callbacks + [log, dict.fromkeys(internal)])

    import_cb = None
    default_import = staticmethod(original_import)

    def install_thread_hooks_cb(self, flag):
        self.calls.append('hooks %d' % flag)
        threading.settrace(tracer.bootstrap_new_thread if flag else None)

    def idle_cb(self):
        self.calls.append('idle')

    def quit_cb(self):
        self.calls.append('quit')

    def line_cb(self, frame, report):
        self.stopped(frame, report, None)

    def return_cb(self, frame, value, report):
        self.stopped(frame, report, 'return from', value)

    def exception_cb(self, frame, exc_info, report):
        self.stopped(frame, report, exc_info[0].__name__ + ' in', exc_info)

    def stopped(self, frame, report, event, *argument):
        path = tracer.get_frame_file(frame)
        if not path.startswith(self.directory) or path.endswith('>'):
            return
        try:
            self.stops.append(self.describe(frame, path, event))
            self.reports.append(report)
            self.arguments.extend(argument)
            command = self.commands.pop(0) if self.commands else self.then
            if isinstance(command, str):
                getattr(tracer, command)()
            else:
                command(frame)
        except Exception:
            # The tracer would drop it.
            self.failures.append(traceback.format_exc())

    def describe(self, frame, path, event):
        if event:
            return '%s %s' % (event, frame.f_code.co_name)
        return linecache.getline(path, frame.f_lineno).strip()

    def run(self, program, step=False, raises=None):
        """Traces a program on a thread of its own, with no handler of ours below it."""
        outcome = Outcome()

        def bottom():
            with outcome:
                tracer.thread_exiting()
                tracer.start_trace()
                if step:
                    tracer.step_into()
                eval(program.code, program.globals)
            tracer.stop_trace()

        run_thread(bottom)
        assert not self.failures, self.failures[0]
        assert outcome.type is raises, 'the program ended with %r' % (outcome.value,)
        return self.stops


class TestCase(unittest.TestCase):
    maxDiff = None

    def raises(self, type, function, *args):
        """Returns the message."""
        try:
            function(*args)
        except type as error:
            return str(error)
        self.fail('%s%r did not raise %s' % (function.__name__, args, type.__name__))
