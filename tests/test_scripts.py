"""The scripts' package lists: the run command builds the programs without
the test libraries (GoogleTest, Google Benchmark hidden from CMake, the
programs still configure, with their targets and without test programs), and every package the test command
installs, with the compiler-rt package found for this release's clang, is
installed here or one apt knows."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
from e2elib import check  # noqa: E402

DEPS = e2elib.REPO / "scripts" / "deps.sh"


def in_deps(script):
    """Runs a bash snippet with scripts/deps.sh sourced; (exit code, standard output, standard error)."""
    r = subprocess.run(["bash", "-c", ". %s; %s" % (DEPS, script)], capture_output=True, text=True, timeout=600)
    return r.returncode, r.stdout, r.stderr


def test_program_build_needs_no_test_libraries(build):
    words = in_deps('echo "${PROGRAM_PACKAGES[@]}"')[1].split()
    check(words and not [w for w in words if "gtest" in w or "gmock" in w or "benchmark" in w],
          "the run command's packages hold no test library: %s" % words)
    out = pathlib.Path(tempfile.mkdtemp(prefix="halverin-runbuild-"))
    try:
        rc, _, err = in_deps("configure_program_build %s %s -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "
                             "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null" % (e2elib.REPO, out))
        check(rc == 0, "the programs configure without GoogleTest and Google Benchmark: %s" % err[-800:])
        if rc == 0:
            # The targets are there (building them is what run.sh does next; configuring is where a
            # missing package fails).
            r = subprocess.run(["cmake", "--build", str(out), "--target", "help"], capture_output=True, text=True,
                               timeout=120)
            targets = r.stdout.split()
            check("halverin" in targets and "xhal" in targets, "the build has halverin and xhal: %s" % r.stdout)
            check(not [t for t in targets if t.endswith("_tests") or t.startswith("bench_")],
                  "and no test or benchmark programs: %s" % r.stdout)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def test_test_packages_exist_on_this_release(build):
    if shutil.which("dpkg-query") is None:
        print("not a Debian system: package names not checked")
        return
    _, out, _ = in_deps('echo "${PROGRAM_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "$(clang_rt_package)"')
    words = out.split()
    check(any(w.startswith("libclang-rt") for w in words), "a compiler-rt package is found: %s" % words)
    for word in words:
        rc, _, _ = in_deps("package_known %s" % word)
        check(rc == 0, "the package %s is installed or known to apt" % word)


if __name__ == "__main__":
    sys.exit(e2elib.main([test_program_build_needs_no_test_libraries, test_test_packages_exist_on_this_release],
                         programs=(), tools=("cmake", "bash")))
