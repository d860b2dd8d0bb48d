"""The guest's agent: one JSON request a line from the host on a virtio-serial port, one
JSON answer a line back. It runs programs (at once, or in the background by a name of the
host's choosing) and reads what only the guest can see: /proc, device nodes, files."""

import glob
import json
import os
import signal
import subprocess
import sys
import time

PORT_NAME = "korvane.agent"


def find_port():
    for name_file in glob.glob("/sys/class/virtio-ports/*/name"):
        with open(name_file) as f:
            if f.read().strip() == PORT_NAME:
                return "/dev/" + os.path.basename(os.path.dirname(name_file))
    raise SystemExit(f"korvane-agent: no virtio port named {PORT_NAME}")


class Agent:
    def __init__(self):
        self.background = {}

    def env_for(self, request):
        env = dict(os.environ)
        env.update(request.get("env", {}))
        return env

    def op_run(self, request):
        """Runs a program to its end, or kills its whole process group at the timeout."""
        process = subprocess.Popen(request["argv"], env=self.env_for(request), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=request.get("timeout", 30))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            return {"timeout": True, "out": out.decode(errors="replace"), "err": err.decode(errors="replace")}
        return {"rc": process.returncode, "out": out.decode(errors="replace"), "err": err.decode(errors="replace")}

    def op_spawn(self, request):
        def sink(key):
            return open(request[key], "wb") if key in request else subprocess.DEVNULL
        process = subprocess.Popen(request["argv"], env=self.env_for(request), stdin=subprocess.DEVNULL,
                                   stdout=sink("stdout"), stderr=sink("stderr"), start_new_session=True)
        self.background[request["name"]] = process
        return {"pid": process.pid}

    def op_wait(self, request):
        process = self.background[request["name"]]
        try:
            rc = process.wait(timeout=request.get("timeout", 10))
        except subprocess.TimeoutExpired:
            return {"rc": None}
        return {"rc": rc}

    def op_kill(self, request):
        process = self.background.pop(request["name"], None)
        if process and process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        return {}

    def op_read(self, request):
        try:
            with open(request["path"], "rb") as f:
                return {"text": f.read().decode(errors="replace")}
        except OSError as e:
            return {"error": str(e)}

    def op_exists(self, request):
        return {"exists": os.path.exists(request["path"])}

    def op_realpath(self, request):
        return {"path": os.path.realpath(request["path"])}

    def op_fds(self, request):
        """Where each open descriptor of a process leads."""
        links = []
        base = f"/proc/{request['pid']}/fd"
        for fd in os.listdir(base):
            try:
                links.append(os.readlink(f"{base}/{fd}"))
            except OSError:
                pass
        return {"links": links}

    def op_cpu(self, request):
        """CPU time of a whole process so far, in ns, threads that have ended included: the
        kernel's clock for that process (what clock_getcpuclockid gives, made by hand)."""
        clock = ((~request["pid"]) << 3) | 2  # CPUCLOCK_SCHED of the process
        return {"ns": time.clock_gettime_ns(clock)}

    def op_ping(self, request):
        return {}

    def op_windows(self, request):
        os.environ.update(request.get("env", {}))
        import guest_window  # here only: its library needs the desktop's buses
        return {"windows": guest_window.windows(request["pid"])}

    def handle(self, request):
        try:
            return getattr(self, "op_" + request["op"])(request)
        except Exception as e:  # the host hears of every failure
            return {"error": f"{type(e).__name__}: {e}"}


def send(channel, data):
    # The port takes a long answer in pieces.
    view = memoryview(data)
    while view:
        view = view[channel.write(view):]


def main():
    port = find_port()
    channel = open(port, "r+b", buffering=0)
    agent = Agent()
    send(channel, b'{"ready": true}\n')
    buffered = b""
    while True:
        chunk = channel.read(65536)
        if not chunk:
            time.sleep(0.05)  # the host side is not connected yet
            continue
        buffered += chunk
        while b"\n" in buffered:
            line, buffered = buffered.split(b"\n", 1)
            request = json.loads(line)
            if request.get("op") == "quit":
                return
            answer = agent.handle(request)
            answer["id"] = request.get("id")
            send(channel, json.dumps(answer).encode() + b"\n")


if __name__ == "__main__":
    sys.exit(main())
