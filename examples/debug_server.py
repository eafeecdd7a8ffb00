"""A minimal debug server: it sets a conditional breakpoint in program.py, and steps from there."""
import linecache
import struct
import sys
import threading

tracer = __import__('nolvex%d%d' % sys.version_info[:2] +
                    ('pydebug' if hasattr(sys, 'gettotalrefcount') else '') +
                    ('stackless' if 'Stackless' in sys.version else '') +
                    ('x64' if struct.calcsize('P') == 8 else ''))

# A real server would wait for its user at each stop.
commands = [tracer.step_into, tracer.step_over, tracer.step_out, tracer.step_over,
            tracer.continue_run]


def stop(frame, what):
    source = linecache.getline(tracer.get_frame_file(frame), frame.f_lineno).strip()
    variables = ', '.join('%s=%r' % item for item in sorted(frame.f_locals.items()))
    print('%-10s %s:%d  %s' % (what, frame.f_code.co_name, frame.f_lineno, source))
    print('%10s %s' % ('', variables))
    command = commands.pop(0)
    print('> ' + command.__name__)
    command()


def on_line(frame, changed_breakpoints):
    stop(frame, 'line')


def on_return(frame, value, changed_breakpoints):
    stop(frame, 'return %r' % (value,))


def on_exception(frame, exc_info, changed_breakpoints):
    stop(frame, exc_info[0].__name__)


def install_thread_hooks(on):
    threading.settrace(tracer.bootstrap_new_thread if on else None)


def do_nothing():
    pass


STOP_ON_UNHANDLED = 2
tracer.init(0.0, STOP_ON_UNHANDLED, install_thread_hooks,
            do_nothing,  # idle
            on_line, on_return, on_exception,
            do_nothing,  # quit
            None,        # import callback
            __import__,
            None,        # debug log
            {})          # the server's own files

# The interpreter catches these itself, and these handlers only print or raise again.
never = GeneratorExit, StopIteration, SystemExit
tracer.set_never_stop_excepts(never + (TaskletExit,) if 'Stackless' in sys.version else never)
catchers = [value for name, value in vars(threading.Thread).items() if 'bootstrap' in name]
if sys.version_info[:2] == (3, 3):
    catchers.append(sys.modules['_frozen_importlib']._LoaderBasics._load_module)
tracer.set_ignored_exception_handlers(dict.fromkeys(each.__code__ for each in catchers))

#                file, line, enabled, temporary, condition, ignore count
tracer.set_break(sys.path[0] + '/program.py', 9, 1, 0, "item == 'cake'", 0)

tracer.start_trace()
import program
total = program.bill([('tea', 2), ('cake', 3)])
tracer.stop_trace()
print('The bill comes to %d.' % total)
