"""Usage: run.py test_module [part of a test's name]

Runs each test in a child process and a directory of its own, since the tracer's state belongs to
the process and its file caches never forget.
"""
import os
import shutil
import signal
import sys
import tempfile
import traceback
import unittest

sys.path[0] = os.path.abspath(sys.path[0])
SECONDS_PER_TEST = 300
SKIPPED = 77


def skip(test, reason):
    path = os.environ['NOLVEX_SKIPPED']
    with open(path, 'a') as skipped:
        name = '%s.%s' % (os.path.basename(path), test._testMethodName)
        skipped.write('Skipped %s: %s\n' % (name, reason))
    leave(SKIPPED)


def leave(status):
    sys.__stdout__.flush()
    sys.__stderr__.flush()
    os._exit(status)


def run_in_child(test, directory):
    signal.alarm(SECONDS_PER_TEST)
    os.chdir(directory)
    sys.path.insert(0, directory)
    test.skip = lambda reason: skip(test, reason)  # the unittest of 2.6 cannot skip
    try:
        test.debug()
    except BaseException:
        traceback.print_exc(file=sys.__stdout__)
        leave(1)
    leave(0)


def run(test):
    directory = os.path.realpath(tempfile.mkdtemp(prefix='nolvex-'))
    sys.stdout.flush()
    child = os.fork()
    if not child:
        run_in_child(test, directory)
    status = os.waitpid(child, 0)[1]
    shutil.rmtree(directory)
    if os.WIFSIGNALED(status):
        return 'FAILED with signal %d' % os.WTERMSIG(status)
    return {0: 'ok', SKIPPED: 'skipped'}.get(os.WEXITSTATUS(status), 'FAILED')


def main(module, wanted=''):
    outcomes = []
    for suite in unittest.defaultTestLoader.loadTestsFromModule(__import__(module)):
        for test in suite:
            if wanted in test.id():
                outcomes.append(run(test))
                print('%s: %s' % (test.id(), outcomes[-1]))
    return not outcomes or any(outcome.startswith('FAILED') for outcome in outcomes)


sys.exit(main(*sys.argv[1:]))
