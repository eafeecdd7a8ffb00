"""Prints what the build needs to know of the running interpreter, as KEY=value lines."""
import os
import struct
import sys


def describe():
    yield 'VERSION', '%d.%d' % sys.version_info[:2]
    yield 'CPYTHON', int(hasattr(sys, 'getrefcount'))
    yield 'DEBUG', int(hasattr(sys, 'gettotalrefcount'))
    yield 'STACKLESS', int('Stackless' in sys.version)
    yield 'POINTER_SIZE', struct.calcsize('P')

    try:
        from distutils import sysconfig
    except ImportError:
        return
    config = sysconfig.get_config_vars()

    # A virtual environment has neither headers nor library; its base installation does.
    prefix = getattr(sys, 'real_prefix', getattr(sys, 'base_prefix', sys.prefix))

    # The configuration names its folders as they were at build time; the tree may have moved.
    built_for = os.path.dirname(config['BINDIR'])

    def relocated(folder):
        if (folder + os.sep).startswith(prefix + os.sep):
            return folder
        return os.path.join(prefix, os.path.relpath(folder, built_for))

    base = None if prefix == sys.prefix else prefix
    includes = [relocated(sysconfig.get_python_inc(specific, base)) for specific in (False, True)]
    if config.get('MULTIARCH'):
        # Debian's pyconfig.h only forwards to <multiarch>/<version>/pyconfig.h.
        includes.append(os.path.dirname(includes[0]))
    yield 'INCLUDES', ';'.join(includes)

    yield 'PREFIX', prefix
    for name in config['LDLIBRARY'], config['LIBRARY']:
        for folder in config['LIBDIR'], config['LIBPL']:
            library = os.path.join(relocated(folder), name)
            if os.path.exists(library):
                yield 'LIBRARY', library
                return


for item in describe():
    sys.stdout.write('%s=%s\n' % item)
