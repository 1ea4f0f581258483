"""The command kivfile that pip installs, and python3 -m kivfile:

    kivfile plot FILE -o OUT.png [--segment N] [--gaze points|density] [--time-format old|new] [--rate HZ]
    kivfile info|export|events|bids ... , kivfile --version, kivfile --help

plot draws File.plot (gaze and pupil against recording time), or with --gaze File.plot_gaze, of
one recording into an image file, headless (matplotlib's Agg renderer); the image type follows
the name of OUT (png, svg, pdf, ...): a name without a known image extension is a usage error,
and no extension is ever added. The image is written as the kivfile command writes its files:
under a temporary name beside OUT, put in place only when complete, never through a link and
never over the data file. Every other command is the C++ tool's, shipped in the package
(kivfile/bin): it runs with the arguments as given and its exit status is the command's, so both
ways to run kivfile behave the same."""

import argparse
import io
import os
import subprocess
import sys

_PLOT_HELP = "draw gaze and pupil against recording time into an image file"


class _UsageError(Exception):
    pass


def _image_format(output):
    """The image type OUT's extension names; a usage error lists the known ones."""
    from matplotlib.backend_bases import FigureCanvasBase

    known = sorted(FigureCanvasBase.get_supported_filetypes())
    if output == "":
        raise _UsageError("-o is empty: name the image file")
    extension = os.path.splitext(output)[1][1:].lower()
    if extension not in known:
        given = f"'.{extension}' is not an image type" if extension else "the name has no image extension"
        raise _UsageError(f"-o {output}: {given}; it must end in one of " + ", ".join("." + k for k in known))
    return extension


def _plot(arguments):
    import kivfile
    from kivfile import _kivfile

    try:
        image_format = _image_format(arguments.output)
        with kivfile.open(arguments.file, time_format=arguments.time_format, rate=arguments.rate) as f:
            if arguments.gaze:
                figure = f.plot_gaze(segment=arguments.segment, kind=arguments.gaze)
            else:
                figure = f.plot(segment=arguments.segment)
            image = io.BytesIO()
            figure.savefig(image, format=image_format, dpi=arguments.dpi)
        _kivfile.write_output_file(os.fsdecode(arguments.output), image.getvalue(), [os.fsdecode(arguments.file)])
    except _UsageError as error:
        print(f"kivfile plot: {error}", file=sys.stderr)
        return 2
    except ImportError as error:
        print(f"kivfile plot: {error}", file=sys.stderr)
        return 1
    except (kivfile.Error, ValueError) as error:
        print(f"kivfile plot: {error}", file=sys.stderr)
        # A usage error (a segment the file lacks among them) is 2, as in kivfile.
        return 2 if isinstance(error, ValueError) else 3
    except OSError as error:
        # The writer's message names the file and the step.
        print(f"kivfile plot: {error.strerror if error.errno is not None else error}", file=sys.stderr)
        return 5
    return 0


def tool_path():
    """The command-line tool shipped in this copy of the package, or None."""
    name = "kivfile.exe" if os.name == "nt" else "kivfile"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", name)
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


def _run_tool(argv):
    tool = tool_path()
    if tool is None:
        print("kivfile: the command-line tool is not part of this copy of the package (install it with pip, "
              "or run the kivfile of a build); only 'kivfile plot' works here", file=sys.stderr)
        return 1
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        status = subprocess.run([tool, *argv]).returncode
    except KeyboardInterrupt:
        return 130
    # A tool ended by a signal: the shell's status for it.
    return 128 - status if status < 0 else status


def _output_failed(error):
    print(f"kivfile: cannot write to standard output: {error.strerror}", file=sys.stderr)
    # What is still buffered goes nowhere, so that the interpreter's own flush at exit does not
    # fail a second time.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)
    return 5


def _plot_command(argv):
    parser = argparse.ArgumentParser(prog="kivfile", description="Tools of the kivfile package")
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser("plot", help=_PLOT_HELP)
    plot.add_argument("file", metavar="FILE", help="the data file")
    plot.add_argument("-o", "--output", required=True, help="the image file (png, svg, pdf, ...)")
    plot.add_argument("--segment", type=int, help="only this segment (default every segment)")
    plot.add_argument("--gaze", choices=("points", "density"), help="draw the 2-D gaze positions instead")
    plot.add_argument("--time-format", choices=("old", "new"), default="old")
    plot.add_argument("--rate", type=float, help="the exact record rate in hertz")
    plot.add_argument("--dpi", type=int, default=100)
    arguments = parser.parse_args(argv)
    return _plot(arguments) if arguments.command == "plot" else 2


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    try:
        if not argv or argv[0] != "plot":
            status = _run_tool(argv)
            if status == 0 and (not argv or argv[0] in ("-h", "--help")):
                # The tool's own list of subcommands, with the one this package adds.
                print(f"\nFrom the Python package:\n  {'plot':<28}{_PLOT_HELP[0].upper() + _PLOT_HELP[1:]} "
                      "(kivfile plot --help)")
        else:
            status = _plot_command(argv)
        sys.stdout.flush()
    except SystemExit as ending:
        # Help (status 0) is output like any other: one that cannot be written is a failure.
        status = ending.code if isinstance(ending.code, int) else 2
        try:
            sys.stdout.flush()
        except OSError as error:
            return _output_failed(error)
    except OSError as error:
        return _output_failed(error)
    return status


if __name__ == "__main__":
    sys.exit(main())
