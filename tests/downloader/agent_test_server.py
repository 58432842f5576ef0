#!/usr/bin/python3
# A local web server for the downloader's tests: serves the files of a folder
# on 127.0.0.1 (a free port, printed as the first line), with "/slow/NAME"
# serving NAME a little at a time, so that a test can stop a download in the
# middle. It ends by itself after its life time.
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

    def do_GET(self):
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
