"""The wait for input, and the buffer and file methods."""
import array
import fcntl
import mmap
import os
import resource
import signal
import socket
import sys
import threading
import time

from standin import PY2, Log, TestCase, tracer


class Descriptor(object):
    def __init__(self, fileno):
        self.fileno = fileno if hasattr(fileno, '__call__') else lambda: fileno


def later(function):
    threading.Timer(0.1, function).start()


class Wait(TestCase):
    def setUp(self):
        readable, self.pipe = os.pipe()
        self.file = os.fdopen(readable, 'rb')
        self.connection, self.client = socket.socketpair()

    def wait(self, *others):
        return tracer.WaitForInput(self.file, [self.connection] + list(others))

    def test_other_threads_run_and_the_file_wins(self):
        later(lambda: self.client.send(b'x'))
        self.assertEqual(self.wait(Descriptor(-1)), 0)
        os.write(self.pipe, b'x')
        self.assertEqual((self.wait(), tracer.WaitForInput(self.file, [])), (1, 1))

    def test_a_signal_does_not_end_it(self):
        signals = []
        signal.signal(signal.SIGUSR1, lambda *args: signals.append(1))
        child = os.fork()
        if not child:
            for i in range(5):
                time.sleep(0.03)
                os.kill(os.getppid(), signal.SIGUSR1)
            self.client.send(b'x')
            os._exit(0)
        self.assertEqual(self.wait(), 0)
        os.waitpid(child, 0)
        self.assertTrue(signals)

    def test_no_descriptor_is_left_open_or_closed(self):
        def lowest_free():
            descriptor = os.dup(self.pipe)
            os.close(descriptor)
            return descriptor

        before = lowest_free()
        os.write(self.pipe, b'x')
        self.assertEqual([self.wait() for i in range(3)], [1, 1, 1])
        self.assertEqual((lowest_free(), self.file.read(1)), (before, b'x'))

    def test_bytes_that_stdio_has_read_ahead(self):
        os.write(self.pipe, b'first\nseventeen bytes.\n')
        self.file.readline()
        self.client.send(b'x')
        self.assertEqual(self.wait(), 17 if PY2 else 0)

    def test_when_it_cannot_wait(self):
        closed = os.dup(self.pipe)
        closed_file = open(os.devnull)
        closed_file.close()
        os.close(closed)
        self.assertEqual([self.wait(Descriptor(closed)), self.wait(Descriptor(1024)),
                          tracer.WaitForInput(object(), []), tracer.WaitForInput(closed_file, [])],
                         [-1] * 4)
        self.raises(KeyError, self.wait, Descriptor({}.popitem))
        self.raises(TypeError, self.wait, Descriptor('text'))
        self.raises(TypeError, tracer.WaitForInput, self.file, ())
        self.raises(SystemError, tracer.WaitForInput, self.file, type('List', (list,), {})())

    def test_a_file_beyond_the_read_set(self):
        limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (2048, limit))
        high = fcntl.fcntl(self.file.fileno(), fcntl.F_DUPFD, 1024)
        self.assertEqual(tracer.WaitForInput(os.fdopen(high), []), -1)

    def test_the_list_may_be_emptied_and_the_file_closed_meanwhile(self):
        def empty_the_list():
            del sockets[:]
            return -1

        sockets = [Descriptor(empty_the_list), Descriptor(self.connection.fileno())]
        later(lambda: (self.file.close(), self.client.send(b'x')))
        self.assertTrue(tracer.WaitForInput(self.file, sockets) in (-1, 0, 1))
        self.assertEqual(sockets, [])


class Buffers(TestCase):
    def test_copy_into_buffer(self):
        makers = [bytearray, lambda data: array.array('b', data)]
        if sys.version_info >= (2, 7):
            makers.append(lambda data: memoryview(bytearray(data)))

        def mapped(data):
            memory = mmap.mmap(-1, len(data))
            memory.write(data)
            return memory

        for make in makers + [mapped]:
            for offset, data, count, result in [(0, b'ab', 2, b'ab...'), (3, b'abcd', 2, b'...ab'),
                                                (5, b'ab', 0, b'.....'), (1, b'', 0, b'.....')]:
                target = make(b'.....')
                self.assertEqual(tracer.CopyIntoBuffer(target, offset, data), count)
                self.assertEqual(target[:], make(result)[:])
            for offset in -1, 6:
                self.raises(ValueError, tracer.CopyIntoBuffer, target, offset, b'x')
        for readonly in b'bytes', None:
            self.raises(TypeError, tracer.CopyIntoBuffer, readonly, 0, b'x')

        target = bytearray(b'abcde')
        tracer.CopyIntoBuffer(target, 1, target)
        target.append(0x21)  # fails while the buffer is still exported
        self.assertEqual(target, bytearray(b'aabcd!'))

    if PY2:
        def test_file_methods(self):
            log = Log()
            tracer.PyFile_WriteObject('text', log, 0)
            tracer.PyFile_WriteObject('text', log, 1)
            self.assertEqual(log, ["'text'", 'text'])
            self.raises(AttributeError, tracer.PyFile_WriteObject, 'text', None, 1)

            with open('file', 'w') as file:
                tracer.PyFile_SetEncoding(file, 'latin-1')
                self.assertEqual(file.encoding, 'latin-1')
            self.raises(TypeError, tracer.PyFile_SetEncoding, log, 'latin-1')
