#!/usr/bin/python3
"""The clients of a soak run against a running Tarvik program on loopback.

    soak_clients.py OVIX_PORT MODBUS_PORT APP_ADDRESS POSITION_PORT SECONDS

Runs, for SECONDS: five Ovix clients (the first, the active one, enables the
robot and runs Programs/Demo.xml again and again; the other four read
status, variables and program information), a Modbus poller at 100 Hz, a
gRPC client that streams the robot state for the sample app "Demo" and a
client of the position interface that reads the position stream. At the end
it prints one line per client with its counts and the program's last
CYCLESTAT line, and exits with 1 when a client failed.
"""

import socket
import sys
import threading
import time
import types

# Debian's pymodbus imports its serial client on every import; only TCP is
# used here, so missing serial modules are stood in for.
for _name in ("serial_asyncio", "serial"):
    try:
        __import__(_name)
    except ImportError:
        _stub = types.ModuleType(_name)
        _stub.create_serial_connection = None
        _stub.Serial = object
        sys.modules[_name] = _stub

import grpc  # noqa: E402
from pymodbus.client import ModbusTcpClient  # noqa: E402

import tarvikapp_pb2 as pb  # noqa: E402
import tarvikapp_pb2_grpc as rpc  # noqa: E402

stop = threading.Event()
failures = []
lock = threading.Lock()
figures = {}


def fail(who, what):
    with lock:
        failures.append("%s: %s" % (who, what))
    print("FAILED %s: %s" % (who, what), flush=True)


def note(who, **counts):
    with lock:
        figures[who] = counts


class Ovix:
    """One Ovix connection: frames are "OVIXSTART <id> <text> OVIXEND"."""

    def __init__(self, port, name):
        self.name = name
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""
        self.frames = 0
        self.next_id = 0
        self.next_alive = 0.0
        self.last_cyclestat = ""
        self.closed = False
        # CYCLESTAT blocks whose longest interval passed the limit: (time, ms).
        self.late_limit = None
        self.late_blocks = []

    def send(self, body):
        self.next_id += 1
        self.sock.sendall(("OVIXSTART %d %s OVIXEND" % (self.next_id, body)).encode())
        return self.next_id

    def alive(self):
        if time.monotonic() >= self.next_alive:
            self.next_alive = time.monotonic() + 0.1
            self.send("ALIVEJOG 0 0 0 0 0 0 0 0 0")

    def read(self, timeout):
        """The frame texts that arrived within the timeout (keeps the connection alive)."""
        self.alive()
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return []
        if not chunk:
            self.closed = True
            raise ConnectionError("the server closed the connection")
        self.pending += chunk
        texts = []
        while True:
            end = self.pending.find(b" OVIXEND\n")
            if end < 0:
                break
            frame = self.pending[:end].decode(errors="replace")
            self.pending = self.pending[end + len(b" OVIXEND\n"):]
            parts = frame.split(" ", 2)
            text = parts[2] if len(parts) > 2 else ""
            if text.startswith("CYCLESTAT "):
                self.last_cyclestat = text
                longest = float(text.split()[1])
                if self.late_limit is not None and longest > self.late_limit:
                    self.late_blocks.append((time.monotonic(), longest))
            texts.append(text)
        self.frames += len(texts)
        return texts

    def await_text(self, match, limit=30.0):
        end = time.monotonic() + limit
        while time.monotonic() < end and not stop.is_set():
            for text in self.read(0.05):
                if match(text):
                    return text
        return None

    def command(self, body, limit=30.0):
        """The reply to a command: "CMDACK", "CMDERROR ..." or None."""
        sent = self.send(body)
        ack = "CMDACK %d" % sent
        error = "CMDERROR %d " % sent
        reply = self.await_text(lambda t: t == ack or t.startswith(error), limit)
        return None if reply is None else ("CMDACK" if reply == ack else reply)


def active_client(port):
    who = "ovix-active"
    runs = 0
    starts = []
    try:
        client = Ovix(port, who)
        # A block of 50 cycles with an interval 1 ms over the 4 ms cycle.
        client.late_limit = 5.0
        role = client.await_text(lambda t: t.startswith("CMD Active "))
        if role != "CMD Active true":
            fail(who, "not the active client (%s)" % role)
            return
        ready = False
        while not ready and not stop.is_set():
            if client.command("CMD Enable") != "CMDACK":
                fail(who, "enable refused")
                return
            ready = client.await_text(lambda t: t.startswith("STATUS ") and " NoError " in t, 5.0) is not None
        if client.command("CMD LoadProgram Demo.xml") != "CMDACK":
            fail(who, "the demo program did not load")
            return
        while not stop.is_set():
            starts.append(time.monotonic())
            if client.command("CMD StartProgram") != "CMDACK":
                fail(who, "the demo program did not start")
                return
            end = client.await_text(lambda t: t.startswith("EXECEND ") and "Demo.xml" in t, 120.0)
            if end is None:
                if not stop.is_set():
                    fail(who, "the demo program did not end")
                return
            runs += 1
        # A program stopped at the end of the run leaves the robot at rest.
        client.command("CMD StopProgram")
        client.sock.close()
    except Exception as error:  # noqa: BLE001 - every failure is reported
        if not stop.is_set():
            fail(who, repr(error))
    finally:
        late = []
        for at, longest in (client.late_blocks if "client" in locals() else []):
            since = [at - s for s in starts if s <= at]
            late.append((longest, "%.1fms@%.1fs-after-start" % (longest, min(since)) if since else "%.1fms" % longest))
        note(who, demo_runs=runs, frames=client.frames if "client" in locals() else 0,
             cyclestat=client.last_cyclestat if "client" in locals() else "",
             late_blocks=len(late), worst=",".join(text for _, text in sorted(late, reverse=True)[:8]))


