"""python3 -m kivfile plot FILE -o OUT.png [--segment N] [--gaze points|density] [--time-format old|new] [--rate HZ]

Draws File.plot (gaze and pupil against recording time), or with --gaze File.plot_gaze, of one
recording into an image file, headless (matplotlib's Agg renderer); the image type follows the
name of OUT (png, svg, pdf, ...): a name without a known image extension is a usage error, and no
extension is ever added. The image is written as the kivfile command writes its files: under a
temporary name beside OUT, put in place only when complete, never through a link and never over
the data file."""

import argparse
import io
import os
import sys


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
        return 3 if isinstance(error, kivfile.Error) else 2
    except OSError as error:
        # The writer's message names the file and the step.
        print(f"kivfile plot: {error.strerror if error.errno is not None else error}", file=sys.stderr)
        return 5
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m kivfile", description="Tools of the kivfile package")
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser("plot", help="draw gaze and pupil against recording time into an image file")
    plot.add_argument("file", metavar="FILE", help="the data file")
    plot.add_argument("-o", "--output", required=True, help="the image file (png, svg, pdf, ...)")
    plot.add_argument("--segment", type=int, help="only this segment (default every segment)")
    plot.add_argument("--gaze", choices=("points", "density"), help="draw the 2-D gaze positions instead")
    plot.add_argument("--time-format", choices=("old", "new"), default="old")
    plot.add_argument("--rate", type=float, help="the exact record rate in hertz")
    plot.add_argument("--dpi", type=int, default=100)
    try:
        arguments = parser.parse_args(argv)
        status = _plot(arguments) if arguments.command == "plot" else 2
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


def _output_failed(error):
    print(f"python3 -m kivfile: cannot write to standard output: {error.strerror}", file=sys.stderr)
    # What is still buffered goes nowhere, so that the interpreter's own flush at exit does not
    # fail a second time.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)
    return 5


if __name__ == "__main__":
    sys.exit(main())
