"""Sub-language hooks, on a template language with one expression to a line."""
import os
import sys

from standin import ALWAYS, Log, Program, Server, TestCase, nothing, tracer

ENGINE = '''
    def render(name, lines, context):
        output = []
        for number, text in enumerate(lines):
            output.append(statement(name, number + 1, text, context))
        return output
    def statement(name, number, text, context):
        return evaluate(text, context)
    def evaluate(text, context):
        return context[text]() if text in context else int(text)
    def strict(name, number, text, context):
        return context[text]
    '''

PAGE = '''
    def helper():
        return 'helped'
    output = render('page', lines, {'helper': helper})
    done = True
    '''
RENDER = "output = render('page', lines, {'helper': helper})"
CALL, LINE, RETURN, EXCEPTION = 0, 1, 2, -1
RUN, INTO, OVER, OUT = -1, 0, 1, 2


class Hook(object):
    def __init__(self, engine):
        self.engine = engine

    def _GetMarkerFrames(self):
        return [self.engine['render'].__code__]

    def _GetModulePaths(self):
        return [(os.path.abspath('engine/plugins'), 0), (os.path.abspath('engine'), 1)]

    def _GetSubLanguageFrames(self):
        return [self.engine['statement'].__code__]

    def _StopHere(self, frame, event, action):
        return action == RUN if event == EXCEPTION else event == LINE and action in (INTO, OVER)

    def _TranslateFrame(self, frame, for_exception):
        return frame.f_locals['name'], frame.f_locals['number']

    def _GetStepOutFrame(self, frame):
        return frame.f_back.f_back

    def _Eval(self, condition, frame):
        return frame.f_locals['text'] == condition


class TemplateServer(Server):
    def describe(self, frame, path, event):
        if not event and tracer.sub_language_get_frame_category(
                tracer.get_current_tstate_id(), frame) == 1:
            return '%(name)s:%(number)d' % frame.f_locals
        return Server.describe(self, frame, path, event)


