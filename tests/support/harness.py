"""End-to-end test harness: a test CA, the local HTTPS test service, a
virtual X display, a throw-away home folder, and a program run inside them.

Typical use in a unittest file:

    from harness import TestCA, Service, Display, Sandbox, run_program

    ca = TestCA()                      # certificates made now, in a temp dir
    svc = Service(ca, https=[18443], routes={...})
    with Display() as disp, Sandbox() as box:
        app = disp.launch([exe], box, ca=ca)
        win = disp.wait_window("Quilo", app)
        svc.wait_request(lambda r: r["path"] == "/dashboard")
        disp.close_window(win)
        status = app.wait(10)

Everything is loopback-only and touches no file of the user's: HOME, the XDG
directories and TMPDIR of the program point into the sandbox folder.
"""

import atexit
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_TEST_CA = os.path.join(HERE, "make-test-ca")
WITH_TEST_CA = os.path.join(HERE, "with-test-ca")
TEST_SERVICE = os.path.join(HERE, "test-service.py")
PYTHON = "/usr/bin/python3"

SCREEN = (1920, 1080)


class HarnessError(AssertionError):
    pass


def poll(predicate, timeout, interval=0.05, what="condition"):
    """Calls predicate until it returns a true value (returned) or timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class TempDir:
    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class TestCA(TempDir):
    """A fresh CA and a server certificate for localhost, the tenant hosts
    and 127.0.0.1 (see make-test-ca)."""

    def __init__(self, extra_names=()):
        super().__init__("quilo-ca-")
        subprocess.run([MAKE_TEST_CA, self.path, *extra_names], check=True)
        self.ca = os.path.join(self.path, "ca.crt")
        self.cert = os.path.join(self.path, "server.crt")
        self.key = os.path.join(self.path, "server.key")

    def wrap(self, argv):
        """argv run with the test CA trusted (in that process tree only)."""
        return [WITH_TEST_CA, self.ca, *argv]


class Service(TempDir):
    """The test service (test-service.py) on loopback ports.

    routes: the route table (see test-service.py); set_routes() replaces it
    while the service runs. requests() reads the request log."""

    def __init__(self, ca, https=(), http=(), routes=None):
        super().__init__("quilo-svc-")
        self.routes_path = os.path.join(self.path, "routes.json")
        self.log_path = os.path.join(self.path, "requests.jsonl")
        self.set_routes(routes or {"routes": []})
        open(self.log_path, "w").close()
        ready = os.path.join(self.path, "ready")
        argv = [PYTHON, TEST_SERVICE, "--cert", ca.cert, "--key", ca.key,
                "--routes", self.routes_path, "--log", self.log_path, "--ready", ready]
        for p in https:
            argv += ["--https", str(p)]
        for p in http:
            argv += ["--http", str(p)]
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        atexit.register(self.stop)  # also when a test stops half-way
        try:
            poll(lambda: os.path.exists(ready) or self.proc.poll() is not None, 10,
                 what="the test service")
        except HarnessError:
            self.stop()
            raise
        if self.proc.poll() is not None:
            err = self.proc.stderr.read().decode(errors="replace")
            raise HarnessError(f"the test service did not start: {err}")

    def set_routes(self, routes):
        tmp = self.routes_path + ".new"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(routes, f)
        os.replace(tmp, self.routes_path)
        # Make sure the service sees a new modification time.
        now = time.time_ns()
        os.utime(self.routes_path, ns=(now, now))

    def requests(self):
        # A line the service is still writing has no line feed yet: it is
        # read next time, whole.
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]

    def clear_log(self):
        open(self.log_path, "w").close()

    def hold(self, name):
        """A path for a route's "hold": the route answers once release(name)
        has been called (see test-service.py)."""
        path = os.path.join(self.path, f"hold-{name}")
        if os.path.exists(path):
            os.unlink(path)
        return path

    def release(self, name):
        open(os.path.join(self.path, f"hold-{name}"), "w").close()

    def wait_request(self, predicate, timeout=30, what="a request"):
        """The first logged request matching predicate, polling until timeout."""
        def find():
            for r in self.requests():
                if predicate(r):
                    return r
            return None
        return poll(find, timeout, what=what)

    def reports(self, kind=None):
        """Bodies (parsed JSON) of the pages' /__report beacons, in order."""
        out = []
        for r in self.requests():
            if not r["path"].startswith("/__report"):
                continue
            try:
                body = json.loads(r["body"])
            except ValueError:
                continue
            body["_host"] = r["host"]
            if kind is None or body.get("kind") == kind:
                out.append(body)
        return out

    def wait_report(self, predicate, timeout=30, what="a page report"):
        def find():
            for b in self.reports():
                if predicate(b):
                    return b
            return None
        return poll(find, timeout, what=what)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self.proc.stderr.closed:
            self.proc.stderr.close()
        self.cleanup()


