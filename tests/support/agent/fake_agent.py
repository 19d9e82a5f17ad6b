#!/usr/bin/python3
"""A stand-in for the agent runtime and for the launcher, for tests.

Installed under the name of the program it stands for (the launcher's
Brennix, or the runtime's python3.12). Each start writes
<FAKE_AGENT_DIR>/start-<pid>.json with its argv, environment, working
folder and open descriptors, appends every stdin line to stdin-<pid>.log
(an "eof-<pid>" file marks the end of stdin) and, while serving, every
socket connection and line to socket-<pid>.log.

FAKE_AGENT_MODE:
  serve         serve the agent socket (after FAKE_AGENT_SERVE_DELAY s);
                answers a permission query and runs a phone's task.create
  exit:N        exit at once with status N
  idle          never serve, never work
  busy          never serve, burn CPU
  serve-then-exit:S:N   serve, and exit with N after S seconds
FAKE_AGENT_IGNORE_TERM=1 ignores SIGTERM; otherwise SIGTERM ends it with
FAKE_AGENT_TERM_STATUS (default 0), once the lines the host had sent are
recorded (for at most a second), as a runtime that ends in good order reads
them before it goes.

Task events: the connection that asks for the permission report is the
control connection. A phone's task.create makes the runtime announce the
task there ("received", then "acting" in an application), for the phone
the relay names; agent.stop there ends the last task with "cancelled".
Lines a test appends to <FAKE_AGENT_DIR>/control-script are sent on the
control connection as they appear, each as written.

Floods, for tests of what the host holds for the agent: a test that writes
a number of seconds into <FAKE_AGENT_DIR>/flood-control makes the first
runtime that claims the file (it is renamed away, so a restarted runtime
does not flood again) write kilobyte task.event lines, with junk lines
among them, on the control connection as fast as the socket takes them
for that long; a phone's task.create whose goal is "flood:S" makes the
runtime do the same on that phone's connection for S seconds. Each flood
that ends, by its time or by the host closing the connection, writes
flood-done-<pid>-<where> with the bytes sent.
"""
import json
import os
import select
import signal
import socket
import sys
import threading
import time

RECORD = os.environ.get("FAKE_AGENT_DIR", "/tmp")
PID = os.getpid()


def open_descriptors():
    fds = []
    for name in os.listdir("/proc/self/fd"):
        fd = int(name)
        try:
            target = os.readlink("/proc/self/fd/%d" % fd)
        except OSError:
            continue
        # listdir's own handle on /proc/self/fd is gone by now.
        fds.append({"fd": fd, "target": target})
    return fds


def initial_environment():
    # As exec gave it: Python itself may add LC_CTYPE to os.environ.
    with open("/proc/self/environ", "rb") as source:
        entries = source.read().split(b"\0")
    env = {}
    for entry in entries:
        if b"=" in entry:
            name, _, value = entry.partition(b"=")
            env[name.decode("utf-8", "surrogateescape")] = value.decode("utf-8", "surrogateescape")
    return env


def record_start():
    signals = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("SigBlk", "SigIgn"):
                signals[key] = value.strip()
    record = {
        "argv": sys.argv,
        "env": initial_environment(),
        "cwd": os.getcwd(),
        "fds": open_descriptors(),
        "signals": signals,
    }
    path = os.path.join(RECORD, "start-%d.json" % PID)
    with open(path + ".tmp", "w") as out:
        json.dump(record, out)
    os.rename(path + ".tmp", path)


def relay_stdin():
    log = os.path.join(RECORD, "stdin-%d.log" % PID)
    stdin = sys.stdin.buffer
    while True:
        line = stdin.readline()
        if not line:
            break
        with open(log, "ab") as out:
            out.write(line)
    with open(os.path.join(RECORD, "eof-%d" % PID), "w"):
        pass


def socket_path():
    return os.path.join(os.environ["HOME"], "Library", "Application Support", "Brennix", "agent.sock")


class Control:
    """The host's control connection, once it has shown itself."""
    lock = threading.Lock()
    connection = None
    last_task = None

    @classmethod
    def send(cls, message):
        with cls.lock:
            if cls.connection is None:
                return False
            try:
                cls.connection.sendall((message if isinstance(message, bytes) else json.dumps(message).encode()) + b"\n")
            except OSError:
                return False
            return True


class Reading:
    """The open socket connections, and how many readers are handling what
    they took off one, so that an ending can wait until what the host sent
    is recorded."""
    lock = threading.Lock()
    connections = set()
    busy = 0

    @classmethod
    def settled(cls):
        with cls.lock:
            if cls.busy:
                return False
            connections = list(cls.connections)
        try:
            readable, _, _ = select.select(connections, [], [], 0)
        except (OSError, ValueError):
            return True
        return not readable


def end_when_read(status):
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline and not Reading.settled():
        time.sleep(0.01)
    os._exit(status)


def activity(task, event, device, **details):
    line = {"type": "agent.activity", "task_id": task, "event": event,
            "ts": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime()) + ".000Z"}
    if device is not None:
        line["device_id"] = device
    line.update(details)
    return line


def follow_control_script():
    path = os.path.join(RECORD, "control-script")
    sent = 0
    pending = b""
    while True:
        time.sleep(0.05)
        try:
            with open(path, "rb") as source:
                source.seek(sent)
                data = source.read()
        except FileNotFoundError:
            continue
        if not data:
            continue
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            while not Control.send(line):
                time.sleep(0.05)
        sent += len(data)


