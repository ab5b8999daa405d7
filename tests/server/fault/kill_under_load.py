#!/usr/bin/env python3
"""Kills tolvan-server with SIGKILL while 200 clients send messages, starts it again on the same
data directory and checks that every message the service acknowledged is stored exactly once
(and that nothing is stored twice).

Usage: kill_under_load.py PATH-TO-TOLVAN-SERVER [--clients N] [--seconds S]
"""
import argparse
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    def __init__(self, binary, data_dir, port):
        self.binary, self.data_dir, self.port = binary, data_dir, port
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            [self.binary, "--listen", f"127.0.0.1:{self.port}", "--data-dir", self.data_dir],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, QT_LOGGING_RULES="tolvan.http.info=false"))
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.process.poll() is not None:
                sys.exit(f"tolvan-server exited at start with {self.process.returncode}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        sys.exit("tolvan-server did not start listening")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)


def call(port, method, path, body=None, token=None, conn=None):
    own = conn is None
    conn = conn or http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    conn.request(method, path, body=json.dumps(body) if body is not None else None,
                 headers=headers)
    response = conn.getresponse()
    data = response.read()
    if own:
        conn.close()
    payload = json.loads(data) if data else {}
    return response.status, payload.get("data", payload)


def expect(status, data, what):
    if status >= 300:
        sys.exit(f"{what} failed: {status} {data}")
    return data


def make_pairs(port, count):
    pairs = []
    for i in range(count):
        users = []
        for side in "ab":
            name = f"k{i}{side}"
            data = expect(*call(port, "POST", "/api/auth/register",
                                {"username": name, "email": f"{name}@fault.test",
                                 "password": "fault-pass"}), "sign-up")
            users.append({"token": data["token"], "id": data["user"]["id"],
                          "email": f"{name}@fault.test"})
        a, b = users
        expect(*call(port, "POST", "/api/contacts/request", {"contactEmail": b["email"]},
                     a["token"]), "contact request")
        requests = expect(*call(port, "GET", "/api/contacts/pending", None, b["token"]),
                          "pending")["requests"]
        expect(*call(port, "POST", "/api/contacts/accept", {"requestId": requests[0]["id"]},
                     b["token"]), "accept")
        conversation = expect(*call(port, "POST", "/api/conversations",
                                    {"type": "one_on_one", "participantIds": [b["id"]]},
                                    a["token"]), "conversation")["conversation"]["id"]
        pairs.append((a, b, conversation))
    return pairs


def stored_contents(port, pair):
    a, _, conversation = pair
    contents, before = [], None
    while True:
        path = f"/api/conversations/{conversation}/messages?limit=100"
        if before:
            path += f"&beforeMessageId={before}"
        page = expect(*call(port, "GET", path, None, a["token"]), "messages page")["messages"]
        if not page:
            return contents
        contents.extend(m["content"] for m in page)
        before = page[-1]["id"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as data_dir:
        service = Service(args.server, data_dir, free_port())
        service.start()
        try:
            pairs = make_pairs(service.port, 20)
            acknowledged = [[] for _ in range(args.clients)]
            stop = threading.Event()
            started = threading.Barrier(args.clients + 1)

            def client(n):
                pair = pairs[n % len(pairs)]
                sender = pair[n % 2]
                conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
                started.wait()
                sent = 0
                while not stop.is_set():
                    content = f"c{n}-{sent}"
                    sent += 1
                    try:
                        status, data = call(service.port, "POST", "/api/messages",
                                            {"conversationId": pair[2], "content": content},
                                            sender["token"], conn)
                    except (OSError, http.client.HTTPException, ValueError):
                        return  # the service is gone: what was not answered was not promised
                    if status in (200, 201):
                        acknowledged[n].append(content)
                    elif status != 429:
                        print(f"client {n}: unexpected {status} {data}", file=sys.stderr)
                        return

            threads = [threading.Thread(target=client, args=(n,)) for n in range(args.clients)]
            for t in threads:
                t.start()
            started.wait()
            time.sleep(args.seconds)
            service.kill()
            stop.set()
            for t in threads:
                t.join()
            promised = [c for per_client in acknowledged for c in per_client]
            if len(promised) < args.clients:
                sys.exit(f"only {len(promised)} messages were acknowledged before the kill")

            service.start()
            stored = []
            for pair in pairs:
                stored.extend(stored_contents(service.port, pair))
        finally:
            service.stop()

    counts = {}
    for content in stored:
        counts[content] = counts.get(content, 0) + 1
    missing = [c for c in promised if c not in counts]
    doubled = [c for c, k in counts.items() if k > 1]
    print(f"{args.clients} clients: {len(promised)} acknowledged, {len(stored)} stored, "
          f"{len(missing)} acknowledged but missing, {len(doubled)} stored twice")
    if missing or doubled:
        sys.exit(f"lost: {missing[:5]} doubled: {doubled[:5]}")


if __name__ == "__main__":
    main()
