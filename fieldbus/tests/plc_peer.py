"""A PLC on pymodbus for the Modbus server's tests.

    plc_peer.py PORT TASK

Connects to 127.0.0.1:PORT and runs TASK; prints one line per check and
exits with 0 when every check held, 1 otherwise.
"""

import sys
import types

# Debian's pymodbus imports its serial client on every import; this peer
# only speaks TCP, so missing serial modules are stood in for.
for _name in ("serial_asyncio", "serial"):
    try:
        __import__(_name)
    except ImportError:
        _stub = types.ModuleType(_name)
        _stub.create_serial_connection = None
        _stub.Serial = object
        sys.modules[_name] = _stub

from pymodbus.client import ModbusTcpClient  # noqa: E402

failures = 0


def check(what, got, expected):
    global failures
    if got == expected:
        print("ok", what)
    else:
        failures += 1
        print("FAILED", what, "got", got, "expected", expected)


def connect(port):
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=10)
    if not client.connect():
        print("FAILED connect")
        sys.exit(1)
    return client


def tables(port):
    plc = connect(port)
    check("identification", plc.read_input_registers(0, 4).registers, [655, 15, 1, 5])
    check("cycle time", plc.read_input_registers(13, 1).registers, [40])
    check("robot axes", plc.read_input_registers(20, 5).registers, [6, 0, 0, 0, 0])
    check("module states of the six axes", plc.read_input_registers(25, 19).registers, [0] * 19)
    check("module states, second copy", plc.read_holding_registers(2107, 21).registers, [0] * 21)
    check("map version", plc.read_input_registers(3, 1).registers, [5])
    check("speed preset", plc.read_holding_registers(180, 1).registers, [500])
    plc.write_registers(1000, [1234, 4321])
    check("holding registers", plc.read_holding_registers(1000, 2).registers, [1234, 4321])
    plc.write_coil(5, True)
    check("coil", plc.read_coils(5, 1).bits[0], True)
    coils = plc.read_coils(10, 64).bits
    inputs = plc.read_discrete_inputs(10, 64).bits
    check("coils and inputs agree", coils, inputs)
    check("robot axes bit", coils[0], True)
    check("motors enabled bit", coils[53 - 10], True)
    plc.close()


def limit(port):
    first = connect(port)
    second = connect(port)
    check("first", first.read_input_registers(0, 1).registers, [655])
    check("second", second.read_input_registers(0, 1).registers, [655])
    third = ModbusTcpClient("127.0.0.1", port=port, timeout=2, retries=0)
    answered = False
    if third.connect():
        try:
            answer = third.read_input_registers(0, 1)
            answered = hasattr(answer, "registers")
        except Exception:  # noqa: BLE001 - a closed connection raises
            answered = False
    check("third refused", answered, False)
    check("first still served", first.read_input_registers(1, 1).registers, [15])
    for client in (first, second, third):
        client.close()


def main():
    port = int(sys.argv[1])
    task = sys.argv[2]
    {"tables": tables, "limit": limit}[task](port)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