class Sandbox(TempDir):
    """A throw-away home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
    XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR all inside one folder. Keep
    one Sandbox across launches to test what a program remembers."""

    def __init__(self):
        super().__init__("quilo-home-")
        self.home = os.path.join(self.path, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(self.path, "runtime")
        self.tmp = os.path.join(self.path, "tmp")
        for d in (self.config, self.data, self.cache, self.runtime, self.tmp):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)

    def env(self):
        return {
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
        }

    def chown(self, uid, gid):
        for root, dirs, files in os.walk(self.path):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), uid, gid)
        os.chown(self.path, uid, gid)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def base_env(extra=None, drop=()):
    """The environment a program under test starts with: nothing of the
    caller's own but PATH and a UTF-8 locale."""
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
    env.update(extra or {})
    for k in drop:
        env.pop(k, None)
    return env


class Program:
    """A started program; its output goes to files in the sandbox folder."""

    def __init__(self, argv, env, workdir, name="program"):
        self.out_path = os.path.join(workdir, f"{name}.{os.getpid()}.{time.time_ns()}.out")
        self.err_path = self.out_path[:-4] + ".err"
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=self._err, start_new_session=True)
        self.pid = self.proc.pid
        atexit.register(self.kill)

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=15):
        """The exit status; kills the process group after timeout and fails."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise HarnessError(f"the program did not end within {timeout}s; stderr:\n{self.stderr()}")
        finally:
            if self.proc.poll() is not None:
                self._out.close()
                self._err.close()

    def kill(self):
        """Ends the program and whatever it left behind in its process group."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.proc.wait()
        self._out.close()
        self._err.close()

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


def run_program(argv, sandbox, ca=None, env=None, drop_env=(), timeout=15, prefix=()):
    """Runs a program to its end (no display unless env has DISPLAY); returns
    (status, stdout, stderr)."""
    full_env = base_env({**sandbox.env(), **(env or {})}, drop_env)
    cmd = list(prefix) + list(argv)
    if ca is not None:
        cmd = ca.wrap(cmd)
    prog = Program(cmd, full_env, sandbox.path)
    status = prog.wait(timeout)
    return status, prog.stdout(), prog.stderr()


# --- X display -------------------------------------------------------------

class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XAnyEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XAnyEvent)]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst = ctypes.CDLL("libXtst.so.6")
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x11, xtst


