#!/usr/bin/env python3
"""A stand-in for the workshop synchronisation web service, for tests and benchmarks.

Written from the wire layout alone; it shares no code with the program.

    syncserver.py --state DIR [--user NAME:PASSWORD ...] [--port N]

Binds 127.0.0.1 (a free port unless --port is given), prints "PORT n" on its first line of
standard output and keeps its state (the stored files and their list) in DIR.

Service endpoints, as the client uses them:
  POST /apiservice/token                 form "grant_type=password&username=U&password=MD5HEX";
                                         answers {"access_token":..,"token_type":"bearer",..}
                                         or 400 {"error":"invalid_grant",..} for a wrong user name
                                         or password
  GET  /apiservice/CalibrationFile       the list (JSON array), Authorization "bearer TOKEN"
  GET  /apiservice/CalibrationFile/ID    the stored bytes of one file
  POST /apiservice/CalibrationFileUpload multipart/form-data: an upload (a file part "0") or a
                                         deletion ("id" and "deleted" only)
A request without a valid token gets 401.

Test controls (never part of the service):
  POST /_control?fault=F&on=KIND&count=N&skip=M&delay=S   with a body for fault=body
        F: refuse (401), fail (500), hangup (close without answering), slow (answer after S
        seconds), body (answer 200 with the request body of this control call as it stands),
        cut (the real answer's first `bytes` bytes, default half, sent without a
        Content-Length and the connection closed: the client sees a short body end normally),
        redirect (answer `status`, default 302, with Location `location` followed by the
        request's path and query), big (answer 200 with `size` bytes, default 400 MiB, of
        filler, streamed; with a Content-Length when `length=1`, else ended by closing);
        KIND: token, list, download, upload, delete or any; the fault hits the N requests of
        that kind that follow the first M (count 0: all of them).
  POST /_control?clear=1                  drops every fault
  POST /_control?escape=1                 lists are written with \\uXXXX escapes for non-ASCII
  POST /_put?filename=..&modified=..&deleted=..[&id=N]   stores an entry as another
                                         workstation would (the body is the file), as a new
                                         entry or over entry N; answers {"id":N}
  GET  /_state                           every entry, with the stored bytes in Base64
  GET  /_stats                           {"busy": seconds spent answering (serve() alone),
                                          "handled": seconds from each service request's line
                                          read to its answer written (header parsing and the
                                          request body's reading included), "requests": count}
  GET  /_requests                        every service request seen so far (method, path,
                                         headers, body in Base64), oldest first
  POST /_requests?clear=1                forgets them
"""

import argparse
import base64
import hashlib
import json
import os
import secrets
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, folder, users):
        self.folder = folder
        self.users = users  # name -> password
        self.lock = threading.Lock()
        self.tokens = set()
        self.faults = []
        self.escape = False
        self.requests = []
        self.busy = 0.0  # seconds spent answering service requests
        self.handled = 0.0  # the same from the request line read on
        self.files_dir = os.path.join(folder, "files")
        os.makedirs(self.files_dir, exist_ok=True)
        # The entries as a log of their successive states, one JSON line each: appending costs
        # the same for the thousandth file as for the first.
        self.index_path = os.path.join(folder, "entries.jsonl")
        self.entries = {}
        self.next_id = 1
        if os.path.exists(self.index_path):
            with open(self.index_path, encoding="utf-8") as f:
                for line in f:
                    entry = json.loads(line)
                    self.entries[entry["id"]] = entry
                    self.next_id = max(self.next_id, entry["id"] + 1)

    def save(self, entry_id):
        with open(self.index_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(self.entries[entry_id]) + "\n")

    def store(self, entry_id, fields, data):
        if entry_id is None:
            entry_id = self.next_id
            self.next_id += 1
        entry = self.entries.get(entry_id, {"id": entry_id, "deletedInt": 0})
        entry.update(fields)
        self.entries[entry_id] = entry
        with open(os.path.join(self.files_dir, str(entry_id)), "wb") as f:
            f.write(data)
        self.save(entry_id)
        return entry_id

    def data(self, entry_id):
        try:
            with open(os.path.join(self.files_dir, str(entry_id)), "rb") as f:
                return f.read()
        except OSError:
            return None

    def take_fault(self, kind):
        """The fault that hits this request, if any."""
        for fault in self.faults:
            if fault["on"] not in (kind, "any"):
                continue
            if fault["skip"] > 0:
                fault["skip"] -= 1
                continue
            if fault["count"] == 0:
                return fault
            if fault["left"] > 0:
                fault["left"] -= 1
                return fault
        return None