class SubLanguage(TestCase):
    def setUp(self):
        self.engine = Program(ENGINE, 'engine/templates.py').load()
        self.page = Program(PAGE)
        self.page.globals.update(render=self.engine['render'], lines=['1', 'helper', '3'])

    def serve(self, *args, **kwargs):
        self.hook = Hook(self.engine)
        vars(self.hook).update(kwargs.pop('methods', {}))
        server = TemplateServer(*args, **kwargs)
        tracer.register_sub_language_hook(self.hook)
        return server

    def test_stepping_stops_at_template_lines_and_never_in_the_engine(self):
        for commands, stops in [
                (['step_into'] * 6, ['page:1', 'page:2', "return 'helped'", 'return from helper',
                                     'page:3', 'done = True']),
                (['step_into'] + ['step_over'] * 3, ['page:1', 'page:2', 'page:3', 'done = True']),
                (['step_into', 'step_out'], ['page:1', 'done = True']),
                (['step_over'], ['done = True'])]:
            server = self.serve(commands)
            self.page.break_at(RENDER)
            self.assertEqual(server.run(self.page), [RENDER] + stops)
            self.assertEqual(self.page.globals['output'], [1, 'helped', 3])

    def test_categories_while_the_hook_is_active(self):
        def look(frame):
            me = tracer.get_current_tstate_id()
            seen.append(tracer.sub_language_get_active_hook(me))
            while frame.f_back:
                seen.append(tracer.sub_language_get_frame_category(me, frame))
                frame = frame.f_back
            if tracer.sub_language_get_active_hook(me):
                self.raises(TypeError, tracer.sub_language_get_frame_category, me, None)

        seen = []
        server = self.serve(then=look)
        self.page.break_at("return 'helped'")
        self.page.break_at('done = True')
        server.run(self.page)
        self.assertEqual(seen, [self.hook, -1, 0, 1, 0, -1, None, -1])

    def test_breakpoints_in_templates_count_one_hit_for_one_event(self):
        self.page.globals['lines'] = ['1', '2']
        for cond, ignore, stops in (None, 0, 1), ('2', 0, 1), ('9', 0, 0), (None, 1, 0):
            server = self.serve()
            tracer.set_break('page', 2, 1, 0, cond, ignore)
            tracer.set_break('./page', 1, 1, 0, None, 0)
            self.assertEqual(server.run(self.page), ['page:2'] * stops)
            self.assertEqual(tracer.get_breaks('page', 2)[0][4:], (0, 1))

    def test_exceptions_are_filtered_at_the_template_line(self):
        def stops(ignored_line):
            server = self.serve(mode=ALWAYS)
            tracer.ignore_exception_loc('page', ignored_line, 1)
            return server.run(self.page, raises=error)

        self.page.globals['lines'] = ['helper', 'missing']
        error = ValueError  # raised in the hidden implementation; the hook ends before the caller
        self.assertEqual(stops(0), ['ValueError in <module>'])
        self.engine['statement'], error = self.engine['strict'], KeyError
        self.assertEqual(stops(1), ['KeyError in strict', 'KeyError in render',
                                    'KeyError in <module>'])
        self.assertEqual(stops(2), ['KeyError in <module>'])

    def test_a_hook_stays_pending_until_it_is_ready_and_may_register_another(self):
        def not_yet():
            asked.append(1)
            if len(asked) == 1:
                tracer.register_sub_language_hook(Hook(self.engine))
            return []

        asked = []
        server = self.serve(methods={'_GetMarkerFrames': not_yet})
        tracer.set_break('page', 3, 1, 0, None, 0)
        self.assertEqual(server.run(self.page), ['page:3'])
        self.assertTrue(len(asked) > 5)

    def test_code_that_has_run_becomes_a_marker_through_a_later_hook(self):
        server = self.serve(methods={'_GetMarkerFrames': lambda: [nothing.__code__]})
        tracer.set_break('page', 3, 1, 0, None, 0)
        self.assertEqual(server.run(self.page), [])
        tracer.register_sub_language_hook(Hook(self.engine))
        self.assertEqual(server.run(self.page) and server.run(self.page), ['page:3'] * 2)

    def test_key_frames_are_read_again_after_an_import(self):
        def helper():
            self.engine['statement'] = self.engine['strict']
            __import__('os')

        self.page.globals['lines'] = ['helper', 'helper']
        self.page.globals['render'] = lambda name, lines, context: self.engine['render'](
            name, lines, {'helper': helper})
        server = self.serve(import_cb=nothing)
        tracer.set_break('page', 2, 1, 0, None, 0)
        self.assertEqual(server.run(self.page), ['page:2'])

    def test_a_misbehaving_hook_breaks_nothing(self):
        class Undecided(object):
            __bool__ = __nonzero__ = lambda self: 1 // 0

        answers = [None, 5, [5], [(5, 5)], [('/', 'x')], (), (5, 5), ('page', None), Undecided()]
        behaviours = [(lambda answer: lambda *args: answer)(answer) for answer in answers]
        behaviours += [lambda *args: 1 // 0, lambda *args: tracer.reset(), lambda *args: Server()]

        def step(frame):
            try:
                (tracer.step_out if len(server.stops) % 3 == 2 else tracer.step_into)()
            except ZeroDivisionError:
                self.assertEqual(name, '_GetStepOutFrame')

        failing = Program('render("page", ["missing"], {})', 'failing.py')
        strict = dict(self.engine, statement=self.engine['strict'])
        failing.globals['render'] = type(nothing)(self.engine['render'].__code__, strict)
        for name in [name for name in vars(Hook) if not name.startswith('__')]:
            for behaviour in behaviours:
                server = self.serve(then=step, methods={name: behaviour})
                tracer.set_break('page', 3, 1, 0, '3', 0)
                server.run(self.page, step=True)
                self.assertEqual(self.page.globals.pop('output'), [1, 'helped', 3])

                server = self.serve(mode=ALWAYS, methods={name: behaviour})
                self.hook.engine = strict
                server.run(failing, raises=KeyError)

    def test_a_translation_of_the_wrong_shape_is_no_translation(self):
        self.engine['statement'] = self.engine['strict']
        self.page.globals['lines'] = ['missing']
        for translation, reported in [(lambda *args: ('page', 1), False),
                                      (lambda *args: ['page', 1], True),
                                      (lambda *args: ('page', 'one'), True),
                                      (lambda *args: (5, 1), True),
                                      (lambda *args: ('page',), True)]:
            server = self.serve(mode=ALWAYS, methods={'_TranslateFrame': translation})
            tracer.set_break('page', 1, 1, 0, None, 0)
            tracer.ignore_exception_loc('page', 1, 1)
            stops = server.run(self.page, raises=KeyError)
            self.assertEqual(('KeyError in strict' in stops, 'page:1' in stops),
                             (reported, not reported))

    def test_a_hooks_error_goes_to_the_log(self):
        log = Log()
        server = self.serve(log=log, methods={'_StopHere': lambda *args: {}['from the hook']})
        tracer.set_break('page', 1, 1, 0, None, 0)
        self.assertEqual(server.run(self.page), [])
        self.assertTrue('from the hook' in str(log))

    def test_new_code_is_not_hidden_for_having_the_address_of_old_code(self):
        def category(path):
            me = tracer.get_current_tstate_id()
            code = compile('category(me, sys._getframe())', path, 'eval')
            return eval(code, dict(category=tracer.sub_language_get_frame_category, me=me, sys=sys))

        def helper():
            # Enough to start collections in the table that keeps the code objects alive.
            for path in 'engine/generated.py', 'user.py':
                found.append(set(category(path) for i in range(3000)))

        found = []
        self.serve()
        tracer.start_trace()
        self.engine['render']('page', ['helper'], {'helper': helper})
        self.assertEqual(found, [set([0]), set([-1])])