class MapWatch:
    """Sees top-level windows being mapped, as the X server maps them.

    Start it before whatever makes the window appear; wait() returns the
    window's id at its MapNotify and can type keys into the display at that
    very moment (XTEST, from this process: no program to start first), so a
    key lands in a window's first moments however busy the machine is.

        with disp.watch_maps() as watch:
            svc.release("manifest")
            wid = watch.wait("^Question$", keys=["Return"])
    """

    _MAP_NOTIFY = 19
    _SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display_name):
        self.x11, self.xtst = _xlib()
        self.dpy = self.x11.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise HarnessError(f"cannot open display {display_name}")
        root = self.x11.XDefaultRootWindow(self.dpy)
        self.x11.XSelectInput(self.dpy, root, self._SUBSTRUCTURE_NOTIFY_MASK)
        self.x11.XSync(self.dpy, 0)
        self.net_wm_name = self.x11.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        self.utf8 = self.x11.XInternAtom(self.dpy, b"UTF8_STRING", 0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def name(self, wid):
        actual, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, rest, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x11.XGetWindowProperty(self.dpy, wid, self.net_wm_name, 0, 1024, 0, self.utf8, ctypes.byref(actual),
                                       ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(rest),
                                       ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            return ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
        finally:
            self.x11.XFree(data)

    def keys(self, keys):
        """Presses and releases each key (X keysym names) in turn."""
        for key in keys:
            code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(key.encode()))
            if code == 0:
                raise HarnessError(f"no key code for {key!r}")
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def wait(self, name_regex, timeout=60, keys=()):
        """The id of the first window mapped since the watch began whose
        name matches; keys are typed as soon as its MapNotify arrives."""
        import select
        fd = self.x11.XConnectionNumber(self.dpy)
        deadline = time.monotonic() + timeout
        event = _XAnyEvent()
        while True:
            while self.x11.XPending(self.dpy):
                self.x11.XNextEvent(self.dpy, ctypes.byref(event))
                if event.type != self._MAP_NOTIFY or event.xmap.override_redirect:
                    continue
                wid = event.xmap.window
                name = self.name(wid)
                if name is not None and re.search(name_regex, name):
                    if keys:
                        self.keys(keys)
                    return wid
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessError(f"timed out after {timeout}s waiting for a window named {name_regex!r} "
                                   "to be mapped")
            select.select([fd], [], [], min(left, 0.5))


class Display:
    """Xvfb on a free display number (no window manager), 1920x1080x24."""

    def __init__(self, size=SCREEN):
        self.size = size
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size[0]}x{size[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.proc.kill()
            raise HarnessError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        atexit.register(self.stop)
        # A session bus, as a desktop session has: without one, GTK and
        # WebKit autolaunch buses of their own (which outlive the test) and
        # warn about the accessibility bus.
        self.bus_dir = tempfile.mkdtemp(prefix="quilo-bus-")
        self.bus_address = f"unix:path={self.bus_dir}/bus"
        # Services it starts (the accessibility bus) inherit its environment:
        # a home of its own keeps them out of the real one.
        bus_home = os.path.join(self.bus_dir, "home")
        bus_env = {"HOME": bus_home, "XDG_RUNTIME_DIR": os.path.join(self.bus_dir, "runtime"),
                   "XDG_CACHE_HOME": os.path.join(bus_home, ".cache"),
                   "XDG_CONFIG_HOME": os.path.join(bus_home, ".config"),
                   "XDG_DATA_HOME": os.path.join(bus_home, ".local", "share"),
                   "TMPDIR": self.bus_dir}
        for d in bus_env.values():
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address", self.bus_address],
            env={**base_env(), **bus_env, "DISPLAY": self.name}, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        poll(lambda: os.path.exists(os.path.join(self.bus_dir, "bus")) or self.bus.poll() is not None, 10,
             what="the session bus")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        for proc in (getattr(self, "bus", None), self.proc):
            if proc is None:
                continue
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.bus_dir, ignore_errors=True)

    def env(self):
        return {"DISPLAY": self.name, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    def launch(self, argv, sandbox, ca=None, env=None, drop_env=(), prefix=(), name="program"):
        """Starts a program on this display inside the sandbox."""
        full_env = base_env({**sandbox.env(), **self.env(), **(env or {})}, drop_env)
        cmd = list(prefix) + list(argv)
        if ca is not None:
            cmd = ca.wrap(cmd)
        return Program(cmd, full_env, sandbox.path, name)

    def run(self, *argv, check=True):
        res = subprocess.run(list(argv), env={**base_env(), **self.env()}, capture_output=True,
                             text=True, timeout=30)
        if check and res.returncode != 0:
            raise HarnessError(f"{argv[0]} failed ({res.returncode}): {res.stderr.strip()}")
        return res.stdout

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *[str(a) for a in args], check=check)

    # Windows -------------------------------------------------------------

    def find_windows(self, name_regex=".*"):
        """Ids of the mapped windows whose name matches."""
        out = self.xdotool("search", "--onlyvisible", "--name", name_regex, check=False)
        return [int(x) for x in out.split()]

    def toplevel_windows(self):
        """Mapped children of the root window, as (id, name) pairs: with no
        window manager these are the programs' top-level windows."""
        out = self.run("xwininfo", "-root", "-children")
        wins = []
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) (\"[^\"]*\"|\(has no name\))", out, re.M):
            wid = int(m.group(1), 16)
            info = self.run("xwininfo", "-id", str(wid), check=False)
            if "Map State: IsViewable" in info:
                wins.append((wid, m.group(2).strip('"')))
        return wins

    def wait_window(self, name_regex, program=None, timeout=60):
        def find():
            if program is not None and not program.running():
                raise HarnessError(f"the program ended ({program.proc.returncode}) before a window "
                                   f"appeared; stderr:\n{program.stderr()}")
            wins = self.find_windows(name_regex)
            return wins[0] if wins else None
        return poll(find, timeout, interval=0.1, what=f"a window named {name_regex!r}")

    def watch_maps(self):
        """A MapWatch on this display (use it as a context manager)."""
        return MapWatch(self.name)

    def accepts_input(self, wid):
        """Whether the window's WM_HINTS let a window manager give it the
        keyboard (GTK's accept-focus)."""
        hints = self.run("xprop", "-id", str(wid), "WM_HINTS", check=False)
        return "accepts input or input focus: True" in hints

    def geometry(self, wid):
        """(x, y, width, height) of a window, x and y on the screen."""
        info = self.run("xwininfo", "-id", str(wid))

        def field(label):
            return int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def window_name(self, wid):
        return self.xdotool("getwindowname", wid).rstrip("\n")

    def size_hints(self, wid):
        """The WM_NORMAL_HINTS lines xprop prints (minimum size, ...)."""
        return self.run("xprop", "-id", str(wid), "WM_NORMAL_HINTS")

    def min_size(self, wid):
        m = re.search(r"minimum size: (\d+) by (\d+)", self.size_hints(wid))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def close_window(self, wid):
        """Asks the window to close the way a window manager does: a
        WM_DELETE_WINDOW client message (the program's own close path)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.name.encode())
        if not dpy:
            raise HarnessError(f"cannot open display {self.name}")
        try:
            ev = _XEvent()
            ev.xclient.type = 33  # ClientMessage
            ev.xclient.send_event = 1
            ev.xclient.display = dpy
            ev.xclient.window = wid
            ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            ev.xclient.format = 32
            ev.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            ev.xclient.l[1] = 0  # CurrentTime
            x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    # Input ---------------------------------------------------------------

    def click(self, x, y, button=1, modifiers=()):
        """A real click at screen position (x, y) through the X server, with
        the modifier keys (xdotool names: ctrl, shift, alt, super) held."""
        # No --sync: it waits for the pointer to move, forever when it is
        # already there; the X server handles the move before the click anyway.
        args = ["mousemove", int(x), int(y)]
        for m in modifiers:
            args += ["keydown", m]
        args += ["click", button]
        for m in reversed(modifiers):
            args += ["keyup", m]
        self.xdotool(*args)

    def screenshot(self, path, wid=None):
        """A PNG of the whole screen (or of one window)."""
        self.run("import", "-window", "root" if wid is None else str(wid), path)
        return path


def free_port():
    """A loopback TCP port nobody listens on right now."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
