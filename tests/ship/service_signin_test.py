#!/usr/bin/python3
"""An installed app pointed with --service at a service on a port of its own signs in.

Installs both programs with `cmake --install` into a throwaway prefix, starts the installed
tolvan-server on a free loopback port, registers a user there, and starts the installed
tolvan-messenger with --service on an X server of the test's own (Xvfb). The user's address and
password are typed into the sign-in screen (xdotool) and sent with Enter; the session the app then
keeps in its profile must be one the service accepts as that user's.

Usage: service_signin_test.py BUILD_DIR
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

APP_ID = "com.halvern.tolvan-messenger"
EMAIL = "signin-check@example.com"
PASSWORD = "correct-horse-42"


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def http(method, url, body=None, token=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method)
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read())


def lines_of(stream, sink):
    for line in iter(stream.readline, b""):
        sink.put(line.decode(errors="replace"))


def start_service(prefix, work):
    server = subprocess.Popen([f"{prefix}/bin/tolvan-server", "--listen", "127.0.0.1:0",
                               "--data-dir", f"{work}/service"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(os.environ, QT_LOGGING_RULES="tolvan.http.info=true"))
    log = queue.Queue()
    threading.Thread(target=lines_of, args=(server.stdout, log), daemon=True).start()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            line = log.get(timeout=1)
        except queue.Empty:
            if server.poll() is not None:
                fail("tolvan-server ended at start")
            continue
        if line.startswith("Listening on http://127.0.0.1:"):
            return server, log, line.split()[2].strip()
    fail("tolvan-server did not say where it listens")


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        fail("Xvfb did not start")
    return xvfb, ":" + number


def stored_token(home):
    path = f"{home}/.local/share/{APP_ID}/sb-auth.json"
    try:
        with open(path) as f:
            store = json.load(f)
    except (OSError, ValueError):
        return None
    for key, value in store.items():
        if key.endswith("-auth-token") and isinstance(value, str):
            return json.loads(value).get("access_token")
    return None


def sign_in_once(prefix, base, display, home, service_log, user_id):
    """Starts the app, types the address and password; the access token it keeps, or None."""
    env = {k: v for k, v in os.environ.items() if k not in ("TOLVAN_SERVICE_URL", "MESSENGER_PROFILE",
                                                             "XDG_DATA_HOME", "XDG_CONFIG_HOME")}
    env.update(HOME=home, DISPLAY=display, QT_QPA_PLATFORM="xcb", TOLVAN_SECRET_STORE="file")
    app = subprocess.Popen([f"{prefix}/bin/tolvan-messenger", "--service", base], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = queue.Queue()
    threading.Thread(target=lines_of, args=(app.stdout, out), daemon=True).start()
    xdo_env = dict(env)
    try:
        window = None
        deadline = time.monotonic() + 30
        while not window and time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tolvan Messenger$"],
                                   env=xdo_env, capture_output=True, text=True, timeout=30)
            window = found.stdout.split()[0] if found.stdout.split() else None
            if not window:
                if app.poll() is not None:
                    fail(f"the app ended at start ({app.returncode})")
                time.sleep(0.25)
        if not window:
            fail("the app's main window did not show: " + found.stderr)
        # The sign-in screen follows the app's check of the service it was pointed at.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                if "/api/service-info" in service_log.get(timeout=1):
                    break
            except queue.Empty:
                pass
        else:
            fail("the app never asked the service at " + base)
        time.sleep(2)
        steps = [["windowfocus", "--sync", window], ["type", "--delay", "30", EMAIL], ["key", "Tab"],
                 ["type", "--delay", "30", PASSWORD], ["key", "Return"]]
        for step in steps:
            subprocess.run(["xdotool", *step], env=xdo_env, check=True, timeout=30)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            token = stored_token(home)
            if token:
                return token
            time.sleep(0.25)
        return None
    finally:
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        said = []
        while not out.empty():
            said.append(out.get())
        if said:
            print("".join(said), file=sys.stderr)


def main():
    if len(sys.argv) != 2:
        fail(__doc__)
    build = sys.argv[1]
    for tool in ("cmake", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed (scripts/setup installs it)")
    work = tempfile.mkdtemp(prefix="tolvan-signin.")
    server = xvfb = None
    try:
        prefix = f"{work}/prefix"
        for component in ("app", "server"):
            subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--component", component],
                           check=True, stdout=subprocess.DEVNULL)
        server, service_log, base = start_service(prefix, work)
        if base.endswith(":54321"):
            fail("the service took the default port; the check needs another one")
        registered = http("POST", base + "/api/auth/register",
                          {"username": "signincheck", "email": EMAIL, "password": PASSWORD,
                           "displayName": "Sign-in Check"})
        user_id = registered["data"]["user"]["id"]
        xvfb, display = start_display()
        # A start that typed before the screen took keys is tried again with a fresh profile.
        for attempt in range(3):
            token = sign_in_once(prefix, base, display, f"{work}/home{attempt}", service_log, user_id)
            if token:
                break
            print(f"start {attempt + 1} kept no session; starting again", file=sys.stderr)
        else:
            fail("the app kept no session after three sign-ins")
        me = http("GET", base + "/api/auth/me", token=token)
        data = me.get("data", {})
        seen = data.get("id") or data.get("user", {}).get("id")
        if seen != user_id:
            fail(f"the kept session is not the user's at {base}: {me}")
        print(f"signed in at {base} as {user_id}")
    finally:
        for process in (server, xvfb):
            if process and process.poll() is None:
                process.terminate()
                process.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
