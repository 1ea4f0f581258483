"""python3 -m kivfile plot FILE -o OUT.png [--segment N] [--gaze points|density] [--time-format old|new] [--rate HZ]

Draws File.plot (gaze and pupil against recording time), or with --gaze File.plot_gaze, of one
recording into an image file, headless (matplotlib's Agg renderer); the image type follows the
name of OUT (png, svg, pdf, ...)."""

import argparse
import sys


def _plot(arguments):
    import kivfile

    try:
        with kivfile.open(arguments.file, time_format=arguments.time_format, rate=arguments.rate) as f:
            if arguments.gaze:
                figure = f.plot_gaze(segment=arguments.segment, kind=arguments.gaze)
            else:
                figure = f.plot(segment=arguments.segment)
            figure.savefig(arguments.output, dpi=arguments.dpi)
    except ImportError as error:
        print(f"kivfile plot: {error}", file=sys.stderr)
        return 1
    except (kivfile.Error, ValueError) as error:
        print(f"kivfile plot: {error}", file=sys.stderr)
        return 3 if isinstance(error, kivfile.Error) else 2
    except OSError as error:
        print(f"kivfile plot: {arguments.output}: cannot write: {error}", file=sys.stderr)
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
    arguments = parser.parse_args(argv)
    if arguments.command == "plot":
        return _plot(arguments)
    return 2


if __name__ == "__main__":
    sys.exit(main())
