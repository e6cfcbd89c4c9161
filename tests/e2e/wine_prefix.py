"""Wine prefixes for the tests of the Windows build.

Booting a new prefix takes Wine about 12 s and 6 s of CPU; copying a booted
one takes a second, and a prefix does not depend on its folder. With
QUILLET_WINE_TEMPLATE set (the build's test settings set it), the first test
session to need a prefix boots one there and every session copies it; they
take turns through a lock file beside it. Without it, each prefix boots.

Run as a program, it makes the prefix named by its argument, unless that
exists: tests/wine_run.sh makes the unit tests' prefix so.
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile

WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def _quiet(env):
    return dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, env=env)


def wineserver_of(wine):
    """The wineserver beside the wine loader wine."""
    return os.path.join(os.path.dirname(wine), "wineserver")


def _boot(prefix, env, wine):
    """Boots a prefix in the new folder prefix and waits until the server
    that the boot started has ended, which writes the registry out."""
    env = dict(env, WINEPREFIX=prefix)
    os.makedirs(prefix)
    subprocess.run([wine, "wineboot", "-i"], timeout=300, check=True,
                   **_quiet(env))
    subprocess.run([wineserver_of(wine), "-w"], timeout=120, **_quiet(env))


def _template(env, wine):
    """The booted template prefix, made by whoever needs it first; None
    when none is set."""
    template = os.environ.get("QUILLET_WINE_TEMPLATE")
    if not template:
        return None
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(template, "system.reg")):
            # Booted aside and renamed, so that a boot cut short never
            # leaves a template that looks whole.
            booting = template + ".new"
            shutil.rmtree(booting, ignore_errors=True)
            shutil.rmtree(template, ignore_errors=True)
            # Headless, and with an empty home, so that no profile folder
            # of the template links to a home of the machine.
            home = tempfile.mkdtemp(prefix="quillet-wine-template-")
            try:
                boot_env = {key: value for key, value in env.items()
                            if key != "DISPLAY"}
                boot_env.update(WINE_ENV, HOME=home)
                _boot(booting, boot_env, wine)
            finally:
                shutil.rmtree(home, ignore_errors=True)
            os.rename(booting, template)
    return template


def make_prefix(prefix, env, wine, persistent_server=True):
    """Makes a booted prefix in the new folder prefix. With
    persistent_server, a server for it is up when this returns: started
    before any program, it keeps the standard streams of none of them."""
    template = _template(env, wine)
    if template is None:
        _boot(prefix, env, wine)
    else:
        shutil.copytree(template, prefix, symlinks=True)
    if persistent_server:
        subprocess.run([wineserver_of(wine), "-p"], timeout=60,
                       **_quiet(dict(env, WINEPREFIX=prefix)))


def main(prefix):
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return
    shutil.rmtree(prefix, ignore_errors=True)
    wine = os.environ.get("QUILLET_WINE", "/usr/lib/wine/wine64")
    make_prefix(prefix, dict(os.environ, **WINE_ENV), wine,
                persistent_server=False)


if __name__ == "__main__":
    main(sys.argv[1])
