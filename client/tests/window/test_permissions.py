"""The real client under Xvfb: the guard in front of the bridge admits or
refuses the page's calls of built-in operations by the permission table."""

import json
import os
import unittest

from harness import CLIENT_VERSION, DrivenClientTest, wait_for

NOT_ALLOWED_FOR_THIS_PAGE = "Operation window:title is not allowed for this page"


class GuardedOperations(DrivenClientTest):
    def operation(self, family, command, args=None):
        """Calls a built-in operation from the page's top frame through the
        injected script; returns ("ok", value) or ("err", message)."""
        source = ("const done = arguments[arguments.length - 1];"
                  "window.__DPZ_SHELL__.operation(arguments[0], arguments[1], arguments[2] || undefined)"
                  ".then(v => done(JSON.stringify(['ok', v === undefined ? null : v])),"
                  " e => done(JSON.stringify(['err', e])));")
        answer = self.client._request("POST", f"/session/{self.client.session}/execute/async",
                                      {"script": source, "args": [family, command, args]})
        value = answer.get("value")
        return tuple(json.loads(value)) if isinstance(value, str) else ("gone", value)

    def test_the_table_decides_what_the_page_may_call(self):
        not_offered = lambda key: ("err", f"Operation {key} is not offered by this client")
        engine = {"program": "attendance-engine", "sidecar": True}
        cases = [
            # Admitted, but this client offers no such operation.
            ("window", "title", None, not_offered("window:title")),
            ("updater", "check", None, not_offered("updater:check")),
            ("shell", "execute", engine, not_offered("shell:execute")),
            ("shell", "spawn", engine, not_offered("shell:spawn")),
            # Outside the table.
            ("window", "set_title", {"title": "Elsewhere"}, ("err", "Operation window:set_title is not allowed")),
            ("shell", "kill", {"pid": 1}, ("err", "Operation shell:kill is not allowed")),
            ("shell", "write_stdin", {"pid": 1, "data": "x"}, ("err", "Operation shell:write_stdin is not allowed")),
            ("shell", "open", {"path": "/"}, ("err", "Operation shell:open is not allowed")),
            # Child processes: the engine beside the client, nothing else.
            ("shell", "execute", {"program": "sh", "args": ["-c", "true"]}, ("err", "Program sh is not allowed")),
            ("shell", "spawn", {"program": "/bin/sh", "sidecar": True}, ("err", "Program /bin/sh is not allowed")),
            ("shell", "spawn", {"program": "attendance-engine"}, ("err", "Program attendance-engine is not allowed")),
            ("shell", "execute", None, ("err", "Operation shell:execute names no program")),
        ]
        for family, command, args, expected in cases:
            with self.subTest(operation=f"{family}:{command}", args=args):
                self.assertEqual(self.operation(family, command, args), expected)
        # The refused title change left the window as it was.
        self.assertEqual(self.client.script("return document.title"),
                         "Dunoth Pravik Zorvat \u00b7 Attendance Client")
        self.assertEqual(self.client.call("app_version"), ("ok", CLIENT_VERSION))

    def test_a_frame_of_another_origin_posting_to_the_channel_is_refused(self):
        c = self.client
        # A sandboxed frame has an origin of its own, although it shows a page
        # of the client's scheme (so the navigation policy lets it load). It
        # finds the message channel, but not the top frame's script.
        c.script("const frame = document.createElement('iframe');"
                 "frame.sandbox = 'allow-scripts';"
                 "frame.src = 'app://main/elsewhere.html';"
                 "document.body.appendChild(frame);")
        wait_for(lambda: c._request("POST", f"/session/{c.session}/frame", {"id": 0}).get("value", 1) is None
                 and c.script("return document.readyState") == "complete", what="the frame")
        self.assertEqual(c.script("return [String(window.origin), window === window.top,"
                                  " typeof window.__DPZ_SHELL__, typeof window.webkit.messageHandlers.dpzShell]"),
                         ["null", False, "undefined", "object"])
        post = ("const done = arguments[arguments.length - 1];"
                "window.webkit.messageHandlers.dpzShell.postMessage(arguments[0])"
                ".then(t => done(JSON.parse(t)), e => done({ thrown: String(e) }));")
        refusal = lambda text: {"ok": False, "error": text}
        cases = [
            ({"kind": "operation", "family": "window", "command": "title", "args": {}},
             refusal(NOT_ALLOWED_FOR_THIS_PAGE)),
            ({"kind": "operation", "family": "window", "command": "title", "args": {}, "token": "guessed"},
             refusal(NOT_ALLOWED_FOR_THIS_PAGE)),
            ({"kind": "invoke", "name": "app_version", "args": {}},
             refusal("Calls are accepted only from the client's own page")),
            ({"kind": "operation", "family": "dialog", "command": "message", "args": {"message": "x"}},
             refusal("Operation dialog:message is not allowed for this page")),
            ({"kind": "operation", "family": "shell", "command": "spawn",
              "args": {"program": "attendance-engine", "sidecar": True}},
             refusal("Operation shell:spawn is not allowed for this page")),
        ]
        for message, expected in cases:
            with self.subTest(message=message):
                answer = c._request("POST", f"/session/{c.session}/execute/async", {"script": post, "args": [message]})
                self.assertEqual(answer.get("value"), expected)
        # The same query from the top frame is admitted.
        c._request("POST", f"/session/{c.session}/frame/parent", {})
        self.assertEqual(self.operation("window", "title"),
                         ("err", "Operation window:title is not offered by this client"))

    def test_a_call_whose_arguments_cannot_be_passed_is_rejected_at_once(self):
        c = self.client
        target = os.path.join(self.desktop.root, "elsewhere")
        # Each case calls a command and an operation with the same arguments
        # and reports how both ended; a call left pending would time the
        # script out instead.
        source = ("const [target, done] = [arguments[0], arguments[arguments.length - 1]];"
                  "const nested = (levels) => { let v = {}; for (let i = 0; i < levels; i += 1) v = {v}; return v; };"
                  "const cycle = {path: target}; cycle.self = cycle;"
                  "const throwing = Object.defineProperty({}, 'path', {enumerable: true, get() { throw new Error('no'); }});"
                  "const cases = {"
                  "  'a function': {path: target, copyExisting: false, then: () => 1},"
                  "  'a Symbol': {path: Symbol('x'), copyExisting: false},"
                  "  'a Symbol in a list': {path: target, copyExisting: false, more: [1, Symbol.iterator]},"
                  "  'a BigInt': {path: target, copyExisting: 1n},"
                  "  'a cycle': cycle,"
                  "  'very deep nesting': {path: target, copyExisting: false, deep: nested(100000)},"
                  "  'a getter that throws': throwing,"
                  "};"
                  "const outcome = (call) => call.then((v) => ['ok', v === undefined ? null : v], (e) => ['err', e]);"
                  "const shell = window.__DPZ_SHELL__;"
                  "const names = Object.keys(cases);"
                  "Promise.all(names.flatMap((name) => ["
                  "  outcome(shell.invoke('set_data_dir', cases[name])),"
                  "  outcome(shell.operation('dialog', 'message', cases[name])),"
                  "])).then((all) => done(JSON.stringify(names.map((name, i) => [name, all[2 * i], all[2 * i + 1]]))));")
        answer = c._request("POST", f"/session/{c.session}/execute/async", {"script": source, "args": [target]})
        value = answer.get("value")
        self.assertIsInstance(value, str, answer)
        for name, command, operation in json.loads(value):
            with self.subTest(arguments=name):
                self.assertEqual(command, ["err", "Malformed call"])
                self.assertEqual(operation, ["err", "Malformed call"])
        # A name that cannot become text is refused the same way.
        self.assertEqual(c.script("return window.__DPZ_SHELL__.invoke({toString() { throw 1; }})"
                                  ".then(() => 'ok', (e) => e)"), "Malformed call")
        # None of them reached the client: no folder was chosen or created.
        self.assertEqual(c.call("data_dir_info")[1]["configured"], False)
        self.assertFalse(os.path.exists(target))
        # Plain data, nested as deep as data goes, still passes.
        self.assertEqual(c.script("const deep = {}; let v = deep; for (let i = 0; i < 40; i += 1) v = v.v = {};"
                                  "return window.__DPZ_SHELL__.invoke('app_version', {deep, list: [null, 1.5, 'x', true]})"),
                         CLIENT_VERSION)

    def test_the_commands_keep_working_after_the_page_reloads(self):
        c = self.client
        c.script("window.beforeReload = true; location.reload()")
        wait_for(lambda: c.script("return document.readyState === 'complete' && !window.beforeReload"),
                 what="the reloaded page")
        self.assertEqual(c.call("app_version"), ("ok", CLIENT_VERSION))
        self.assertEqual(c.call("engine_port"), ("ok", 0))
        self.assertEqual(self.operation("window", "title"),
                         ("err", "Operation window:title is not offered by this client"))


if __name__ == "__main__":
    unittest.main()
