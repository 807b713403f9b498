#!/usr/bin/env python3
"""A Python app of the app interface, as the tests drive it.

    app_client.py ADDRESS CALLS_FILE

CALLS_FILE holds a JSON list of calls. Each call is a list: the method (of
the service TarvikApp), raw, limit, timeout and the requests. The requests
are serialised request messages, base64; a unary or server-streaming method
takes the first, a client-streaming or bidirectional one all of them in
order. With raw true the method's path is called with one empty message
whatever its kind. A limit above 0 cancels a server stream after that many
messages. The timeout (seconds) bounds each call.

The output is one JSON list with one list per call: the name of the gRPC
status code, its message and the list of the response messages received,
serialised, base64.
"""

import base64
import json
import sys

import grpc

import tarvikapp_pb2
import tarvikapp_pb2_grpc

SERVICE = tarvikapp_pb2.DESCRIPTOR.services_by_name["TarvikApp"]


def message_class(descriptor):
    return getattr(tarvikapp_pb2, descriptor.name)


def run(channel, entry):
    name, raw, limit, timeout, texts = entry
    call = {"method": name, "raw": raw, "limit": int(limit), "requests": texts}
    if call.get("raw"):
        path = "/tarvikapp.TarvikApp/" + call["method"]
        invoke = channel.unary_unary(path, request_serializer=None, response_deserializer=None)
        try:
            response = invoke(b"", timeout=timeout)
            return "OK", "", [response]
        except grpc.RpcError as error:
            return error.code().name, error.details() or "", []
    method = SERVICE.methods_by_name[call["method"]]
    request_type = message_class(method.input_type)
    requests = [request_type.FromString(base64.b64decode(text)) for text in call.get("requests", [])]
    if not requests:
        requests = [request_type()]
    stub = tarvikapp_pb2_grpc.TarvikAppStub(channel)
    invoke = getattr(stub, method.name)
    received = []
    try:
        if method.client_streaming:
            if method.server_streaming:
                for response in invoke(iter(requests), timeout=timeout):
                    received.append(response.SerializeToString())
            else:
                received.append(invoke(iter(requests), timeout=timeout).SerializeToString())
        elif method.server_streaming:
            limit = call.get("limit", 0)
            stream = invoke(requests[0], timeout=timeout)
            for response in stream:
                received.append(response.SerializeToString())
                if limit and len(received) >= limit:
                    stream.cancel()
                    break
        else:
            received.append(invoke(requests[0], timeout=timeout).SerializeToString())
    except grpc.RpcError as error:
        if error.code() != grpc.StatusCode.CANCELLED or not call.get("limit"):
            return error.code().name, error.details() or "", received
    return "OK", "", received


def main():
    address, calls_file = sys.argv[1], sys.argv[2]
    with open(calls_file) as handle:
        calls = json.load(handle)
    results = []
    with grpc.insecure_channel(address) as channel:
        for call in calls:
            code, details, received = run(channel, call)
            results.append([code, details, [base64.b64encode(r).decode("ascii") for r in received]])
    json.dump(results, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
