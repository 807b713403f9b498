#!/usr/bin/env python3
"""The sample app: the programs' function "double" writes 2 x value (times the
factor field when one was set) into the number variable "demo_result"; a
click on "ping" or a new note is answered in the title text."""

import queue
import sys

import grpc

import tarvikapp_pb2 as pb
import tarvikapp_pb2_grpc as rpc

NAME = "Demo"


def text(name, value):
    element = pb.AppUIElement(element_name=name)
    element.state.textfield_state.current_text = value
    return element


def main():
    stub = rpc.TarvikAppStub(grpc.insecure_channel(sys.argv[1]))
    stub.SetCapabilities(pb.CapabilitiesRequest(app_name=NAME, api_version_major=15, api_version_minor=1,
                                                api_version_patch=1))
    outbox = queue.Queue()
    outbox.put(pb.AppAction(app_name=NAME, request_ui_state=["factor", "note"]))
    factor = 2.0

    def actions():
        while True:
            action = outbox.get()
            if action is None:
                return
            yield action

    print("Demo app connecting to", sys.argv[1])
    for event in stub.RecieveActions(actions()):
        if event.HasField("disconnect_request"):
            print("Demo app asked to disconnect:", event.disconnect_request.reason)
            outbox.put(None)
            break
        if event.HasField("function"):
            call = event.function
            value = next((p.double_value for p in call.parameters if p.name == "value"), 0.0)
            reply = pb.AppAction(app_name=NAME)
            reply.set_variables.add(name="demo_result", number=factor * value)
            reply.done_functions.append(call.call_id)
            print("double(%g) = %g" % (value, factor * value))
            outbox.put(reply)
        for element in event.ui_updates:
            kind = element.state.WhichOneof("state")
            if element.element_name == "factor" and kind == "numberfield_state":
                factor = element.state.numberfield_state.current_number
            elif element.element_name == "note" and kind == "textfield_state":
                outbox.put(pb.AppAction(app_name=NAME,
                                        ui_changes=[text("title", "Note: " + element.state.textfield_state.current_text)]))
            elif element.element_name == "ping":
                outbox.put(pb.AppAction(app_name=NAME, ui_changes=[text("title", "Pong")]))


if __name__ == "__main__":
    main()
