"""The method table, init, the life cycle and the debug log."""
import os
import struct
import sys
import weakref

from standin import (MODULE_NAME, PY2, Log, Program, Server, TestCase, builtins, nothing,
                     original_import, tracer)

METHODS = '''
    init reset destroy set_autoquit set_idle_period set_debug_all_threads set_debug_thread_cb
    start_trace stop_trace step_into step_over step_over_line step_over_line_range step_out
    continue_run stop get_threads get_curr_frame get_thread_name is_botframe get_tracing set_break
    clear_breaks enable_breaks ignore_breaks set_breaks_cond clear_all_breaks get_breaks
    get_file_breaks set_exception_mode get_exception_mode ignore_exception_loc exception_loc_ignored
    clear_exception_ignores exiting_on_exception set_always_stop_excepts get_always_stop_excepts
    set_never_stop_excepts get_never_stop_excepts set_ignored_exception_handlers
    set_exc_catch_info_list get_new_imports set_import_cb register_module register_sub_language_hook
    sub_language_get_active_hook sub_language_get_frame_category add_to_tstate_tracing
    get_tstate_tracing set_tstate_use_tracing get_tstate_use_tracing acquire_helvoss_mutex
    release_helvoss_mutex raise_exception locals_to_fast get_frame_file get_current_tstate_id
    get_thread_ident_for_tstate_id is_internal_frame fork_ok get_changed_bps_lists
    PyFile_SetEncoding PyFile_WriteObject WaitForInput CopyIntoBuffer PyFrame_LocalsToFast
    trace_dispatch bootstrap_new_thread thread_exiting __import__'''.split()
METHODS = [name for name in METHODS if PY2 or not name.startswith('PyFile_')]


class Module(TestCase):
    def test_name_and_method_table(self):
        self.assertEqual(MODULE_NAME, 'nolvex%d%d' % sys.version_info[:2] +
                         'pydebug' * hasattr(sys, 'gettotalrefcount') +
                         'stackless' * ('Stackless' in sys.version) +
                         'x64' * (struct.calcsize('P') == 8))
        found = [name for name, value in vars(tracer).items() if type(value) is type(len)]
        self.assertEqual(len(found), 70 if PY2 else 68)
        ordered = list if sys.version_info >= (3, 6) else sorted  # older dicts keep no order
        self.assertEqual(ordered(found), ordered(METHODS))
        self.assertEqual([name for name in METHODS if not getattr(tracer, name).__doc__],
                         METHODS[-4:])

    def test_before_init(self):
        stateless = ['init', 'locals_to_fast', 'get_frame_file', 'get_current_tstate_id']
        for name in METHODS:
            if name not in stateless and '_tstate_' not in name[:15] and not name[0].isupper():
                self.raises(RuntimeError, getattr(tracer, name))
        self.assertEqual(tracer.get_frame_file(sys._getframe()), __file__.rstrip('c'))

    def test_init_names_the_first_bad_argument(self):
        good = [nothing] * 6 + [None, original_import, None, type('Map', (dict,), {})()]
        messages = ['%s_cb must be callable' % name for name in
                    'install_thread_hooks idle line return exception quit'.split()]
        messages += ['import_cb must be None or callable', 'default_import must be callable',
                     'internal_modules_map must be a dict', 'internal_modules_map must be a dict']
        for count, message in enumerate(messages):
            arguments = good[:count] + [5] * (len(good) - count)
            self.assertEqual(self.raises(TypeError, tracer.init, 1.0, 0, *arguments), message)
        self.assertTrue(builtins.__import__ is original_import)
        tracer.init(1.0, 0, *good)
        self.assertTrue(builtins.__import__ is tracer.__import__)
        self.assertEqual(tracer.__import__.__module__, builtins.__name__)

    def test_bad_arguments(self):
        Server()
        frame = sys._getframe()
        for error, name, args in [
                (IndexError, 'get_curr_frame', ()), (IndexError, 'get_thread_name', ()),
                (IndexError, 'is_botframe', ()), (IndexError, 'set_import_cb', ()),
                (IndexError, 'sub_language_get_active_hook', ()),
                (IndexError, 'sub_language_get_frame_category', (1,)),
                (IndexError, 'raise_exception', (1, KeyError())),
                (TypeError, 'get_thread_name', ('id',)),
                (OverflowError, 'get_thread_ident_for_tstate_id', (1 << 70,)),
                (TypeError, 'trace_dispatch', (frame, 'line')),
                (TypeError, 'trace_dispatch', (None, 'line', None)),
                (TypeError, 'bootstrap_new_thread', (None, 'call', None)),
                (TypeError, 'is_internal_frame', (None,)), (TypeError, 'get_frame_file', (None,)),
                (TypeError, 'set_always_stop_excepts', ([],))]:
            self.raises(error, getattr(tracer, name), *args)
        self.assertTrue('tracer_clear_breaks' in self.raises(TypeError, tracer.clear_breaks))
        self.assertEqual(self.raises(IndexError, tracer.get_curr_frame, 1),
                         'get_curr_frame called for unknown or terminated thread')
        self.assertEqual([tracer.get_thread_name(1), tracer.get_thread_ident_for_tstate_id(1),
                          tracer.sub_language_get_active_hook(1), tracer.is_botframe(5),
                          tracer.sub_language_get_frame_category(1, 5)], [None, None, None, 0, -1])
        self.assertTrue(tracer.trace_dispatch(None, 'x', None) is tracer.trace_dispatch)


