#!/usr/bin/env python3
"""Looks for the wallet's secrets in a core dump of the running driver.

The driver makes a wallet from a fresh phrase, answers an unlock with a
wrong password, and later an unlock with the right one, a lock and a status
request; between the unlock and the lock it prepares and confirms a send
to a small scripted node on loopback. Each time it then waits for its next request, gdb dumps the whole
process (every thread's stack and registers included), and neither dump may
hold any of: either password, the Argon2id output or the vault key of either password,
the stick secret (bytes or text), the recovery phrase, the seed and the
key that signed the send.

Also checks how symbols are bound: every program given is linked for
immediate binding with full RELRO, and the driver binds no symbol after it
has started (a lazy-binding trampoline saves the caller's vector registers,
which may hold key bytes, on the thread's stack).

usage: secrets_in_core.py DRIVER WALLET_SECRETS [PROGRAM...]
"""

import http.server
import json
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

# Short enough to live inside a string object (15 bytes or fewer), and
# different from each other and from every other text of the process.
PASSWORD = "Qz7!short-pw"
WRONG_PASSWORD = "Wx4?wrong-pw"

# Where the test send goes: account 1 of the phrase the tests share.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vectors", "recovery_phrases.json"),
          encoding="utf-8") as vectors:
    RECIPIENT = next(a["evm"] for a in json.load(vectors)["abandon_about"]["accounts"] if a["index"] == 1)

failures = []
CORE = b""


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


