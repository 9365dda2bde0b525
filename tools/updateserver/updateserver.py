#!/usr/bin/env python3
"""Update test server: plays the application update server and the firmware server on
127.0.0.1 for the tests, from the files of one folder, with failures on command.

Routes (the query decides, the leading path is ignored for the two .php names):
  GET .../GetKorvan.php                    -> ROOT/version.txt
  GET .../GetKorvan.php?getfile=1          -> ROOT/installer
  GET .../GetKorvan.php?getsignature=1     -> ROOT/installer.sig
  GET .../tachofirmware.php?v=N            -> ROOT/firmware.txt
  GET /any/other/path                      -> ROOT/files/any/other/path
A missing file answers 404.

Prints "PORT <n>" once listening, then reads control commands on stdin, one a line, and
answers each with one line ("OK ..." or "ERR ..."). Failures of different kinds combine
(nosize with slow); of one kind the later command wins.
  fail TEXT refuse        requests whose target contains TEXT: the connection is closed
                          without an answer
  fail TEXT cut N         send the full Content-Length but close after N body bytes
  fail TEXT nosize        no Content-Length; the end of the body is the closed connection
  fail TEXT slow MS       the body in 64-byte pieces, MS milliseconds apart
  fail TEXT status CODE   answer with that HTTP status and no body
  clear                   forget every failure
  requests                "OK target target ..." of every request so far, in order
End of stdin stops the server.

Standard library only; written on its own, sharing nothing with the program under test.
"""

import argparse
import http.server
import os
import sys
import threading
import time
import urllib.parse

failures = []  # (text, mode, argument)
requests = []
lock = threading.Lock()


def failures_for(target):
    """The failures that apply to a request, mode -> argument; a later command wins."""
    modes = {}
    with lock:
        for text, mode, argument in failures:
            if text in target:
                modes[mode] = argument
    return modes


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):  # quiet: stdout carries the control answers
        pass

    def file_for(self):
        parsed = urllib.parse.urlsplit(self.path)
        name = parsed.path.rsplit("/", 1)[-1]
        query = urllib.parse.parse_qs(parsed.query)
        if name == "GetKorvan.php":
            if "getsignature" in query:
                return os.path.join(self.root, "installer.sig")
            if "getfile" in query:
                return os.path.join(self.root, "installer")
            return os.path.join(self.root, "version.txt")
        if name == "tachofirmware.php":
            return os.path.join(self.root, "firmware.txt")
        files = os.path.realpath(os.path.join(self.root, "files"))
        wanted = os.path.realpath(os.path.join(files, urllib.parse.unquote(parsed.path).lstrip("/")))
        if not wanted.startswith(files + os.sep):
            return None
        return wanted

    def do_GET(self):
        with lock:
            requests.append(self.path)
        modes = failures_for(self.path)
        if "refuse" in modes:
            self.close_connection = True
            self.connection.close()
            return
        if "status" in modes:
            self.send_response(int(modes["status"]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = self.file_for()
        if path is None or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "nosize" in modes:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if "cut" in modes:
                self.wfile.write(body[:int(modes["cut"])])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if "slow" in modes:
                for i in range(0, len(body), 64):
                    self.wfile.write(body[i:i + 64])
                    self.wfile.flush()
                    time.sleep(int(modes["slow"]) / 1000.0)
                return
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


def control(server):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "fail" and len(words) >= 3:
            argument = words[3] if len(words) > 3 else None
            if words[2] in ("cut", "slow", "status") and (argument is None or not argument.isdigit()):
                answer = "ERR number expected"
            elif words[2] not in ("refuse", "cut", "nosize", "slow", "status"):
                answer = "ERR unknown failure"
            else:
                with lock:
                    failures.append((words[1], words[2], argument))
                answer = "OK"
        elif words[0] == "clear":
            with lock:
                failures.clear()
            answer = "OK"
        elif words[0] == "requests":
            with lock:
                answer = " ".join(["OK"] + requests)
        else:
            answer = "ERR unknown command"
        print(answer, flush=True)
    server.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder with version.txt, installer, firmware.txt, files/")
    parser.add_argument("--port", type=int, default=0, help="0: a free port")
    args = parser.parse_args()
    Handler.root = args.root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=control, args=(server,), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