def passive_client(port, number):
    who = "ovix-passive-%d" % number
    queries = 0
    try:
        client = Ovix(port, who)
        if client.await_text(lambda t: t.startswith("CMD Active ")) != "CMD Active false":
            fail(who, "not a passive client")
            return
        asks = [("CMD GetReferencingInfo", "INFO ReferencingInfo "), ("CMD GetProgramInfo", "INFO ProgramInfo "),
                ("VAR GetNrVariableList", "VARLIST NR"), ("CONFIG GetAxes", "CONFIG Axes")]
        while not stop.is_set():
            ask, prefix = asks[queries % len(asks)]
            client.send(ask)
            if client.await_text(lambda t: t.startswith(prefix), 10.0) is None and not stop.is_set():
                fail(who, "no reply to " + ask)
                return
            queries += 1
            client.await_text(lambda t: False, 0.2)
        client.sock.close()
    except Exception as error:  # noqa: BLE001
        if not stop.is_set():
            fail(who, repr(error))
    finally:
        note(who, queries=queries)


def modbus_poller(port):
    who = "modbus-100Hz"
    polls = 0
    late = 0
    try:
        plc = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
        if not plc.connect():
            fail(who, "connect failed")
            return
        period = 0.01
        due = time.monotonic()
        while not stop.is_set():
            reply = plc.read_input_registers(0, 20)
            if reply.isError():
                fail(who, "error reply %s" % reply)
                return
            polls += 1
            due += period
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            else:
                late += 1
                due = time.monotonic()
        plc.close()
    except Exception as error:  # noqa: BLE001
        if not stop.is_set():
            fail(who, repr(error))
    finally:
        note(who, polls=polls, late=late)


def state_stream(address):
    who = "app-state-stream"
    states = 0
    try:
        channel = grpc.insecure_channel(address)
        stub = rpc.TarvikAppStub(channel)
        # The sample app must be running before its name is accepted.
        while not stop.is_set():
            stream = stub.GetRobotStateStream(pb.RobotStateRequest(app_name="Demo"))
            try:
                for _ in stream:
                    states += 1
                    if stop.is_set():
                        stream.cancel()
                        break
            except grpc.RpcError as error:
                if stop.is_set() or error.code() == grpc.StatusCode.CANCELLED and states > 0:
                    break
                if states > 0:
                    fail(who, "stream ended: %s" % error.code().name)
                    return
                time.sleep(0.5)
        channel.close()
    except Exception as error:  # noqa: BLE001
        if not stop.is_set():
            fail(who, repr(error))
    finally:
        note(who, states=states)


def position_stream(port):
    who = "position-stream"
    messages = 0
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        pending = b""
        while not stop.is_set():
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                fail(who, "no position within 10 s")
                return
            if not chunk:
                fail(who, "the server closed the connection")
                return
            pending += chunk
            messages += pending.count(b" MSGEND")
            pending = pending[pending.rfind(b" MSGEND") + len(b" MSGEND"):] if b" MSGEND" in pending else pending
        sock.close()
    except Exception as error:  # noqa: BLE001
        if not stop.is_set():
            fail(who, repr(error))
    finally:
        note(who, messages=messages)


def main():
    ovix_port, modbus_port, app_address, position_port, seconds = (
        int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
    threads = [threading.Thread(target=active_client, args=(ovix_port,))]
    threads[0].start()
    # The active client connects first, so it takes the active role.
    time.sleep(1.0)
    threads += [threading.Thread(target=passive_client, args=(ovix_port, n)) for n in range(1, 5)]
    threads += [threading.Thread(target=modbus_poller, args=(modbus_port,)),
                threading.Thread(target=state_stream, args=(app_address,)),
                threading.Thread(target=position_stream, args=(position_port,))]
    for thread in threads[1:]:
        thread.start()
    end = time.monotonic() + seconds
    while time.monotonic() < end and not failures:
        time.sleep(0.5)
    stop.set()
    for thread in threads:
        thread.join(timeout=30)
    for who in sorted(figures):
        print("%s: %s" % (who, " ".join("%s=%s" % item for item in figures[who].items())), flush=True)
    if failures:
        print("%d client failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
