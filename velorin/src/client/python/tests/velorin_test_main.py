"""Runs the unittest cases of a test file and prints the line CTest looks for
only when every case passed."""
import sys
import unittest


def main(module_name):
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[module_name])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.stdout.flush()
    if not result.wasSuccessful() or result.testsRun == 0:
        sys.exit(1)
    print("python tests passed: %d run, %d skipped" % (result.testsRun, len(result.skipped)))
    sys.exit(0)
