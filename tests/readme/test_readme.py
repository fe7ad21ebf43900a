"""Runs the examples of README.md as a new user would: the setup of "Trying
the tools by hand" (the test services), then every tool example and the
Python snippet, in one shell, in a network namespace of this test's own.

    test_readme.py README BUILD_DIR

The README marks what runs here with a comment line before each code block:
"<!-- tested: setup -->" (the shell setup; its "unshare" line is what this
test does itself), "<!-- tested: tool -->" (one or more commands) and
"<!-- tested: python -->" (the snippet). Each command must end with status 0
and print what EXPECTED says; every tool must have an example. Needs root
(skips with status 77 otherwise)."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "velorin", "src", "client",
                                "python", "tests"))
from netns_run import enter_namespace  # noqa: E402

MARK = "VELORIN_README_IN_NAMESPACE"

TOOLS = ["velorin_server_dump", "velorin_ip_resolver", "velorin_network_tool", "velorin_remove_server",
         "velorin_transfer_perf", "velorin_read_stream", "velorin_submit_qv_job", "velorin_translate_path",
         "velorin_set_tintara_path", "velorin_bg_io_tool"]

# (pattern of a README command, texts its output holds).
EXPECTED = [
    (r"^velorin_server_dump\b", ["\ndemo ", "\nmanager "]),
    (r"^velorin_ip_resolver -S demo-storage$", ["Name: demo [QUARN]", "Client available Metadata IPs:\n 0: 127.0.0.1"]),
    (r"^velorin_network_tool\b", ["2 servers on the network."]),
    (r"^velorin_remove_server\b", []),
    (r"^velorin_transfer_perf\b", ["Percent complete: 100", "Write Frame "]),
    (r"^velorin_read_stream\b", ["Stream demo successfully read."]),
    (r"^velorin_submit_qv_job\b", ["Successfully submitted job "]),
    (r"^velorin_translate_path\b", ["/Volumes/media/reel1/frame.0001.dpx\n"]),
    (r"^velorin_set_tintara_path\b", ["Applied path to server 'demo'"]),
    (r"^velorin_bg_io_tool\b", ["Job successfully submitted to the Orvantis manager."]),
    (r"^KZ_MSG_LEVEL=error velorin_ip_resolver -S no-such-storage$", ["Could not resolve server info"]),
]
PYTHON_EXPECTED = ["braskfs\n", "jobs\n", "tintara\n", "frame 0: 9216 bytes\n"]


def marked_blocks(text):
    """(kind, lines) of each marked code block, dedented, in order."""
    lines = text.split("\n")
    blocks = []
    for i, line in enumerate(lines):
        m = re.fullmatch(r"\s*<!-- tested: (\w+) -->\s*", line)
        if not m:
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        indent = len(lines[j]) - len(lines[j].lstrip()) if j < len(lines) else 0
        block = []
        while j < len(lines) and (not lines[j].strip() or
                                  len(lines[j]) - len(lines[j].lstrip()) >= max(indent, 4)):
            block.append(lines[j][indent:])
            j += 1
        while block and not block[-1].strip():
            block.pop()
        blocks.append((m.group(1), block))
    return blocks


def commands(block):
    """The block's commands, continuation lines joined."""
    out, current = [], ""
    for line in block:
        if line.endswith("\\"):
            current += line[:-1]
            continue
        current += line
        if current.strip():
            out.append(re.sub(r"\s+", " ", current.strip()))
        current = ""
    return out


def program_of(command):
    for word in command.split():
        if "=" not in word:
            return word
    return ""


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    readme, build = sys.argv[1], os.path.abspath(sys.argv[2])
    enter_namespace(MARK)

    text = open(readme, encoding="utf-8").read()
    blocks = marked_blocks(text)
    setup = [b for k, b in blocks if k == "setup"]
    snippets = [b for k, b in blocks if k == "python"]
    tools = [c for k, b in blocks if k == "tool" for c in commands(b)]
    if len(setup) != 1 or len(snippets) != 1 or not tools:
        fail("README.md needs one setup block, one Python block and tool examples: %r" % blocks)
    for tool in TOOLS:
        if not any(program_of(c) == tool for c in tools):
            fail("README.md shows no example of " + tool)
    for c in tools:
        if not any(re.search(p, c) for p, _ in EXPECTED):
            fail("no expectation here for the README example %r" % c)
    setup_commands = [c for c in commands(setup[0]) if not c.startswith("unshare ")]

    work = tempfile.mkdtemp(prefix="velorin-readme-")
    try:
        # The setup puts $PWD/build on the path.
        os.symlink(build, os.path.join(work, "build"))
        with open(os.path.join(work, "snippet.py"), "w") as f:
            f.write("\n".join(snippets[0]) + "\n")
        script = ["set -u"] + setup_commands
        for i, c in enumerate(tools):
            script += ['echo "@@@ %d"' % i, "%s </dev/null 2>&1" % c, 'echo "@@@ status $?"']
        script += ['echo "@@@ python"', "python3 snippet.py </dev/null 2>&1", 'echo "@@@ status $?"']
        # The services hold the output open: stop them (as the README says).
        script += ["kill $(jobs -p)", "wait"]
        shell = subprocess.Popen(["bash", "-c", "\n".join(script)], cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace", start_new_session=True)
        try:
            out, _ = shell.communicate(timeout=150)
        except subprocess.TimeoutExpired:
            os.killpg(shell.pid, signal.SIGKILL)
            out, _ = shell.communicate()
            fail("the examples did not end within 150 s:\n" + out)
        finally:
            # The services the setup left running in the background.
            try:
                os.killpg(shell.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

        parts = re.split(r"^@@@ (\d+|python)\n", out, flags=re.M)
        head, results = parts[0], dict(zip(parts[1::2], parts[2::2]))
        # What the README says the service prints, with other numbers.
        sample = re.search(r"^\s*(velorin_test_service node_port=.*)$", text, re.M)
        if not sample:
            fail("README.md shows no ports line of the test service")
        pattern = re.sub(r"=\d+", "=\\\\d+", re.escape(sample.group(1)))
        if not re.search("^" + pattern + "$", head, re.M):
            fail("the service printed no line like %r:\n%s" % (sample.group(1), head))

        errors = []
        for i, c in enumerate(tools):
            got = results.get(str(i), "")
            status = re.search(r"@@@ status (\d+)\n?$", got)
            expected = next(e for p, e in EXPECTED if re.search(p, c))
            if not status or status.group(1) != "0":
                errors.append("%s: status %s\n%s" % (c, status.group(1) if status else "?", got))
            missing = [e for e in expected if e not in got]
            if missing:
                errors.append("%s: %r not in its output\n%s" % (c, missing, got))
        got = results.get("python", "")
        if not got.endswith("@@@ status 0\n") or any(e not in got for e in PYTHON_EXPECTED):
            errors.append("the Python snippet:\n" + got)
        if errors:
            fail("\n\n".join(errors))
        print("README examples passed: %d commands and the Python snippet" % len(tools))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
