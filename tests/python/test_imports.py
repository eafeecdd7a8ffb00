"""How breakpoints find the files of real modules, and how imports are followed."""
import os
import py_compile
import sys
import threading
import types

from standin import (ALWAYS, PY2, Log, Program, Server, TestCase, original_import, run_python,
                     tracer)

LIBRARY = '''
    def function():
        return 'called'
    loaded = True
    '''
INSIDE = "return 'called'"


class Binding(TestCase):
    def test_breakpoints_set_before_or_after_the_import(self):
        os.symlink('.', 'link')
        cases = [('plain', 'plain.py', os.path.abspath('plain.py')),
                 ('relative', 'relative.py', 'relative.py'),
                 ('linked', 'linked.py', os.path.abspath('link/linked.py')),
                 ('package.sub', 'package/sub.py', 'package/../package/sub.py')]
        Program('', 'package/__init__.py')
        libraries = [Program(LIBRARY, path) for _, path, _ in cases]
        for (module, _, name), library in zip(cases, libraries):
            server = Server([lambda frame: library.break_at(INSIDE, name=name)])
            library.break_at('loaded = True', name=name)
            program = Program('import %s; %s.function()' % (module, module))
            self.assertEqual(server.run(program), ['loaded = True', INSIDE], module)

    def test_a_name_that_begins_like_another_is_not_that_file(self):
        script = Program('x = 1', 'run')
        server = Server()
        script.break_at('x = 1')
        self.assertEqual(server.run(Program('y = 1', 'runner.py')), [])
        self.assertEqual(server.run(script), ['x = 1'])

    def test_a_file_that_gets_the_inode_of_another_is_not_that_file(self):
        first = Program(LIBRARY, 'first.py')
        server = Server()
        first.break_at(INSIDE)
        self.assertEqual(server.run(Program('import first; first.function()')), [INSIDE])

        # What two saves in an editor come to where inodes are used again.
        os.rename('first.py', 'second.py')
        Program(LIBRARY, 'first.py')
        self.assertEqual(server.run(Program('import second; second.function()')), [INSIDE])
        Program(LIBRARY, 'second.py').break_at(INSIDE)
        self.assertEqual(server.run(Program('import first; first.function()')), [INSIDE] * 2)
        self.assertEqual((first.hits(INSIDE), tracer.get_breaks(os.path.abspath('second.py'), 2)),
                         ([2], [(2, 1, 0, None, 0, 0)]))

    def test_a_compiled_file_that_was_built_elsewhere(self):
        library = Program(LIBRARY, 'compiled.py')
        py_compile.compile(library.path, library.path + 'c', '/build/compiled.py')
        os.rename(library.path, 'source')
        server = Server(then=lambda frame: files.append(tracer.get_frame_file(frame)))
        files = []
        library.break_at(INSIDE)
        server.run(Program('import compiled; compiled.function()'))
        self.assertEqual((sys.modules['compiled'].__file__, files),
                         (library.path + 'c', [library.path]))

    def test_a_module_loaded_before_tracing_keeps_its_path_after_chdir(self):
        library = Program(LIBRARY, 'early.py')
        sys.path[0] = ''
        __import__('early')
        server = Server()
        library.break_at(INSIDE)
        self.assertEqual(server.run(Program('import os, early; os.chdir("/"); early.function()')),
                         [INSIDE])

    def test_the_main_script(self):
        Program('''
            from standin import Server, tracer
            import os
            server = Server()
            tracer.set_break(os.path.abspath('main.py'), 6, 1, 0, None, 0)
            tracer.start_trace()
            x = 1
            print(server.stops)
            ''', 'main.py')
        self.assertEqual(run_python('main.py'), (0, "['x = 1']\n"))

    def test_odd_names_never_reach_the_program(self):
        odd = types.ModuleType('odd')
        odd.__file__ = 'x' * 40000
        sys.modules['odd'] = odd
        sys.argv[0] = None
        os.mkdir(b'\xff')
        program = Program('''
            import os, sys, odd
            os.chdir(b'\\xff')
            for name in 'relative.py', 'x' * 40000, os.listdir('..')[0], '\\udcff.py':
                try: code = compile('\\n\\nframe = sys._getframe()', name, 'exec')
                except UnicodeError: continue
                eval(code)
                tracer.get_frame_file(frame), tracer.is_internal_frame(frame)
            ''')
        server = Server(log=Log(), line_cb=lambda frame, report: None)
        tracer.set_break('relative.py', 3, 1, 0, '0', 0)
        server.run(program)
        self.assertEqual(tracer.register_module(odd), None)


class Tracking(TestCase):
    def test_every_run_of_a_module_body_is_reported(self):
        library = Program(LIBRARY, 'library.py')
        program = Program('''
            import library, library
            %s(library)
            class NoModule: pass
            eval('1', {})
            eval(compile('1', '<ipython-input-3-abc>', 'exec'), {})
            ''' % ('reload' if PY2 else 'reload_module'))
        program.globals['reload_module'] = __import__('imp').reload
        server = Server()
        library.break_at('loaded = True')
        self.assertEqual(server.run(program), ['loaded = True'] * 2)
        self.assertEqual(tracer.get_new_imports(),
                         [program.path, library.path, library.path, '<ipython-input-3>'])
        self.assertEqual(tracer.get_new_imports(), [])

    def test_import_callback(self):
        def import_cb(module):
            seen.append(module)
            __import__('sys')
            raise KeyError('from the callback')

        def default_import(*args, **kwargs):
            forwarded.append((args, kwargs))
            return original_import(*args, **kwargs)

        seen, forwarded, log = [], [], Log()
        sys.modules['not_a_module'] = 5
        modules = [m for m in sys.modules.values() if isinstance(m, types.ModuleType)]
        server = Server(import_cb=lambda module: seen.append(module), default_import=default_import)
        self.assertTrue(__import__('os', level=0) is os)
        self.assertEqual((seen, forwarded[-1]), ([], (('os',), {'level': 0})))
        server.run(Program('pass'))
        self.assertEqual(sorted(map(id, seen)), sorted(map(id, modules)))

        server = Server(log=log)
        program = Program('tracer.set_import_cb(import_cb)\nimport os\nfrom os import nothing\n')
        program.globals['import_cb'] = import_cb
        del seen[:]
        server.run(program, raises=ImportError)
        self.assertEqual([seen[0], program.globals['os']], [os, os])
        self.assertFalse(sys in seen)
        self.assertTrue('from the callback' in str(log))

    def test_register_module(self):
        library = Program(LIBRARY, 'library.py')
        module = types.ModuleType('library')
        seen = []
        Server(import_cb=seen.append)
        self.assertEqual([tracer.register_module(module), tracer.register_module(5)], [None, None])
        module.__file__ = 'library.pyc'
        self.assertEqual(tracer.register_module(module), library.path)
        self.assertEqual(seen, [module, 5, module])

    def test_the_import_callback_holds_off_steps_only(self):
        def import_cb(module):
            worker = threading.Thread(target=program.load)
            worker.start()
            worker.join()

        program = Program('tracer.step_into()\nx = 1\ny = 2\ntry: {}[0]\nexcept: pass\n')
        server = Server(mode=ALWAYS)
        program.break_at('y = 2')
        tracer.start_trace()
        tracer.set_import_cb(import_cb)
        tracer.register_module(os)
        self.assertEqual(server.stops, ['y = 2', 'KeyError in <module>'])
