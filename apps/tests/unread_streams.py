"""A client that opens robot-state streams and never reads them.

    unread_streams.py ADDRESS STREAMS CHANNELS READ_ONCE READY_FILE

Opens STREAMS streams of the app "calc", spread over CHANNELS channels (each
with a connection of its own); with READ_ONCE 1 each stream's first message
is read (a refused stream is counted). Writes "<read> <refused>" to READY_FILE
and then waits until its standard input closes, without reading any stream.
"""

import os
import sys

import grpc

import tarvikapp_pb2
import tarvikapp_pb2_grpc


def main():
    address, streams, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    read_once, ready = sys.argv[4] == "1", sys.argv[5]
    options = [("grpc.use_local_subchannel_pool", 1)]
    stubs = [tarvikapp_pb2_grpc.TarvikAppStub(grpc.insecure_channel(address, options=options))
             for _ in range(channels)]
    request = tarvikapp_pb2.RobotStateRequest(app_name="calc")
    calls = [stubs[i % channels].GetRobotStateStream(request) for i in range(streams)]
    read = refused = 0
    if read_once:
        for call in calls:
            try:
                next(call)
                read += 1
            except grpc.RpcError:
                refused += 1
    with open(ready + ".part", "w") as handle:
        handle.write("%d %d\n" % (read, refused))
    os.rename(ready + ".part", ready)
    sys.stdin.read()
    for call in calls:
        call.cancel()


if __name__ == "__main__":
    main()
