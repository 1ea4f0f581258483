"""python3 -m kivfile (and the kivfile command pip installs, the same function): plot is the
package's, every other command the shipped C++ tool's, with its output and exit status."""

import os
import subprocess
import sys

import pytest

SAMPLES = os.environ.get("KIVFILE_SAMPLES", "")


def module(*arguments):
    return subprocess.run([sys.executable, "-m", "kivfile", *arguments], capture_output=True, text=True)


def tool(*arguments):
    cli = os.environ.get("KIVFILE_CLI")
    assert cli, "KIVFILE_CLI names the kivfile program (the tests run through ctest)"
    return subprocess.run([cli, *arguments], capture_output=True, text=True)


@pytest.mark.parametrize("arguments", [
    ["info", os.path.join(SAMPLES, "mirvex_binocular.eyd"), "--json"],
    ["events", os.path.join(SAMPLES, "mirvex_binocular.eyd"), "--segment", "1", "--format", "tsv"],
    ["info", "no such file.eyd"],       # the tool's failure, its status
    ["convert", "x"],                   # a usage error stays one
    ["info", "--help"],
])
def test_the_tools_commands_pass_through(arguments):
    through, direct = module(*arguments), tool(*arguments)
    assert (through.returncode, through.stdout, through.stderr) == (direct.returncode, direct.stdout, direct.stderr)


def test_the_version_is_the_tools_and_the_help_names_plot():
    version = module("--version")
    assert version.returncode == 0 and version.stdout.startswith("kivfile 2.12.0")
    help_text = module("--help")
    assert help_text.returncode == 0 and help_text.stdout.startswith(tool("--help").stdout)
    assert "\n  plot " in help_text.stdout and "\n  events " in help_text.stdout


def test_a_copy_without_the_tool_says_so(monkeypatch, capsys):
    from kivfile import __main__ as command

    monkeypatch.setattr(command, "tool_path", lambda: None)
    assert command.main(["info", "x.eyd"]) == 1
    assert "the command-line tool is not part of this copy" in capsys.readouterr().err
