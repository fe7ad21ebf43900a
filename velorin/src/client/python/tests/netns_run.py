"""Runs a Python test file in a network namespace of its own, against the
loopback test service started there (node tree, frames, discovery answers).

    netns_run.py TEST_FILE

Needs root (skips with status 77 otherwise). The namespace has only its
loopback, with multicast routed to it, so discovery never leaves it. The test
file finds the service through VELORIN_TEST_NODE_PORT,
VELORIN_TEST_FRAME_PORT, VELORIN_TEST_STORAGE_ID and VELORIN_TEST_LOG (the
service's request log)."""
import os
import subprocess
import sys
import tempfile
import threading

MARK = "VELORIN_TEST_IN_NAMESPACE"


def enter_namespace(mark):
    """Returns in a network namespace of this script's own: exits with 77
    without root, else runs the script again (same arguments) under
    "unshare --net", with the environment variable mark set to 1, and exits
    with its status. The run inside the namespace returns."""
    if os.geteuid() != 0:
        print("skipped: network namespaces need root")
        sys.exit(77)
    if os.environ.get(mark) != "1":
        env = dict(os.environ, **{mark: "1"})
        sys.exit(subprocess.call(["unshare", "--net", sys.executable] + sys.argv, env=env))


def main():
    test_file = sys.argv[1]
    enter_namespace(MARK)

    # System tools run without the sanitizer runtimes the module may need.
    plain = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    for cmd in ("ip link set lo up", "ip link set lo multicast on", "ip route add 224.0.0.0/4 dev lo"):
        subprocess.check_call(cmd.split(), env=plain)

    work = tempfile.mkdtemp(prefix="velorin-python-")
    log = os.path.join(work, "requests.log")
    # Frames over TCP only: a local frame socket would lie in the shared
    # file system (/var/tmp/quen), outside the namespace.
    service = subprocess.Popen(
        [os.environ["VELORIN_TEST_SERVICE"], "--database", "QUARN", "--announce",
         "--log", log, "--lifetime", "300", "--translate", "/mnt/media=/Volumes/media"],
        stdout=subprocess.PIPE, text=True)
    try:
        # The ports line; log lines (the network monitor's start) may come first.
        line = ""
        for _ in range(20):
            line = service.stdout.readline()
            if not line or line.startswith("velorin_test_service "):
                break
        fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
        if "node_port" not in fields:
            print("the test service did not start: %r" % line)
            sys.exit(1)
        # Whatever the service prints later is read and dropped, so that it
        # never blocks on a full pipe.
        threading.Thread(target=service.stdout.read, daemon=True).start()
        env = dict(os.environ,
                   VELORIN_TEST_NODE_PORT=fields["node_port"],
                   VELORIN_TEST_FRAME_PORT=fields["frame_port"],
                   VELORIN_TEST_STORAGE_ID=fields["storage_id"],
                   VELORIN_TEST_LOG=log)
        status = subprocess.call([sys.executable, test_file], env=env, cwd=work)
    finally:
        service.terminate()
        try:
            service.wait(10)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
    sys.exit(status)


if __name__ == "__main__":
    main()