def flood_lines(device):
    line = {"type": "task.event", "task_id": "flood", "event": "acting", "detail": "x" * 900}
    if device is not None:
        line["device_id"] = device
    one = json.dumps(line).encode() + b"\n"
    junk = b"not a line of json " + b"y" * 100 + b"\n"
    return (one * 7 + junk) * 8


def flood(connection, seconds, where, lock=None):
    """Writes lines on `connection` for `seconds`, or until it fails."""
    chunk = flood_lines(None if where == "control" else "flood")
    sent = 0
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if lock is None:
                connection.sendall(chunk)
            else:
                with lock:
                    connection.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass
    path = os.path.join(RECORD, "flood-done-%d-%s" % (PID, where))
    with open(path + ".tmp", "w") as out:
        out.write(str(sent))
    os.rename(path + ".tmp", path)


def follow_flood_trigger():
    path = os.path.join(RECORD, "flood-control")
    claimed = path + "-%d" % PID
    while True:
        time.sleep(0.05)
        with Control.lock:
            connection = Control.connection
        # Claimed only once there is a control connection to flood.
        if connection is None:
            continue
        try:
            os.rename(path, claimed)
        except FileNotFoundError:
            continue
        with open(claimed) as source:
            seconds = float(source.read().strip() or "0")
        flood(connection, seconds, "control", Control.lock)
        return


def answers(line, connection):
    """What the runtime says back to one line: its permission report to the
    host's query, and a short run of a phone's task."""
    try:
        message = json.loads(line)
    except ValueError:
        return []
    if not isinstance(message, dict):
        return []
    kind = message.get("type")
    if kind == "agent.permissions":
        with Control.lock:
            Control.connection = connection
        return [{"type": "agent.permissions", "accessibility": True, "screen_recording": True, "post_events": True}]
    if kind == "agent.stop":
        if Control.last_task is not None:
            Control.send(activity(Control.last_task[0], "cancelled", Control.last_task[1]))
        return []
    if kind == "task.create" and str(message.get("goal", "")).startswith("flood:"):
        seconds = float(message["goal"].split(":")[1])
        background(flood, connection, seconds, "relay", daemon=True)
        return []
    if kind == "task.create":
        task = message.get("task_id")
        device = message.get("device_id")
        Control.last_task = (task, device)
        Control.send(activity(task, "received", device, goal=message.get("goal")))
        Control.send(activity(task, "acting", device, activity="working", detail="Open the Downloads folder",
                              app={"bundle_id": "org.gnome.Nautilus"}))
        return [
            {"type": "task.event", "task_id": task, "event": "acting", "device_id": message.get("device_id"),
             "seen_relay_received_ms": isinstance(message.get("relay_received_ms"), int)},
            {"type": "task.answer", "task_id": task, "text": "done: %s" % message.get("goal", "")},
        ]
    return []


def serve(delay):
    time.sleep(delay)
    path = socket_path()
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(16)
    log = os.path.join(RECORD, "socket-%d.log" % PID)

    def handle(connection):
        with open(log, "a") as out:
            out.write("connect\n")
        with Reading.lock:
            Reading.connections.add(connection)
        data = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            with Reading.lock:
                Reading.busy += 1
            try:
                data = handle_lines(connection, data + chunk)
            finally:
                with Reading.lock:
                    Reading.busy -= 1
        with Reading.lock:
            Reading.connections.discard(connection)
        with Control.lock:
            if Control.connection is connection:
                Control.connection = None
        connection.close()

    def handle_lines(connection, data):
        while b"\n" in data:
            line, data = data.split(b"\n", 1)
            with open(log, "a") as out:
                out.write("line " + line.decode("utf-8", "replace") + "\n")
            for answer in answers(line, connection):
                try:
                    # Other threads write on the control connection too.
                    with Control.lock:
                        connection.sendall(json.dumps(answer).encode() + b"\n")
                except OSError:
                    pass
        return data

    background(follow_control_script, daemon=True)
    background(follow_flood_trigger, daemon=True)
    while True:
        connection, _ = server.accept()
        background(handle, connection, daemon=True)


def background(target, *args, daemon=True):
    """Starts `target` on a thread that leaves SIGTERM to the main thread:
    a signal the kernel hands to another thread would wait, unhandled, until
    the main thread's blocking call returns. The thread is born with SIGTERM
    blocked, since it takes its mask from the thread that starts it; one
    that blocked it only once running could take a SIGTERM sent meanwhile."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    try:
        thread = threading.Thread(target=target, args=args, daemon=daemon)
        thread.start()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
    return thread


def main():
    # The start record tells a test the runtime is up and may be signalled,
    # so the handler is in place before it is written.
    if os.environ.get("FAKE_AGENT_IGNORE_TERM") == "1":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        status = int(os.environ.get("FAKE_AGENT_TERM_STATUS", "0"))
        signal.signal(signal.SIGTERM, lambda *_: end_when_read(status))
    record_start()
    mode = os.environ.get("FAKE_AGENT_MODE", "serve")
    if mode.startswith("exit:"):
        os._exit(int(mode.split(":")[1]))
    background(relay_stdin, daemon=True)
    if mode == "serve":
        serve(float(os.environ.get("FAKE_AGENT_SERVE_DELAY", "0")))
    elif mode.startswith("serve-then-exit:"):
        _, seconds, status = mode.split(":")
        background(serve, 0, daemon=True)
        time.sleep(float(seconds))
        os._exit(int(status))
    elif mode == "idle":
        while True:
            time.sleep(3600)
    elif mode == "busy":
        while True:
            pass


if __name__ == "__main__":
    main()
