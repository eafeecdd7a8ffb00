"""The interpreter's own regression tests give the same results under the tracer as without it."""
import doctest
import os
import pickle
import signal
import sys
import tempfile
import traceback
import unittest

from standin import UNHANDLED, Server, TestCase, nothing, tracer

SUITES = ['exceptions', 'generators', 'with', 'import', 'thread', 'threading', 'threading_local',
          'gc', 'weakref', 'traceback']

# Parts of the names of the tests that are not run.
LEFT_OUT = [
    # Forking among threads now and then hangs the emulator of the i386 hosts, traced or not.
    'fork',
    # They count the containers that were allocated, and a stop allocates some.
    'test_get_count', 'test_collect_generations',
    # It waits for an asynchronous exception, which lands in a stop callback and is dropped there.
    'test_PyThreadState_SetAsyncExc',
    # Stress tests and sleeps: minutes when stepped through under an emulator.
    'test_threaded_weak_valued_consistency', 'test_threaded_weak_valued_pop',
    'test_threaded_weak_valued_setdefault', 'test_module_with_large_stack', 'test_bug737473',
]


def flatten(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            for inner in flatten(test):
                yield inner
        else:
            yield test


def load(name):
    module = __import__('test.test_' + name, fromlist=['*'])
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    if hasattr(module, '__test__'):
        suite.addTest(doctest.DocTestSuite(module))
    return [test for test in flatten(suite) if not any(part in test.id() for part in LEFT_OUT)]


def run_suite(name, how):
    """Returns the number of stops, and for each test its failure or None."""
    def stop(*args):
        stops[0] += 1
        if how == 'stepping':
            tracer.step_into()

    stops = [0]
    tests = load(name)
    if how != 'untraced':
        Server(mode=UNHANDLED, idle_period=1.0, idle_cb=nothing, import_cb=nothing, quit_cb=nothing,
               line_cb=stop, return_cb=stop, exception_cb=stop)
        tracer.set_break('elsewhere.py', 100, 1, 0, None, 0)
    failures = {}
    for test in tests:
        result = unittest.TestResult()
        if how != 'untraced':
            tracer.start_trace()
            (tracer.step_into if how == 'stepping' else tracer.continue_run)()
        test.run(result)
        if how != 'untraced':
            tracer.stop_trace()
        failures[test.id()] = ''.join(text for _, text in result.failures + result.errors) or None
    return stops[0], failures


def in_child(name, how):
    child = os.fork()
    if not child:
        try:
            signal.alarm(280)
            os.chdir(tempfile.mkdtemp(dir='.'))
            sys.stdout = sys.stderr = open('output', 'w')
            sys.dont_write_bytecode = False
            result = run_suite(name, how)
            with open('../result', 'wb') as file:
                pickle.dump(result, file)
            os._exit(0)
        finally:
            traceback.print_exc(file=sys.__stderr__)
            os._exit(1)
    assert os.waitpid(child, 0)[1] == 0, 'the %s run ended abnormally' % how
    with open('result', 'rb') as file:
        return pickle.load(file)


def differences(name):
    _, expected = in_child(name, 'untraced')
    assert None in expected.values()
    found = {}
    for how in 'running', 'stepping':
        stops, failures = in_child(name, how)
        assert how == 'running' or stops > 10 * len(expected)
        for test in expected:
            if bool(failures[test]) != bool(expected[test]):
                found[test, how] = '%s, %s: %s' % (test, how, failures[test] or 'passes only there')
    return found


class Transparency(TestCase):
    def compare(self, name):
        library = os.path.join(os.path.dirname(os.__file__), 'test', 'test_' + name)
        if not os.path.exists(library + '.py') and not os.path.isdir(library):
            self.skip('this interpreter comes without its regression tests')
        # Some of these tests depend on timing; a difference that the tracer makes shows again.
        first = differences(name)
        lasting = first and [text for key, text in differences(name).items() if key in first]
        self.assertFalse(lasting, '\n'.join(lasting))


for suite in SUITES:
    setattr(Transparency, 'test_' + suite, lambda self, suite=suite: self.compare(suite))
