#!/usr/bin/python3
# A local web server for the downloader's tests: serves the files of a folder
# on 127.0.0.1 (a free port, printed as the first line), with "/slow/NAME"
# serving NAME a little at a time, so that a test can stop a download in the
# middle, "/range/NAME" serving NAME with byte ranges (each request's Range
# header is added to the file ranges.log of the folder) and "/fail/NAME"
# answering every request with an error 500 (counted in fail.log), and
# "/short/NAME" a server that lies: it announces 50 bytes more than the
# first 1000 bytes of NAME that it sends, and refuses every range (the
# back end then takes the 1000 bytes for the whole file). It ends by itself
# after its life time.
import http.server
import os
import sys
import threading
import time

root = sys.argv[1]
life = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)

    def log_message(self, *a):
        pass

    def note(self, log, text):
        with open(os.path.join(root, log), 'a') as f:
            f.write(text + '\n')

    def do_GET(self):
        if self.path.startswith('/fail/'):
            self.note('fail.log', self.path)
            self.send_error(500)
            return
        if self.path.startswith('/short/'):
            name = os.path.join(root, os.path.basename(self.path[7:]))
            with open(name, 'rb') as f:
                data = f.read(1000)
            wanted = self.headers.get('Range') or ''
            self.note('short.log', wanted or '-')
            if wanted:
                self.send_error(416)
                return
            self.send_response(200)
            self.send_header('Content-Type', 'video/mp4')
            self.send_header('Content-Length', str(len(data) + 50))
            self.end_headers()
            try:
                self.wfile.write(data)
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return
        if self.path.startswith('/range/'):
            name = os.path.join(root, os.path.basename(self.path[7:]))
            with open(name, 'rb') as f:
                data = f.read()
            wanted = self.headers.get('Range') or ''
            self.note('ranges.log', wanted or '-')
            first, last = 0, len(data) - 1
            if wanted.startswith('bytes='):
                a, _, b = wanted[6:].partition('-')
                first = int(a) if a else 0
                last = min(int(b), last) if b else last
            if first > last:
                self.send_error(416)
                return
            self.send_response(206 if wanted else 200)
            self.send_header('Content-Type', 'video/mp4')
            self.send_header('Accept-Ranges', 'bytes')
            if wanted:
                self.send_header('Content-Range', 'bytes %d-%d/%d' % (first, last, len(data)))
            self.send_header('Content-Length', str(last - first + 1))
            self.end_headers()
            try:
                self.wfile.write(data[first:last + 1])
            except OSError:
                pass
            return
        if self.path.startswith('/slow/'):
            name = os.path.join(root, os.path.basename(self.path[6:]))
            with open(name, 'rb') as f:
                data = f.read()
            self.send_response(200)
            self.send_header('Content-Type', 'video/mp4')
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            try:
                for i in range(0, len(data), 512):
                    self.wfile.write(data[i:i + 512])
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Timer(life, server.shutdown).start()
server.serve_forever()