class LifeCycle(TestCase):
    def test_start_stop_and_reset(self):
        server = Server(mode=3)
        tracer.set_break('a.py', 1, 1, 0, None, 0)
        tracer.ignore_exception_loc('a.py', 1, 1)
        tracer.set_never_stop_excepts((KeyError,))
        tracer.start_trace()
        tracer.start_trace()
        self.assertTrue(sys.gettrace() is sys._getframe(1).f_trace is tracer.trace_dispatch)
        self.raises(TypeError, tracer.stop_trace, 1)
        tracer.stop_trace()
        self.assertTrue(sys.gettrace() is sys._getframe(1).f_trace is None)
        self.assertEqual(tracer.get_tracing(), 1)

        tracer.reset()
        self.assertEqual(server.calls, ['hooks 1', 'hooks 0', 'hooks 0'])
        self.assertEqual([tracer.get_tracing(), tracer.get_file_breaks('a.py'),
                          tracer.exception_loc_ignored('a.py', 1), tracer.get_never_stop_excepts(),
                          tracer.get_exception_mode(), tracer.set_break('a.py', 1, 1, 0, None, 0)],
                         [0, [], 0, (), 3, 1])
        self.assertEqual(server.run(Program('x = 1'), step=True), ['x = 1'])

    def test_a_further_init_releases_what_it_replaces(self):
        first = weakref.ref(Server())
        first().callbacks = None
        tracer.set_debug_thread_cb(first().idle_cb)
        tracer.set_break('a.py', 1, 1, 0, None, 0)
        Server()
        self.assertEqual((first(), tracer.get_file_breaks('a.py')), (None, []))

    def test_a_further_init_detaches_traced_threads(self):
        Server()
        tracer.start_trace()
        Server()
        self.assertEqual(sys.gettrace(), None)

    def test_init_with_the_hook_as_default_import_fails_but_imports_go_on(self):
        Server()
        self.assertEqual(
            self.raises(AssertionError, lambda: Server(default_import=builtins.__import__)),
            'The default import hook cannot be equal to our import hook')
        self.assertTrue(__import__('os') is os)

    def test_failing_thread_hooks_are_reported_and_tracing_starts(self):
        sys.stderr = Log()
        server = Server(install_thread_hooks_cb=lambda flag: {}['hooks %d' % flag])
        self.assertEqual(server.run(Program('x = 1'), step=True), ['x = 1'])
        self.assertTrue("'hooks 1'" in str(sys.stderr) and "'hooks 0'" in str(sys.stderr))

    def test_log(self):
        log = Log()
        program = Program('''
            try:
                import no_such_module
            except ImportError:
                x = 1
            ''')
        server = Server(['step_into'], log=log)
        self.assertEqual(log[0], 'INIT CORE\n')
        program.break_at('x = 1')
        server.run(program)
        tracer.destroy()

        rest = str(log)
        for expected in [
                'INSTALLING TRACE HOOK', 'DONE WITH INIT SORVEL\n',
                'SETTING BREAK\n  line = 4, filename = %s\n' % program.path,
                'START TRACING\nINITIAL MODULE SCAN: ', '\tinserting into thread state 0x',
                'in call: locals = 0x',
                'MODULE RELOAD DETECTION: %s\nADDED TO MODULE LIST\n' % program.path,
                'in dispatch_line: file=%s, lineno=2\n' % program.path,
                'Not stopping here because stop_frame == NULL\n',
                'IMPORT HOOK returning NULL\n', 'no_such_module', '---EXCEPTION---\n',
                'stop_at_exception_no_filters\n', 'Stopping here because stop_frame == None\n',
                'STOP TRACE AFTER ', ' UNIQUE IMPORTS WERE MADE\nin __tracer_stop_trace()\n',
                '\tremoving from thread state; frame = 0x',
                'DESTROY REACHED\nDESTROY REACHED\n', 'RESET THREAD TABLE\n']:
            _, found, rest = rest.partition(expected)
            self.assertTrue(found, expected)
        self.assertFalse('Finding module' in str(log))
