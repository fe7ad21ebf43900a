"""Installs the build to a temporary prefix and imports the installed module
from elsewhere, with only the documented PYTHONPATH.

    test_install.py CMAKE BUILD_DIR MODULE_SUBDIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = r"""
import os, sys
import libvelorinPythonClientAPI as V
prefix = sys.argv[1]
assert V.__file__.startswith(prefix + "/"), V.__file__
assert V.VelorinStr("installed").length() == 9
assert V.VelorinClipFormat.FORMAT_RGB() == "rgb"
with open("/proc/self/maps") as f:
    libs = {l.split()[-1] for l in f if "libvelorinClientAPI" in l}
assert len(libs) == 1 and libs.pop().startswith(prefix + "/"), libs
print("installed module imported")
"""


def main():
    cmake, build, subdir = sys.argv[1:4]
    prefix = tempfile.mkdtemp(prefix="velorin-install-")
    elsewhere = tempfile.mkdtemp(prefix="velorin-elsewhere-")
    try:
        plain = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        subprocess.check_call([cmake, "--install", build, "--prefix", prefix], stdout=subprocess.DEVNULL, env=plain)
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        env["PYTHONPATH"] = os.path.join(prefix, subdir)
        r = subprocess.run([sys.executable, "-c", CHECK, prefix], cwd=elsewhere, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        print(r.stdout)
        if r.returncode != 0 or "installed module imported" not in r.stdout:
            sys.exit(1)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(elsewhere, ignore_errors=True)
    print("python tests passed: install to %s" % subdir)


if __name__ == "__main__":
    main()