def to_int(text, default=0):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def parse_multipart(content_type, body):
    """Returns a list of (name, headers, value bytes) in the order sent."""
    params = {}
    for item in content_type.split(";")[1:]:
        key, _, value = item.strip().partition("=")
        params[key.lower()] = value.strip('"')
    boundary = params.get("boundary")
    if not boundary:
        return None
    delimiter = b"--" + boundary.encode()
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        if chunk.endswith(b"\r\n"):
            chunk = chunk[:-2]
        head, sep, value = chunk.partition(b"\r\n\r\n")
        if not sep:
            return None
        headers = {}
        for line in head.split(b"\r\n"):
            key, _, val = line.decode("utf-8", "replace").partition(":")
            headers[key.strip().lower()] = val.strip()
        name = None
        for item in headers.get("content-disposition", "").split(";")[1:]:
            key, _, val = item.strip().partition("=")
            if key == "name":
                name = val.strip('"')
        parts.append((name, headers, value))
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SyncTestServer/1"

    def log_message(self, fmt, *args):  # quiet: tests read stderr only on failure
        if os.environ.get("SYNCSERVER_VERBOSE"):
            sys.stderr.write("syncserver: " + (fmt % args) + "\n")

    def parse_request(self):
        # Called as soon as the request line has been read.
        self.request_started = time.perf_counter()
        return super().parse_request()

    def setup(self):
        super().setup()
        # Headers and body leave in separate writes: without this, Nagle's algorithm holds the
        # body back until the client's delayed acknowledgement of the headers (40 ms a request).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    @property
    def state(self):
        return self.server.state

    def body(self):
        length = to_int(self.headers.get("Content-Length"), 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, status, body=b"", content_type="application/json; charset=utf-8"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        cut = getattr(self, "cut_at", None)
        if cut is not None:
            # A body cut in transit: no length to tell the client it is short.
            self.cut_at = None
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[:cut if cut >= 0 else len(body) // 2])
            self.close_connection = True
            return
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if status == 401:
            self.send_header("WWW-Authenticate", 'Bearer realm="apiservice"')
        self.end_headers()
        self.wfile.write(body)

    def json_text(self, value):
        return json.dumps(value, separators=(",", ":"), ensure_ascii=self.state.escape)

    # ---- dispatch ----

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def handle_request(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        body = self.body() if method == "POST" else b""
        if url.path.startswith("/_"):
            return self.control(method, url.path, query, body)

        started = time.perf_counter()
        try:
            self.serve(method, url, body)
        finally:
            ended = time.perf_counter()
            with self.state.lock:
                self.state.busy += ended - started
                self.state.handled += ended - self.request_started

    def serve(self, method, url, body):
        kind, entry_id = self.classify(method, url.path, body)
        with self.state.lock:
            self.state.requests.append({
                "method": method,
                "path": url.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": base64.b64encode(body).decode(),
            })
            fault = self.state.take_fault(kind) if kind else None
        if fault:
            name = fault["fault"]
            if name == "refuse":
                return self.answer(401, '{"message":"Authorization has been denied for this request."}')
            if name == "fail":
                return self.answer(500, '{"message":"An error has occurred."}')
            if name == "hangup":
                self.close_connection = True
                return
            if name == "body":
                return self.answer(200, fault["body"])
            if name == "cut":
                self.cut_at = fault["bytes"]
            if name == "redirect":
                self.send_response(fault["status"])
                self.send_header("Location", fault["location"] + self.path)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if name == "big":
                return self.big(fault["size"], fault["length"])
            if name == "slow":
                time.sleep(fault["delay"])
        if kind == "token":
            return self.token(body)
        if kind is None:
            return self.answer(404, '{"message":"No such resource."}')
        if not self.authorised():
            return self.answer(401, '{"message":"Authorization has been denied for this request."}')
        if kind == "list":
            return self.listing()
        if kind == "download":
            return self.download(entry_id)
        return self.upload(body)

    def classify(self, method, path, body):
        if method == "POST" and path == "/apiservice/token":
            return "token", None
        if method == "GET" and path == "/apiservice/CalibrationFile":
            return "list", None
        prefix = "/apiservice/CalibrationFile/"
        if method == "GET" and path.startswith(prefix):
            return "download", path[len(prefix):]
        if method == "POST" and path == "/apiservice/CalibrationFileUpload":
            parts = parse_multipart(self.headers.get("Content-Type", ""), body) or []
            names = [p[0] for p in parts]
            return ("upload" if "0" in names else "delete"), None
        return None, None

    def authorised(self):
        header = self.headers.get("Authorization", "")
        kind, _, token = header.partition(" ")
        with self.state.lock:
            return kind == "bearer" and token in self.state.tokens

    # ---- service ----

    def token(self, body):
        form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
        user = form.get("username", "")
        password = self.state.users.get(user)
        digest_ok = password is not None and \
            hashlib.md5(password.encode("utf-8")).hexdigest() == form.get("password")
        if form.get("grant_type") != "password" or not digest_ok:
            return self.answer(400, '{"error":"invalid_grant","error_description":"The user name or password is incorrect."}')
        token = secrets.token_hex(16)
        with self.state.lock:
            self.state.tokens.add(token)
        return self.answer(200, self.json_text({
            "access_token": token, "token_type": "bearer", "expires_in": 1209599, "userName": user}))

    def listing(self):
        with self.state.lock:
            rows = [self.state.entries[k] for k in sorted(self.state.entries)]
            text = self.json_text([{
                "id": e["id"],
                "filename": e.get("filename", ""),
                "modifiedInt": e.get("modifiedInt", 0),
                "deletedInt": e.get("deletedInt", 0),
                "calibrationDateInt": e.get("calibrationDateInt", 0),
                "nextCalibrationDateInt": e.get("nextCalibrationDateInt", 0),
                "vrn": e.get("vrn", ""),
                "vin": e.get("vin", ""),
                "companyName": e.get("companyName", ""),
            } for e in rows])
        return self.answer(200, text)

    def download(self, entry_id):
        with self.state.lock:
            data = self.state.data(to_int(entry_id, -1)) if to_int(entry_id, -1) in self.state.entries else None
        if data is None:
            return self.answer(404, '{"message":"No such file."}')
        return self.answer(200, data, "application/octet-stream")

    def upload(self, body):
        parts = parse_multipart(self.headers.get("Content-Type", ""), body)
        if parts is None:
            return self.answer(400, '{"message":"Not a form."}')
        fields = {}
        data = None
        for name, headers, value in parts:
            if name == "0":
                data = value
            elif name is not None:
                fields[name] = value.decode("utf-8", "replace")
        with self.state.lock:
            entry_id = to_int(fields.get("id"), None) if "id" in fields else None
            if data is None:  # a deletion
                if entry_id not in self.state.entries:
                    return self.answer(404, '{"message":"No such file."}')
                self.state.entries[entry_id]["deletedInt"] = to_int(fields.get("deleted"))
                self.state.save(entry_id)
                return self.answer(200, self.json_text({"id": entry_id}))
            if entry_id is not None and entry_id not in self.state.entries:
                return self.answer(404, '{"message":"No such file."}')
            if entry_id is None:  # a workstation that has no id yet: one entry per live name
                for e in self.state.entries.values():
                    if e.get("filename") == fields.get("logFilename") and e.get("deletedInt", 0) == 0:
                        entry_id = e["id"]
            entry_id = self.state.store(entry_id, {
                "filename": fields.get("logFilename", ""),
                "modifiedInt": to_int(fields.get("modified")),
                "deletedInt": to_int(fields.get("deleted")),
                "calibrationDateInt": to_int(fields.get("calibrationDate")),
                "nextCalibrationDateInt": to_int(fields.get("nextCalibrationDate")),
                "vrn": fields.get("vrn", ""),
                "vin": fields.get("vin", ""),
                "companyName": fields.get("CompanyName", ""),
            }, data)
        return self.answer(200, self.json_text({"id": entry_id}))

    def big(self, size, with_length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if with_length:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        chunk = b"<html>" + b"x" * (65536 - 6)
        sent = 0
        try:
            while sent < size:
                piece = chunk[:min(len(chunk), size - sent)]
                self.wfile.write(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client stopped reading: as it should

    # ---- test controls ----

    def control(self, method, path, query, body):
        state = self.state
        if path == "/_control" and method == "POST":
            with state.lock:
                if query.get("clear"):
                    state.faults.clear()
                if "escape" in query:
                    state.escape = query["escape"] == "1"
                if "fault" in query:
                    state.faults.append({
                        "fault": query["fault"],
                        "on": query.get("on", "any"),
                        "count": to_int(query.get("count"), 1),
                        "left": to_int(query.get("count"), 1),
                        "skip": to_int(query.get("skip"), 0),
                        "delay": float(query.get("delay", "1")),
                        "body": body,
                        "bytes": to_int(query.get("bytes"), -1),
                        "location": query.get("location", ""),
                        "status": to_int(query.get("status"), 302),
                        "size": to_int(query.get("size"), 400 * 1024 * 1024),
                        "length": query.get("length") == "1",
                    })
            return self.answer(200, "{}")
        if path == "/_put" and method == "POST":
            with state.lock:
                entry_id = state.store(to_int(query.get("id"), None), {
                    "filename": query.get("filename", ""),
                    "modifiedInt": to_int(query.get("modified")),
                    "deletedInt": to_int(query.get("deleted")),
                }, body)
            return self.answer(200, self.json_text({"id": entry_id}))
        if path == "/_state" and method == "GET":
            with state.lock:
                rows = []
                for k in sorted(state.entries):
                    row = dict(state.entries[k])
                    row["data"] = base64.b64encode(state.data(k) or b"").decode()
                    rows.append(row)
            return self.answer(200, json.dumps(rows))
        if path == "/_stats" and method == "GET":
            with state.lock:
                text = json.dumps({"busy": state.busy, "handled": state.handled,
                                   "requests": len(state.requests)})
            return self.answer(200, text)
        if path == "/_requests":
            with state.lock:
                if method == "POST" and query.get("clear"):
                    state.requests.clear()
                text = json.dumps(state.requests)
            return self.answer(200, text)
        return self.answer(404, "{}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True, help="folder for the stored files")
    parser.add_argument("--user", action="append", default=[], help="NAME:PASSWORD")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    users = {}
    for item in args.user:
        name, _, password = item.partition(":")
        users[name] = password
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.state = State(args.state, users)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
