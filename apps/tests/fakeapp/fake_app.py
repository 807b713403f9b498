#!/usr/bin/env python3
"""A fake app for the tests: it plays the scenario of scenario.json in its folder.

    fake_app.py ADDRESS

Keys of the scenario (all optional but "app"):
  app        the app's name
  version    [major, minor, patch] announced with SetCapabilities
  partial    print a line in two pieces first
  ignore_term  ignore SIGTERM
  streams    how many action streams to open (default 1)
  answer     how function calls are answered: "done", "failed", "never" or "crash"
  answering  the number of the only stream that answers calls (default: every stream)
  variable   a number variable written before a call is answered: the call's
             first number parameter times two (or 42)
  ui_changes [[element, text], ...] sent in the first action (text fields)
  request    element names whose state the first action asks for
  dialog     [type, title, message] asked for after connecting
  echo       answer every user-interface update with this text in element "echo"
Everything the app receives is printed, one line each, prefixed by the
stream's number, and appended to heard.txt.
"""

import json
import os
import queue
import signal
import sys
import threading
import time

import grpc

import tarvikapp_pb2 as pb
import tarvikapp_pb2_grpc as rpc


def say(*words):
    line = " ".join(str(w) for w in words)
    print(line, flush=True)
    # The same lines in heard.txt, for a test that must see every one.
    with open("heard.txt", "a") as file:
        file.write(line + "\n")


def ui_text(element):
    state = element.state
    kind = state.WhichOneof("state")
    if kind == "textfield_state":
        return state.textfield_state.current_text
    if kind == "numberfield_state":
        return str(state.numberfield_state.current_number)
    if kind == "checkbox_state":
        return str(state.checkbox_state.checkbox_state)
    if kind == "button_state":
        return str(state.button_state.button_state)
    return str(kind)


def text_change(name, text):
    element = pb.AppUIElement(element_name=name)
    element.state.textfield_state.current_text = text
    return element


def first_number(function):
    for parameter in function.parameters:
        kind = parameter.WhichOneof("value")
        if kind in ("double_value", "int64_value"):
            return getattr(parameter, kind)
    return None


def stream(stub, scenario, index):
    name = scenario["app"]
    outbox = queue.Queue()
    first = pb.AppAction(app_name=name)
    first.request_ui_state.extend(scenario.get("request", []))
    for element, text in scenario.get("ui_changes", []):
        first.ui_changes.append(text_change(element, text))
    outbox.put(first)

    def actions():
        while True:
            action = outbox.get()
            if action is None:
                return
            yield action

    answer = scenario.get("answer", "done")
    if scenario.get("answering", index) != index:
        answer = "silent"
    try:
        for event in stub.RecieveActions(actions()):
            if event.HasField("disconnect_request"):
                say(index, "disconnect", event.disconnect_request.reason)
                outbox.put(None)
                break
            if event.HasField("function"):
                function = event.function
                number = first_number(function)
                say(index, "call", function.name, function.call_id, number)
                if answer == "crash":
                    os._exit(3)
                reply = pb.AppAction(app_name=name)
                if "variable" in scenario:
                    variable = reply.set_variables.add()
                    variable.name = scenario["variable"]
                    variable.number = 42.0 if number is None else 2.0 * number
                if answer == "done":
                    reply.done_functions.append(function.call_id)
                elif answer == "failed":
                    reply.failed_functions.add(call_id=function.call_id, reason="it jammed")
                if answer != "silent" and (answer != "never" or "variable" in scenario):
                    outbox.put(reply)
            for element in event.ui_updates:
                say(index, "ui", element.element_name, ui_text(element))
                if "echo" in scenario and element.element_name != "echo":
                    outbox.put(pb.AppAction(app_name=name, ui_changes=[text_change("echo", scenario["echo"])]))
        say(index, "ended")
    except grpc.RpcError as error:
        say(index, "ended", error.code().name, error.details())


def main():
    address = sys.argv[1]
    with open("scenario.json") as file:
        scenario = json.load(file)
    if scenario.get("ignore_term"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if scenario.get("partial"):
        print("first ", end="", flush=True)
        time.sleep(0.2)
        print("half", flush=True)
    channel = grpc.insecure_channel(address)
    stub = rpc.TarvikAppStub(channel)
    if "version" in scenario:
        major, minor, patch = scenario["version"]
        stub.SetCapabilities(pb.CapabilitiesRequest(app_name=scenario["app"], api_version_major=major,
                                                    api_version_minor=minor, api_version_patch=patch))
        say("announced", major, minor, patch)
    threads = [threading.Thread(target=stream, args=(stub, scenario, i)) for i in range(scenario.get("streams", 1))]
    for thread in threads:
        thread.start()
    if "dialog" in scenario:
        kind, title, message = scenario["dialog"]
        request = pb.ShowDialogRequest(app_name=scenario["app"])
        request.message_dialog.type = kind
        request.message_dialog.title = title
        request.message_dialog.message = message
        stub.ShowDialog(request)
        say("dialog asked")
    for thread in threads:
        thread.join()
    # Stay until stopped, as an app does.
    while True:
        time.sleep(1)


if __name__ == "__main__":
    main()