class Driver:
    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.buffer = b""
        self.next_id = 1

    def call(self, cmd, args=None, timeout=120):
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args or {}}) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\n", 1)
                reply = json.loads(raw)
                if reply.get("id") == request_id:
                    return reply
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise RuntimeError("no reply to %s" % cmd)
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("the driver ended before answering %s" % cmd)
            self.buffer += chunk

    def finish(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# A Sepolia node for one plain transfer: the answers preparation and the
# broadcast need, by method.
NODE_ANSWERS = {
    "eth_getCode": "0x",
    "eth_chainId": "0xaa36a7",
    "eth_getTransactionCount": "0x5",
    "eth_estimateGas": "0x5208",
    "eth_getBlockByNumber": {"baseFeePerGas": "0x2540be400", "number": "0x10"},
    "eth_maxPriorityFeePerGas": "0x59682f00",
    "eth_getBalance": "0xde0b6b3a7640000",
    "eth_sendRawTransaction": "0x00",
}


class NodeHandler(http.server.BaseHTTPRequestHandler):
    broadcasts = 0

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        method = request.get("method")
        if method == "eth_sendRawTransaction":
            NodeHandler.broadcasts += 1
        if method in NODE_ANSWERS:
            reply = {"jsonrpc": "2.0", "id": request.get("id"), "result": NODE_ANSWERS[method]}
        else:
            reply = {"jsonrpc": "2.0", "id": request.get("id"), "error": {"code": -32601, "message": "no " + str(method)}}
        body = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_node():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NodeHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def expect_ok(reply, what):
    if "ok" not in reply:
        raise RuntimeError("%s failed: %s" % (what, reply.get("err")))
    return reply["ok"]


def check_binding_flags(programs):
    for program in programs:
        dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
        headers = subprocess.run(["readelf", "-lW", program], capture_output=True, text=True, check=True).stdout
        name = os.path.basename(program)
        if not re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic):
            fail("%s: no BIND_NOW in its dynamic FLAGS" % name)
        if not re.search(r"\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic):
            fail("%s: no NOW in its FLAGS_1" % name)
        if "GNU_RELRO" not in headers:
            fail("%s: no RELRO segment" % name)


def new_phrase(driver_program, env):
    """A fresh recovery phrase, from a driver of its own."""
    driver = Driver(driver_program, env)
    try:
        return expect_ok(driver.call("generate_phrase", {"words": 12}), "generate_phrase")
    finally:
        driver.finish()


def wallet_secrets(tool, home, stick):
    out = subprocess.run([tool, os.path.join(home, "vault.json"), stick, PASSWORD, WRONG_PASSWORD],
                         capture_output=True, text=True, check=True).stdout
    names = {"1": "the password's", "2": "the wrong password's"}
    secrets = {"the password": PASSWORD.encode(), "the wrong password": WRONG_PASSWORD.encode()}
    for line in out.splitlines():
        parts = line.split()
        what, value = " ".join(parts[:-1]), bytes.fromhex(parts[-1])
        if what == "secret":
            secrets["the stick secret"] = value
        elif what == "secret-text":
            secrets["the stick secret's text"] = value
        elif what.startswith("stretched "):
            secrets["%s Argon2id output" % names[what.split()[1]]] = value
        elif what.startswith("vault-key "):
            secrets["%s vault key" % names[what.split()[1]]] = value
        elif what == "phrase":
            secrets["the recovery phrase"] = value
        elif what == "seed":
            secrets["the seed"] = value
        elif what == "evm-key":
            secrets["account 0's signing key"] = value
    if "the seed" not in secrets or "the wrong password's vault key" not in secrets:
        raise RuntimeError("wallet_secrets gave too little: " + out)
    return secrets


def patterns(secrets):
    """Each secret whole, and each 8-byte piece of a binary one: a register
    holds 8 or 16 bytes, and the pieces of a key need not sit together."""
    out = []
    for what, value in secrets.items():
        out.append((what, value))
        if what in ("the stick secret", "the seed") or "output" in what or "key" in what:
            for start in range(0, len(value), 8):
                out.append(("%s (bytes %d-%d)" % (what, start, start + 7), value[start:start + 8]))
    return out


def core_segments(core):
    """(file offset, file size, address) of each loaded segment of an ELF core."""
    if core[:4] != b"\x7fELF" or core[4] != 2:
        raise RuntimeError("the core is not a 64-bit ELF file")
    phoff, = struct.unpack_from("<Q", core, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", core, 0x36)
    segments = []
    for i in range(phnum):
        p_type, _, p_offset, p_vaddr, _, p_filesz = struct.unpack_from("<IIQQQQ", core, phoff + i * phentsize)
        if p_type == 1:
            segments.append((p_offset, p_filesz, p_vaddr))
        elif p_type == 4:
            segments.append((p_offset, p_filesz, None))
    return segments


NOTE_NAMES = {1: "general registers", 2: "floating-point registers", 0x202: "extended registers (XSAVE)"}


def note_at(offset, start, size):
    """Names the note an offset falls in: which thread's which registers."""
    at, thread = start, "?"
    while at + 12 <= start + size:
        namesz, descsz, kind = struct.unpack_from("<III", CORE, at)
        desc = at + 12 + (namesz + 3) // 4 * 4
        end = desc + (descsz + 3) // 4 * 4
        if kind == 1:  # NT_PRSTATUS: pr_pid sits at byte 32 of the record
            thread = "LWP %d" % struct.unpack_from("<I", CORE, desc + 32)[0]
        if at <= offset < end:
            return "in the %s of %s (byte %d of the note)" % (NOTE_NAMES.get(kind, "note type 0x%x" % kind),
                                                            thread, offset - desc)
        at = end
    return "in the notes"


def where(offset, segments, maps, stacks):
    for start, size, address in segments:
        if start <= offset < start + size:
            if address is None:
                return note_at(offset, start, size)
            at = address + offset - start
            for low, high, name in stacks:
                if low <= at < high:
                    return "at 0x%x, %s" % (at, name)
            for low, high, line in maps:
                if low <= at < high:
                    return "at 0x%x in %s" % (at, line)
            return "at 0x%x" % at
    return "at file offset %d" % offset


def read_maps(pid):
    maps = []
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            low, high = (int(x, 16) for x in line.split()[0].split("-"))
            maps.append((low, high, line.strip()))
    return maps


def thread_stacks(pid, maps, gdb_output):
    """The mapping each thread's stack pointer lies in, named by thread."""
    stacks = []
    for number, sp in re.findall(r"thread-sp (\d+) 0x([0-9a-f]+)", gdb_output):
        sp = int(sp, 16)
        for low, high, _ in maps:
            if low <= sp < high:
                stacks.append((low, high, "stack of thread %s (sp 0x%x)" % (number, sp)))
    return stacks


def dump_core(pid, path):
    gdb = subprocess.run(
        ["gdb", "-nx", "-batch", "-p", str(pid),
         "-ex", "thread apply all printf \"thread-sp %d %p\\n\", $_thread, $sp",
         "-ex", "generate-core-file " + path],
        capture_output=True, text=True, timeout=300)
    if not os.path.exists(path):
        raise RuntimeError("gcore failed: " + gdb.stdout + gdb.stderr)
    return gdb.stdout


def search_core(path, label, secrets, maps, stacks):
    global CORE
    with open(path, "rb") as f:
        core = CORE = f.read()
    os.unlink(path)
    segments = core_segments(core)
    print("%s: core of %d bytes, %d threads" % (label, len(core), len(stacks)), flush=True)
    for what, pattern in patterns(secrets):
        found = []
        at = core.find(pattern)
        while at >= 0 and len(found) < 8:
            found.append(where(at, segments, maps, stacks))
            at = core.find(pattern, at + 1)
        if found:
            fail("%s: the core holds %s %d time(s): %s" % (label, what, len(found), "; ".join(found)))
    CORE = b""


def take_core(driver, work, label, secrets):
    pid = driver.proc.pid
    maps = read_maps(pid)
    path = os.path.join(work, "driver.core")
    gdb_output = dump_core(pid, path)
    search_core(path, label, secrets, maps, thread_stacks(pid, maps, gdb_output))


def check_core(driver_program, secrets_tool, env, home, stick, work):
    phrase = new_phrase(driver_program, env)
    driver = Driver(driver_program, env)
    try:
        expect_ok(driver.call("create_wallet", {"phrase": phrase, "password": PASSWORD, "mount": stick,
                                                "recover": False}), "create_wallet")
        secrets = wallet_secrets(secrets_tool, home, stick)
        wrong = driver.call("unlock", {"password": WRONG_PASSWORD})
        if wrong.get("err") != "Wrong password":
            raise RuntimeError("the wrong password gave %s" % wrong)
        take_core(driver, work, "after creation and a wrong password", secrets)
        if not expect_ok(driver.call("unlock", {"password": PASSWORD}), "unlock")["unlocked"]:
            raise RuntimeError("the unlock left the wallet locked")
        review = expect_ok(driver.call("prepare_send", {"network": "sepolia", "account": 0, "amount": "0.01",
                                                        "to": RECIPIENT}),
                           "prepare_send")
        sent = expect_ok(driver.call("confirm_send", {"id": review["id"]}), "confirm_send")
        if not sent["hash"].startswith("0x") or NodeHandler.broadcasts != 1:
            raise RuntimeError("the send was not broadcast: %s" % sent)
        expect_ok(driver.call("lock"), "lock")
        expect_ok(driver.call("get_status"), "get_status")
        take_core(driver, work, "after unlock, a confirmed send and lock", secrets)
    finally:
        driver.finish()


def check_no_late_binding(driver_program, env, work):
    """Runs the same requests with the dynamic linker reporting every binding
    it makes: none may come after control has passed to the program."""
    log = os.path.join(work, "bindings")
    traced = dict(env, LD_DEBUG="bindings", LD_DEBUG_OUTPUT=log)
    driver = Driver(driver_program, traced)
    try:
        driver.call("unlock", {"password": WRONG_PASSWORD})
        expect_ok(driver.call("unlock", {"password": PASSWORD}), "unlock")
        expect_ok(driver.call("lock"), "lock")
        expect_ok(driver.call("get_status"), "get_status")
        pid = driver.proc.pid
    finally:
        driver.finish()
    with open("%s.%d" % (log, pid)) as f:
        lines = f.read().splitlines()
    started = max((i for i, line in enumerate(lines) if "transferring control" in line), default=None)
    if started is None:
        fail("the dynamic linker's log shows no start of the program")
        return
    late = [line.split(":", 1)[-1].strip() for line in lines[started + 1:] if "binding file" in line]
    if late:
        fail("%d symbol(s) bound after start-up, such as: %s" % (len(late), " | ".join(late[:5])))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    driver_program, secrets_tool, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    if shutil.which("gdb") is None:
        print("gdb is missing (scripts/install-deps installs it)")
        return 1
    check_binding_flags([driver_program] + programs)

    work = tempfile.mkdtemp(prefix="brisvane-core-")
    try:
        home, stick = os.path.join(work, "home"), os.path.join(work, "stick")
        os.mkdir(home)
        os.mkdir(stick)
        env = {k: v for k, v in os.environ.items() if not k.startswith("BRISVANE_") and k != "HOME"}
        node = start_node()
        env.update(BRISVANE_HOME=home, BRISVANE_TEST_MOUNT=stick,
                   BRISVANE_RPC_SEPOLIA="http://127.0.0.1:%d/" % node.server_address[1])
        check_core(driver_program, secrets_tool, env, home, stick, work)
        check_no_late_binding(driver_program, env, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d problem(s)" % len(failures) if failures else "no secret found", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
